// auscora-analyze on pairs the real recording job saved (through the real PortAudio from an
// unpaced simulated stethoscope playing an annotated heart recording): the raw file gives exactly
// the figures of the pair's sidecar, for a heart recording and for a lung recording (the organ
// read from the sidecar).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_system.hpp"
#include "audio/resampler.hpp"
#include "recording/naming.hpp"
#include "recording/recording_job.hpp"
#include "recording/sidecar.hpp"
#include "run_program.hpp"
#include "support/sim_audio.hpp"

namespace auscora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The heart recording at the recorder's rate, as the simulated stethoscope plays it (18.9 s:
// longer than the capture, as the simulated devices need).
std::vector<float> heart_at_8000() {
    SF_INFO info{};
    SNDFILE* file =
        sf_open((fs::path(AUSCORA_HEART_FIXTURE) / "85076_PV.wav").c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error("cannot read the heart recording");
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return audio::resample_signal(samples, info.samplerate, 8000,
                                  samples.size() * 8000 / info.samplerate);
}

// Runs a job as the window does and returns the raw file of the pair it saved.
fs::path record(const recording::job_parameters& job) {
    auto raw_file = std::make_shared<std::promise<fs::path>>();
    std::future<fs::path> saved = raw_file->get_future();
    recording::job_observer observer;
    observer.recording = [](const std::string&) {};
    observer.saved = [raw_file](const recording::saved_notice& notice) {
        notice.while_shown();  // the sidecar is written
        raw_file->set_value(notice.raw_file);
    };
    observer.failed = [raw_file](const std::string& message) {
        raw_file->set_exception(std::make_exception_ptr(std::runtime_error(message)));
    };
    recording::start_job(job, audio::input_devices(audio::enumerate_devices()), observer);
    EXPECT_EQ(saved.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const fs::path raw = saved.get();
    // The worker counts itself out just after its last word.
    for (int i = 0; i < 500 && recording::active_jobs() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return raw;
}

// The sidecar's text beside a raw file.
std::string sidecar_beside(const fs::path& raw) {
    const std::string raw_name = raw.filename().string();
    const std::string base = raw_name.substr(0, raw_name.size() - recording::raw_suffix.size());
    std::ifstream in(raw.parent_path() / recording::sidecar_file_name(base));
    return {std::istreambuf_iterator<char>(in), {}};
}

recording::job_parameters job_in(const fs::path& folder, const std::string& organ) {
    recording::job_parameters job;
    job.name = "Patient A";
    job.organ = organ;
    job.duration = 10;
    job.cutoff = 500;
    job.folder = folder.string();
    job.device_name = "Sim Stethoscope";
    return job;
}

TEST(AnalyzeRecorderPair, TheRawFileGivesExactlyTheSidecarsFigures) {
    write_standard_signals();
    write_f32(sim_data_dir() / "stethoscope.f32", heart_at_8000());
    use_audio_config("null");  // captures as fast as the machine allows
    const fs::path folder = make_temp_dir("analyze-pair");
    // Removed however the test ends: a failed assertion returns early.
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> removed(
        &folder, [](const fs::path* f) {
            std::error_code ignored;
            fs::remove_all(*f, ignored);
        });

    const fs::path raw = record(job_in(folder, "Heart"));
    // A lung recording's pair is renamed as another patient's heart recording: its sidecar,
    // renamed with it, says what it is.
    const fs::path recorded_lungs = record(job_in(folder, "Lungs"));
    end_audio();
    const std::string lungs_text = sidecar_beside(recorded_lungs);
    std::string lungs_name = recorded_lungs.filename().string();
    const std::string lungs_base =
        lungs_name.substr(0, lungs_name.size() - recording::raw_suffix.size());
    lungs_name.replace(0, std::string("Patient A_Lungs_").size(), "Patient B_Heart_");
    const fs::path lungs = folder / lungs_name;
    fs::rename(recorded_lungs, lungs);
    fs::rename(folder / recording::sidecar_file_name(lungs_base),
               folder / recording::sidecar_file_name(lungs_name.substr(
                            0, lungs_name.size() - recording::raw_suffix.size())));
    const json lungs_sidecar = json::parse(lungs_text);
    ASSERT_TRUE(lungs_sidecar.contains("lung")) << lungs_text;
    const program_result lungs_result = run_program(AUSCORA_ANALYZE, {lungs.string()}, folder);
    EXPECT_EQ(lungs_result.status, 0) << lungs_result.err;
    const json lungs_line = json::parse(lungs_result.out);
    EXPECT_EQ(lungs_line.at("lung"), lungs_sidecar.at("lung")) << lungs_result.out;
    EXPECT_NE(lungs_result.out.find("\"lung\":" + lungs_sidecar.at("lung").dump() + "}"),
              std::string::npos)
        << "the sidecar's object to the byte: " << lungs_result.out;
    EXPECT_FALSE(lungs_line.contains("heart_rate_bpm"));

    const std::string text = sidecar_beside(raw);
    const recording::recording_sidecar sidecar = recording::parse_sidecar(text);
    ASSERT_TRUE(sidecar.heart.has_value());
    const analysis::heart_sounds& want = *sidecar.heart;
    EXPECT_FALSE(want.s1.empty()) << "the stethoscope played a clear heart recording";

    const program_result result = run_program(AUSCORA_ANALYZE, {raw.string()}, folder);
    EXPECT_EQ(result.status, 0) << result.err;
    const json line = json::parse(result.out);
    EXPECT_EQ(line.at("file"), raw.string());
    EXPECT_EQ(line.at("sample_rate_hz"), 8000);
    EXPECT_EQ(line.at("duration_s").get<double>(), sidecar.duration_s);
    EXPECT_EQ(line.at("analysed_s").get<double>(), sidecar.duration_s);
    if (std::isnan(want.heart_rate_bpm)) {
        EXPECT_TRUE(line.at("heart_rate_bpm").is_null());
    } else {
        EXPECT_EQ(line.at("heart_rate_bpm").get<double>(), want.heart_rate_bpm);
    }
    EXPECT_EQ(line.at("reliable").get<bool>(), want.reliable);
    for (const auto& [field, intervals] : {std::pair{"s1", &want.s1}, std::pair{"s2", &want.s2}}) {
        const json& found = line.at(field);
        ASSERT_EQ(found.size(), intervals->size()) << field;
        for (std::size_t i = 0; i < intervals->size(); ++i) {
            EXPECT_EQ(found[i].at(0).get<double>(), (*intervals)[i].start_s) << field << i;
            EXPECT_EQ(found[i].at(1).get<double>(), (*intervals)[i].end_s) << field << i;
        }
    }
    const json written = json::parse(text);
    ASSERT_TRUE(written.contains("murmur")) << text;
    EXPECT_NE(result.out.find("\"murmur\":" + written.at("murmur").dump()), std::string::npos)
        << "the sidecar's object to the byte: " << result.out;
}

}  // namespace
}  // namespace auscora::test
