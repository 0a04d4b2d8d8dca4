// The recording job without a window: the checks on the form's values, and whole jobs through the
// real PortAudio (unpaced simulated devices) telling a test observer what the window would show:
// on small real drives (tmpfs) that are too full, fill up or go during the capture, the recording
// kept until saved elsewhere or discarded; pairs stranded by an ended program recovered.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "analysis/heart_sounds.hpp"
#include "analysis/lung_sounds.hpp"
#include "analysis/murmurs.hpp"
#include "audio/audio_system.hpp"
#include "dsp/conditioning.hpp"
#include "recording/atomic_files.hpp"
#include "recording/findings_json.hpp"
#include "recording/naming.hpp"
#include "recording/recording_job.hpp"
#include "recording/recovery.hpp"
#include "recording/sidecar.hpp"
#include "recording/wav_file.hpp"
#include "support/read_back.hpp"
#include "support/sim_audio.hpp"
#include "support/small_disk.hpp"

namespace auscora::recording {
namespace {

namespace fs = std::filesystem;
using test::file_bytes;
using test::wav_samples;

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
    std::vector<std::string>
        steps;  // "recording: ...", "saved: ...", "failed: ...", "unsaved: ..."
    std::vector<std::thread::id> threads;
    fs::path raw_file;
    bool sidecar_written_while_shown = false;
    std::optional<analysis::murmur_finding> murmur;  // what "saved" said was found
    std::optional<analysis::lung_sounds> lung;
};

// "{base}" of "{folder}/{base}_raw.wav".
std::string base_of(const fs::path& raw_file) {
    const std::string name = raw_file.filename().string();
    return name.substr(0, name.size() - raw_suffix.size());
}

// How the test observer answers: work done while "Recording" would show (the capture starts once
// it is done), and the folders to give `unsaved` in turn (nothing: discard; discard after them).
struct answers {
    std::function<void()> while_recording;
    std::vector<std::optional<fs::path>> unsaved;
};

// Runs a job to its end through start_job, as the window does, and returns what it told.
told run_job(const job_parameters& job, answers answer = {}) {
    auto result = std::make_shared<told>();
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> done = ended->get_future();
    const std::vector<audio::input_device> devices =
        audio::input_devices(audio::enumerate_devices());
    job_observer observer;
    observer.recording = [result, answer](const std::string& text) {
        result->steps.push_back("recording: " + text);
        result->threads.push_back(std::this_thread::get_id());
        if (answer.while_recording) answer.while_recording();
    };
    auto next_answer = std::make_shared<std::size_t>(0);
    observer.unsaved = [result, answer, next_answer,
                        ended](const std::string& message) -> std::optional<fs::path> {
        result->steps.push_back("unsaved: " + message);
        EXPECT_EQ(unsaved_recordings(), 1);
        const std::size_t i = (*next_answer)++;
        const std::optional<fs::path> folder =
            i < answer.unsaved.size() ? answer.unsaved[i] : std::nullopt;
        if (!folder) ended->set_value();  // discarded: the job's last word
        return folder;
    };
    observer.saved = [result, ended](const saved_notice& notice) {
        result->steps.push_back("saved: " + notice.text);
        result->threads.push_back(std::this_thread::get_id());
        result->raw_file = notice.raw_file;
        result->murmur = notice.murmur;
        result->lung = notice.lung;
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
    EXPECT_EQ(unsaved_recordings(), 0);
    return *result;
}

// The bytes of a recording file of `samples`, as a drive with room holds it.
std::vector<unsigned char> recording_file(const std::vector<float>& samples) {
    const auto header = wav_header(static_cast<std::uint32_t>(samples.size()));
    std::vector<unsigned char> bytes(header.size() + 4 * samples.size());
    std::memcpy(bytes.data(), header.data(), header.size());
    std::memcpy(bytes.data() + header.size(), samples.data(), 4 * samples.size());
    return bytes;
}

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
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
    const std::vector<float> raw = wav_samples(folder / (base + "_raw.wav"));
    const std::vector<float> signal = test::standard_signal("stethoscope");
    const std::vector<float> expected_raw(signal.begin(), signal.begin() + 80000);
    EXPECT_EQ(raw, expected_raw);
    const std::vector<double> conditioned = dsp::condition(raw, job_conditioning(job("")));
    const std::vector<float> filtered = wav_samples(folder / (base + "_filtered.wav"));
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

// Each organ gets its analyses, on the raw file's samples: the heart sounds and the murmur of a
// heart recording, the lung sounds of a lung recording. "Saved" is told what its sidecar holds.
TEST_F(RecordingJob, EachOrganGetsItsAnalysesInTheSidecarAndTheNotice) {
    for (const char* organ : {"Heart", "Lungs"}) {
        job_parameters j = job(std::string("Organ ") + organ);
        j.organ = organ;
        const told t = run_job(j);
        ASSERT_EQ(t.steps.size(), 2u) << organ << ": " << t.steps.back();
        const std::string base = base_of(t.raw_file);
        std::ifstream in(folder / (base + ".json"));
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const recording_sidecar sidecar = parse_sidecar(text);
        const std::vector<float> raw = wav_samples(t.raw_file);
        const std::vector<double> samples(raw.begin(), raw.end());
        const nlohmann::json written = nlohmann::json::parse(text);
        if (std::string(organ) == "Heart") {
            ASSERT_TRUE(sidecar.heart && sidecar.murmur && t.murmur) << text;
            EXPECT_FALSE(sidecar.lung || t.lung || written.contains("lung"));
            const analysis::heart_sounds heart = analysis::find_heart_sounds(samples, 8000);
            EXPECT_EQ(sidecar.heart->s1.size(), heart.s1.size());
            EXPECT_EQ(written.at("murmur"),
                      murmur_json(analysis::find_murmur(samples, 8000, heart)));
            EXPECT_EQ(murmur_json(*t.murmur), written.at("murmur"));
        } else {
            ASSERT_TRUE(sidecar.lung && t.lung) << text;
            EXPECT_FALSE(sidecar.heart || sidecar.murmur || t.murmur || written.contains("murmur"));
            EXPECT_EQ(written.at("lung"), lung_json(analysis::find_lung_sounds(samples, 8000)));
            EXPECT_EQ(lung_json(*t.lung), written.at("lung"));
        }
    }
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

// A drive too full for the chosen length: "Error" before "Recording", and no capture.
TEST_F(RecordingJob, ADriveTooFullForTheRecordingRefusesItBeforeItStarts) {
    EXPECT_EQ(bytes_to_save_recording(60), 2 * 1920058u + 64 * 1024 + 1024 * 1024);
    test::small_disk disk(2 * 1024 * 1024);
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    job_parameters twenty = job("Full");
    twenty.folder = disk.root.string();
    twenty.duration = 20;
    const told t = run_job(twenty);
    ASSERT_EQ(t.steps.size(), 1u) << t.steps.front();
    EXPECT_EQ(t.steps[0], "failed: Cannot save in \"" + disk.root.string() +
                              "\": its drive has 2.1 MB free, and a 20-second recording needs "
                              "2.4 MB. Please free some space or choose another folder.");
    EXPECT_TRUE(fs::is_empty(disk.root));
}

// The pair cannot be written after the capture (the drive fills up, or goes): the job keeps the
// recording and offers it until it is saved. A folder that does not exist is refused in turn;
// in a folder with room the pair, bit for bit what a drive with room holds, and its sidecar.
TEST_F(RecordingJob, APairThatCannotBeWrittenIsKeptUntilSavedElsewhere) {
    struct row {
        const char* what;
        std::function<void(test::small_disk&)> during_capture;
        std::string failure;            // in the first offer
        std::vector<std::string> left;  // on the drive afterwards
    };
    const row rows[] = {
        {"the drive fills up",
         [](test::small_disk& d) { d.fill_leaving(100 * 1024); },
         "No space left on device",
         {"filler"}},
        {"only the raw file fits",
         [](test::small_disk& d) { d.fill_leaving(400 * 1024); },
         "The raw recording was kept as Kept_Heart_",
         {"filler", "raw"}},
        {"the drive is pulled",
         [](test::small_disk& d) { d.pull(); },
         "Cannot create a file in \"",
         {}},
    };
    const std::vector<float> signal = test::standard_signal("stethoscope");
    const std::vector<float> raw(signal.begin(), signal.begin() + 80000);
    const std::vector<double> conditioned = dsp::condition(raw, job_conditioning(job("")));
    const std::vector<float> filtered(conditioned.begin(), conditioned.end());
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        test::small_disk disk(2 * 1024 * 1024);
        if (!disk.mounted) GTEST_SKIP() << disk.why;
        const fs::path elsewhere = folder / r.what;
        fs::create_directory(elsewhere);
        job_parameters kept = job("Kept");
        kept.folder = (disk.root / "sub").string();
        fs::create_directory(kept.folder);
        const fs::path missing = folder / "missing";
        const told t = run_job(kept, {[&] { r.during_capture(disk); }, {missing, elsewhere}});

        ASSERT_EQ(t.steps.size(), 4u) << t.steps.back();
        EXPECT_NE(t.steps[1].find(r.failure), std::string::npos) << t.steps[1];
        EXPECT_TRUE(t.steps[1].ends_with(
            "\n\nThe recording is held in memory until you save it elsewhere or discard it."))
            << t.steps[1];
        EXPECT_EQ(t.steps[2], "unsaved: " + unsaved_text("Cannot save in \"" + missing.string() +
                                                         "\": No such file or directory"));
        const std::string base = base_of(t.raw_file);
        EXPECT_EQ(t.raw_file, elsewhere / (base + "_raw.wav"));
        EXPECT_EQ(t.steps[3], "saved: " + saved_text(base + "_raw.wav", base + "_filtered.wav"));
        EXPECT_EQ(file_bytes(elsewhere / (base + "_raw.wav")), recording_file(raw));
        EXPECT_EQ(file_bytes(elsewhere / (base + "_filtered.wav")), recording_file(filtered));
        EXPECT_TRUE(t.sidecar_written_while_shown);

        // Nothing half-written is left on the drive; a raw file that fitted is kept whole.
        std::vector<std::string> left;
        if (disk.mounted) {
            for (const fs::path& name : files_in(kept.folder)) {
                const bool is_raw = name.string().ends_with("_raw.wav");
                left.push_back(is_raw ? "raw" : name.string());
                if (is_raw) {
                    EXPECT_EQ(file_bytes(kept.folder / name), recording_file(raw));
                }
            }
            for (const fs::path& name : files_in(disk.root))
                if (name != "sub") left.push_back(name.string());
            std::sort(left.begin(), left.end());
        }
        EXPECT_EQ(left, r.left);
    }
}

// Discarding is the user's choice (the window confirms it first): the job ends, holding nothing.
TEST_F(RecordingJob, ADiscardedRecordingEndsTheJob) {
    test::small_disk disk(2 * 1024 * 1024);
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    job_parameters full = job("Gone");
    full.folder = disk.root.string();
    const told t = run_job(full, {[&] { disk.fill_leaving(0); }, {std::nullopt}});
    ASSERT_EQ(t.steps.size(), 2u) << t.steps.back();
    EXPECT_EQ(t.steps[1].rfind("unsaved: Cannot write a recording in", 0), 0u) << t.steps[1];
    EXPECT_EQ(files_in(disk.root), std::vector<fs::path>{"filler"});
}

// A pair that an ended program left complete in its temporary files gets its names in the next
// job in that folder, whose "Saved" says so; the job after that has nothing more to say.
TEST_F(RecordingJob, AStrandedPairIsRecoveredByTheNextJobAndToldOnce) {
    const std::vector<float> raw(8000, 0.25f);
    const std::vector<double> filtered(8000, 0.125);
    claim_note note =
        write_claim_note(folder, "Stranded_Heart_20250314_093005", write_temporary_wav(folder, raw),
                         write_temporary_wav(folder, filtered));
    finish_claim_note(note, true);  // the program ended here

    const told first = run_job(job("Next"));
    ASSERT_EQ(first.steps.size(), 2u) << first.steps.back();
    const std::string base = base_of(first.raw_file);
    EXPECT_EQ(first.steps[1], "saved: " + saved_text(base + "_raw.wav", base + "_filtered.wav") +
                                  "\n\nRecovered from an earlier session:\n"
                                  "Stranded_Heart_20250314_093005_raw.wav\n"
                                  "Stranded_Heart_20250314_093005_filtered.wav");
    EXPECT_EQ(file_bytes(folder / "Stranded_Heart_20250314_093005_raw.wav"), recording_file(raw));

    const told second = run_job(job("Next"));
    ASSERT_EQ(second.steps.size(), 2u);
    const std::string second_base = base_of(second.raw_file);
    EXPECT_EQ(second.steps[1],
              "saved: " + saved_text(second_base + "_raw.wav", second_base + "_filtered.wav"));
    for (const fs::path& name : files_in(folder))
        EXPECT_FALSE(name.string().starts_with(".")) << name << " left behind";
}

}  // namespace
}  // namespace auscora::recording
