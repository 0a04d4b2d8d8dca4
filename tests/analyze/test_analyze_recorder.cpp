// auscora-analyze on a pair the real recording job saved (through the real PortAudio from an
// unpaced simulated stethoscope playing an annotated heart recording): the raw file gives exactly
// the figures of the pair's sidecar.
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

TEST(AnalyzeRecorderPair, TheRawFileGivesExactlyTheSidecarsFigures) {
    write_standard_signals();
    write_f32(sim_data_dir() / "stethoscope.f32", heart_at_8000());
    use_audio_config("null");  // captures as fast as the machine allows
    const fs::path folder = make_temp_dir("analyze-pair");

    recording::job_parameters job;
    job.name = "Patient A";
    job.organ = "Heart";
    job.duration = 10;
    job.cutoff = 500;
    job.folder = folder.string();
    job.device_name = "Sim Stethoscope";
    const fs::path raw = record(job);
    end_audio();

    const std::string raw_name = raw.filename().string();
    const std::string base = raw_name.substr(0, raw_name.size() - recording::raw_suffix.size());
    std::ifstream in(folder / recording::sidecar_file_name(base));
    const recording::recording_sidecar sidecar =
        recording::parse_sidecar(std::string(std::istreambuf_iterator<char>(in), {}));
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
    fs::remove_all(folder);
}

}  // namespace
}  // namespace auscora::test
