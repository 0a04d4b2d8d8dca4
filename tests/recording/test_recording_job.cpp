// The recording job without a window: the checks on the form's values, and whole jobs through the
// real PortAudio (unpaced simulated devices) telling a test observer what the window would show.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "audio/audio_system.hpp"
#include "dsp/conditioning.hpp"
#include "recording/naming.hpp"
#include "recording/recording_job.hpp"
#include "recording/sidecar.hpp"
#include "support/sim_audio.hpp"

namespace auscora::recording {
namespace {

namespace fs = std::filesystem;

TEST(JobChecks, WhatTheFormMustGive) {
    struct row {
        std::string name;
        std::string device;
        std::optional<input_problem> expected;
    };
    const row rows[] = {
        {"Patient A", "Sim Stethoscope", std::nullopt},
        {"", "Sim Stethoscope", input_problem{"Missing Input", "Please enter a name."}},
        {"Patient A", "", input_problem{"Missing Input", "Please select an input device."}},
        {"", "", input_problem{"Missing Input", "Please enter a name."}},
        {"a/b", "Sim Stethoscope",
         input_problem{"Invalid Input", "The name must not contain \"/\" or \"\\\"."}},
    };
    for (const row& r : rows) {
        job_parameters job;
        job.name = r.name;
        job.organ = "Heart";
        job.device_name = r.device;
        const std::optional<input_problem> got = check_job(job);
        ASSERT_EQ(got.has_value(), r.expected.has_value()) << "'" << r.name << "', '" << r.device;
        if (!got) continue;
        EXPECT_EQ(got->title, r.expected->title) << r.name;
        EXPECT_EQ(got->message, r.expected->message) << r.name;
    }
}

// What a job told its observer, in order, and on which thread.
struct told {
    std::vector<std::string> steps;  // "recording: ...", "saved: ...", "failed: ..."
    std::vector<std::thread::id> threads;
    fs::path raw_file;
    bool sidecar_written_while_shown = false;
};

// "{base}" of "{folder}/{base}_raw.wav".
std::string base_of(const fs::path& raw_file) {
    const std::string name = raw_file.filename().string();
    return name.substr(0, name.size() - raw_suffix.size());
}

// Runs a job to its end through start_job, as the window does, and returns what it told.
told run_job(const job_parameters& job) {
    auto result = std::make_shared<told>();
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> done = ended->get_future();
    const std::vector<audio::input_device> devices =
        audio::input_devices(audio::enumerate_devices());
    job_observer observer;
    observer.recording = [result](const std::string& text) {
        result->steps.push_back("recording: " + text);
        result->threads.push_back(std::this_thread::get_id());
    };
    observer.saved = [result, ended](const saved_notice& notice) {
        result->steps.push_back("saved: " + notice.text);
        result->threads.push_back(std::this_thread::get_id());
        result->raw_file = notice.raw_file;
        notice.while_shown();
        result->sidecar_written_while_shown =
            fs::exists(notice.raw_file.parent_path() / sidecar_file_name(base_of(notice.raw_file)));
        ended->set_value();
    };
    observer.failed = [result, ended](const std::string& message) {
        result->steps.push_back("failed: " + message);
        result->threads.push_back(std::this_thread::get_id());
        ended->set_value();
    };
    start_job(job, devices, observer);
    EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The worker counts itself out just after its last word.
    for (int i = 0; i < 500 && active_jobs() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(active_jobs(), 0);
    return *result;
}

std::vector<float> read_samples(const fs::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> samples((bytes.size() - 58) / 4);
    std::memcpy(samples.data(), bytes.data() + 58, samples.size() * 4);
    return samples;
}

class RecordingJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::write_standard_signals();
        test::use_audio_config("null");  // captures as fast as the machine allows
    }
    static void TearDownTestSuite() { test::end_audio(); }
    void SetUp() override { folder = test::make_temp_dir("job"); }
    void TearDown() override { fs::remove_all(folder); }

    job_parameters job(const std::string& name) const {
        job_parameters j;
        j.name = name;
        j.organ = "Heart";
        j.duration = 10;
        j.cutoff = 500;
        j.folder = folder.string();
        j.device_name = "Sim Stethoscope";
        return j;
    }
    fs::path folder;
};

TEST_F(RecordingJob, CapturesConditionsAndSavesThePairTellingEachStepFromItsWorker) {
    const told t = run_job(job("Patient A"));
    ASSERT_EQ(t.steps.size(), 2u) << (t.steps.empty() ? "" : t.steps.back());
    EXPECT_EQ(t.steps[0], "recording: Recording 10 sec at 8kHz...");
    const std::string base = base_of(t.raw_file);
    EXPECT_EQ(base.rfind("Patient A_Heart_", 0), 0u) << base;
    EXPECT_EQ(t.steps[1], "saved: Saved as:\n" + base + "_raw.wav\n" + base + "_filtered.wav");
    for (const std::thread::id id : t.threads) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_TRUE(t.sidecar_written_while_shown);

    // The raw file holds the device's samples; the filtered one the job's conditioning of them.
    const std::vector<float> raw = read_samples(folder / (base + "_raw.wav"));
    const std::vector<float> signal = test::standard_signal("stethoscope");
    const std::vector<float> expected_raw(signal.begin(), signal.begin() + 80000);
    EXPECT_EQ(raw, expected_raw);
    const std::vector<double> conditioned = dsp::condition(raw, job_conditioning(job("")));
    const std::vector<float> filtered = read_samples(folder / (base + "_filtered.wav"));
    ASSERT_EQ(filtered.size(), conditioned.size());
    for (std::size_t i = 0; i < filtered.size(); ++i) {
        ASSERT_EQ(filtered[i], static_cast<float>(conditioned[i])) << "sample " << i;
    }
    std::ifstream in(folder / (base + ".json"));
    const recording_sidecar sidecar =
        parse_sidecar(std::string((std::istreambuf_iterator<char>(in)), {}));
    EXPECT_EQ(sidecar.conditioning.lowpass_cutoff_hz, 500);
    EXPECT_EQ(sidecar.conditioning.notch_frequency_hz, 50);
    EXPECT_TRUE(sidecar.heart.has_value());
}

TEST_F(RecordingJob, FailuresEndTheJobWithTheirOwnMessage) {
    struct row {
        const char* what;
        job_parameters job;
        std::string message_starts;
    };
    job_parameters unknown_device = job("P");
    unknown_device.device_name = "Sim Nowhere";
    job_parameters missing_folder = job("P");
    missing_folder.folder = (folder / "missing").string();
    const row rows[] = {
        {"no such device", unknown_device, "No input device named \"Sim Nowhere\"."},
        {"no such folder", missing_folder, "Cannot save in \"" + missing_folder.folder + "\": "},
    };
    for (const row& r : rows) {
        const told t = run_job(r.job);
        ASSERT_EQ(t.steps.size(), 1u) << r.what << ": nothing but the failure";
        EXPECT_EQ(t.steps.back().rfind("failed: " + r.message_starts, 0), 0u)
            << r.what << ": " << t.steps.back();
    }
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace auscora::recording
