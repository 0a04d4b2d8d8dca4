// The review program's pure core: the pair names read back, the folder list, loading and its
// refusals, the marks as dataset labels, the spectrogram and the playback block renderer.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <thread>

#include "recording/naming.hpp"
#include "recording/sidecar.hpp"
#include "review/crafted_files.hpp"
#include "review/fixtures.hpp"
#include "review/folder_list.hpp"
#include "review/marks.hpp"
#include "review/playback_render.hpp"
#include "review/recording.hpp"
#include "review/stft.hpp"
#include "review/wav_reader.hpp"
#include "review/waveform_envelope.hpp"
#include "support/temp_dir.hpp"

namespace auscora::review {
namespace {

namespace fs = std::filesystem;

struct temp_folder {
    fs::path path = test::make_temp_dir("review");
    ~temp_folder() { fs::remove_all(path); }
};

TEST(FolderList, GroupsPairsSidecarsAndLoneFiles) {
    const std::vector<std::string> names = {"A_Heart_20250101_100000_raw.wav",
                                            "A_Heart_20250101_100000_filtered.wav",
                                            "A_Heart_20250101_100000.json",
                                            "B_Lungs_20250102_100000_raw.wav",
                                            "notes.txt",
                                            "a0001.WAV",
                                            "orphan.json"};
    std::vector<recording_files> groups = group_recordings(names);
    ASSERT_EQ(groups.size(), 3u);
    std::sort(groups.begin(), groups.end(),
              [](const recording_files& a, const recording_files& b) { return a.base < b.base; });
    EXPECT_EQ(groups[0].base, "A_Heart_20250101_100000");
    EXPECT_EQ(groups[0].filtered, "A_Heart_20250101_100000_filtered.wav");
    EXPECT_EQ(groups[0].sidecar, "A_Heart_20250101_100000.json");
    EXPECT_EQ(groups[1].raw, "B_Lungs_20250102_100000_raw.wav");
    EXPECT_EQ(groups[1].filtered, "");
    EXPECT_EQ(groups[1].sidecar, "");
    EXPECT_EQ(groups[2].lone, "a0001.WAV");
    EXPECT_EQ(file_to_open(groups[2]), "a0001.WAV");
}

TEST(FolderList, DescribesFromSidecarsNamesAndHeadersNewestFirst) {
    temp_folder dir;
    test::write_pair(dir.path, "Old Patient", "Lungs", "20240101_080000", test::tone(100, 0.1, 2),
                     false);
    test::write_pair(dir.path, "New_Patient", "Heart", "20250314_092955", test::tone(100, 0.1, 3),
                     true, test::steady_marks(3));
    test::write_pair(dir.path, "New_Patient", "Heart", "20250314_092955_2", test::tone(100, 0.1, 2),
                     false);
    const test::fixture_pair damaged = test::write_pair(dir.path, "Cut", "Heart", "20230101_080000",
                                                        test::tone(100, 0.1, 2), false);
    test::write_truncated(damaged.filtered, damaged.filtered.string() + ".tmp", 1000);
    fs::rename(damaged.filtered.string() + ".tmp", damaged.filtered);

    const std::vector<listed_recording> list = list_folder(dir.path);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].files.base, "New_Patient_Heart_20250314_092955_2");
    EXPECT_EQ(list[1].files.base, "New_Patient_Heart_20250314_092955");
    EXPECT_EQ(list[2].patient_name, "Old Patient");
    EXPECT_EQ(list[3].patient_name, "Cut");

    EXPECT_EQ(list[1].patient_name, "New_Patient");
    EXPECT_EQ(list[1].organ, "Heart");
    EXPECT_EQ(list[1].recorded_at, "2025-03-14 09:29:55");
    EXPECT_DOUBLE_EQ(list[1].duration_s, 3.0);
    EXPECT_EQ(list[1].cutoff_hz, 500);
    EXPECT_NEAR(list[1].heart_rate_bpm, 75, 1e-9);
    EXPECT_EQ(list[1].problem, "");

    EXPECT_EQ(list[2].organ, "Lungs");
    EXPECT_EQ(list[2].cutoff_hz, 0);
    EXPECT_TRUE(std::isnan(list[2].heart_rate_bpm));
    EXPECT_DOUBLE_EQ(list[2].duration_s, 2.0);

    // Its raw file still opens: the list says what cannot be read instead of refusing it.
    EXPECT_EQ(list[3].problem, "");
    EXPECT_NE(list[3].note.find("truncated"), std::string::npos) << list[3].note;
    EXPECT_DOUBLE_EQ(list[3].duration_s, 2.0);
}

TEST(FolderList, PairsNumberedPastFourDigitsAreListedAsPairsInOrder) {
    temp_folder dir;
    for (const char* timestamp : {"20250314_092955_9999", "20250314_092955_10000"}) {
        test::write_pair(dir.path, "Ann", "Heart", timestamp, test::tone(100, 0.1, 1), false);
    }
    const std::vector<listed_recording> list = list_folder(dir.path);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].files.base, "Ann_Heart_20250314_092955_10000");
    EXPECT_EQ(list[1].files.base, "Ann_Heart_20250314_092955_9999");
    for (const listed_recording& r : list) {
        EXPECT_FALSE(r.files.raw.empty()) << r.files.base;
        EXPECT_FALSE(r.files.filtered.empty()) << r.files.base;
        EXPECT_EQ(r.patient_name, "Ann") << r.files.base;
    }
}

TEST(Loading, OpensAPairFromAnyOfItsFiles) {
    temp_folder dir;
    const std::vector<float> raw = test::noise(16000, 0.3f, 7);
    const test::fixture_pair pair = test::write_pair(
        dir.path, "Ann Lee", "Heart", "20250314_092955", raw, true, test::steady_marks(2));
    for (const fs::path& file : {pair.raw, pair.filtered, pair.sidecar}) {
        const loaded_recording r = load_recording(file);
        EXPECT_EQ(r.patient_name, "Ann Lee") << file;
        EXPECT_EQ(r.organ, "Heart");
        EXPECT_EQ(r.recorded_at, "2025-03-14 09:29:55");
        EXPECT_EQ(r.sample_rate, 8000);
        EXPECT_EQ(r.lowpass_cutoff_hz, 500);
        ASSERT_EQ(r.tracks.size(), 2u);
        EXPECT_EQ(r.tracks[0].label, "Raw");
        EXPECT_EQ(r.tracks[0].samples, raw);
        EXPECT_EQ(r.tracks[1].samples[5], 0.5f * raw[5]);
        EXPECT_DOUBLE_EQ(duration_s(r), 2.0);
        ASSERT_TRUE(r.heart);
        EXPECT_TRUE(r.heart_from_sidecar);
        EXPECT_FALSE(wants_heart_analysis(r));
    }
    // Without a sidecar the names tell who and when, and a heart recording wants its analysis.
    fs::remove(pair.sidecar);
    const loaded_recording r = load_recording(pair.filtered);
    EXPECT_EQ(r.patient_name, "Ann Lee");
    EXPECT_EQ(r.lowpass_cutoff_hz, 0);
    EXPECT_TRUE(wants_heart_analysis(r));
}

TEST(Loading, OpensAForeignMonoFileAndRefusesWhatItCannotUse) {
    temp_folder dir;
    const fs::path pcm = dir.path / "a0001.wav";
    test::write_sndfile(pcm, test::tone(50, 0.5, 1, 2000), 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                        2000);
    const loaded_recording foreign = load_recording(pcm);
    ASSERT_EQ(foreign.tracks.size(), 1u);
    EXPECT_EQ(foreign.sample_rate, 2000);
    EXPECT_NEAR(foreign.tracks[0].peak, 0.5, 1e-3);
    EXPECT_EQ(foreign.organ, "");

    const test::fixture_pair pair =
        test::write_pair(dir.path, "P", "Heart", "20250101_000000", test::tone(100, 0.1, 2), false);
    test::write_text(dir.path / "text.wav", "just some words, no sound at all");
    test::write_sndfile(dir.path / "stereo.wav", std::vector<float>(800, 0.1f), 2,
                        SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    test::write_truncated(pair.raw, dir.path / "cut.wav", 58 + 4 * 1000 + 2);
    test::write_truncated(pair.raw, dir.path / "header_only.wav", 30);
    struct row {
        const char* file;
        const char* message;
    };
    for (const row& r : {row{"text.wav", "\u201ctext.wav\u201d is not a WAV file."},
                         row{"stereo.wav",
                             "\u201cstereo.wav\u201d has 2 channels; only mono "
                             "recordings can be opened."},
                         row{"cut.wav",
                             "\u201ccut.wav\u201d is truncated: it holds 0.13 s of the "
                             "2.00 s its header announces."},
                         row{"missing.wav", "\u201cmissing.wav\u201d does not exist."}}) {
        try {
            load_recording(dir.path / r.file);
            ADD_FAILURE() << r.file << " opened";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), r.message);
        }
    }
    EXPECT_THROW(load_recording(dir.path / "header_only.wav"), std::runtime_error);
    // A pair whose members do not match.
    test::write_sndfile(pair.filtered, test::tone(100, 0.1, 1), 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_THROW(load_recording(pair.raw), std::runtime_error);
}

// Runs `work` and waits a generous while for it: a reader that waits on a FIFO or reads a device
// without end must fail the test run at once rather than hold it until the CI's time-out (and, on
// /dev/zero, fill the memory meanwhile).
template <typename Work>
void returns_promptly(const std::string& what, Work work) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread(std::move(task)).detach();
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within 20 s\n", what.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    done.get();
}

std::string joined(const std::vector<std::string>& notes) {
    std::string all;
    for (const std::string& n : notes) all += n + "\n";
    return all;
}

// Every crafted file, opened as the window opens it and listed with its folder: it opens (with
// a note when part of it could not be used) or is refused with a message naming what is wrong,
// at once, and nothing read is larger than the file, NaN or beyond the reader's limits.
TEST(CraftedFiles, OpenOrAreRefusedAtOnceWithinWhatTheFileHolds) {
    for (const test::crafted_case& c : test::crafted_cases()) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        const fs::path file = c.make(dir.path);
        std::optional<loaded_recording> r;
        std::string refusal;
        returns_promptly("opening " + c.name, [&] {
            try {
                r = load_recording(file);
            } catch (const std::runtime_error& e) {
                refusal = e.what();
            }
        });
        EXPECT_EQ(r.has_value(), c.opens) << refusal;
        if (r) {
            if (c.says.empty()) {
                EXPECT_EQ(joined(r->notes), "");
            } else {
                EXPECT_NE(joined(r->notes).find(c.says), std::string::npos) << joined(r->notes);
            }
            ASSERT_FALSE(r->tracks.empty());
            EXPECT_EQ(r->tracks[0].damaged_samples, c.damaged_samples);
            EXPECT_GE(r->sample_rate, min_sample_rate_hz);
            EXPECT_LE(r->sample_rate, max_sample_rate_hz);
            EXPECT_GE(r->lowpass_cutoff_hz, 0);
            EXPECT_LE(r->lowpass_cutoff_hz, 192000);
            for (const signal_track& t : r->tracks) {
                // Compressed files hold more samples than bytes, but not this many more.
                EXPECT_LE(t.samples.size(), 8 * fs::file_size(r->folder / t.file_name));
                EXPECT_TRUE(std::all_of(t.samples.begin(), t.samples.end(),
                                        [](float x) { return std::isfinite(x); }));
                EXPECT_TRUE(std::isfinite(t.peak));
            }
            if (r->heart) {
                for (const auto* marks : {&r->heart->s1, &r->heart->s2}) {
                    for (const analysis::sound_interval& i : *marks) {
                        EXPECT_TRUE(i.start_s >= 0 && i.start_s <= i.end_s && i.end_s <= 1e6);
                    }
                }
            }
            const spectrogram s = compute_spectrogram(r->tracks[0].samples, r->sample_rate);
            EXPECT_TRUE(std::isfinite(s.max_db));
        } else {
            EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
        }

        std::vector<listed_recording> list;
        returns_promptly("listing " + c.name, [&] { list = list_folder(dir.path); });
        for (const listed_recording& item : list) {
            EXPECT_TRUE(std::isfinite(item.duration_s)) << item.files.base;
            EXPECT_GE(item.duration_s, 0) << item.files.base;
            EXPECT_TRUE(item.problem.empty() || item.duration_s == 0) << item.problem;
        }
    }
}

// Inputs that made bench/fuzz_readers find something, kept: each still returns or is refused,
// at once.
TEST(CraftedFiles, FuzzFindsAreReadOrRefused) {
    int files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(AUSCORA_REVIEW_CORPUS)) {
        const fs::path file = entry.path();
        SCOPED_TRACE(file.filename().string());
        ++files;
        returns_promptly("reading " + file.filename().string(), [&] {
            try {
                if (file.extension() == ".json") {
                    recording::parse_sidecar(test::read_text(file));
                } else {
                    wav_info info;
                    const std::vector<float> samples = read_wav_samples(file, &info);
                    EXPECT_EQ(static_cast<std::int64_t>(samples.size()), info.frames);
                    // What opens plays under full scale at +40 dB and has a finite spectrogram.
                    const loaded_recording r = load_recording(file);
                    render_state state{r.tracks[0].samples, 0, 0.75, 48000, 100, 100, 1};
                    std::vector<float> out(512);
                    while (render_block(state, out) > 0) {
                        for (const float x : out) ASSERT_LT(std::fabs(x), 1.0f);
                    }
                    EXPECT_TRUE(std::isfinite(
                        compute_spectrogram(r.tracks[0].samples, r.sample_rate).max_db));
                }
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()), "");
            }
        });
    }
    EXPECT_GT(files, 0);
}

TEST(Marks, CoverTheRecordingInDatasetStates) {
    const analysis::heart_sounds marks{
        {{0.2, 0.3}, {1.0, 1.1}, {1.9, 2.1}}, {{0.5, 0.6}}, 70, true};
    const std::vector<state_interval> got = state_intervals(marks, 2.0);
    const std::vector<state_interval> want = {
        {0.0, 0.2, heart_state::unmarked}, {0.2, 0.3, heart_state::s1},
        {0.3, 0.5, heart_state::systole},  {0.5, 0.6, heart_state::s2},
        {0.6, 1.0, heart_state::diastole}, {1.0, 1.1, heart_state::s1},
        {1.1, 1.9, heart_state::unmarked},  // S1 follows S1: nothing is known between
        {1.9, 2.0, heart_state::s1},        // clipped to the recording
    };
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_DOUBLE_EQ(got[i].start_s, want[i].start_s) << i;
        EXPECT_DOUBLE_EQ(got[i].end_s, want[i].end_s) << i;
        EXPECT_EQ(got[i].state, want[i].state) << i;
    }
    EXPECT_EQ(marks_tsv({{0, 0.2, heart_state::unmarked}, {0.2, 0.3125, heart_state::s1}}),
              "0.000000\t0.200000\t0\n0.200000\t0.312500\t1\n");
    const std::vector<state_interval> back = parse_marks_tsv(marks_tsv(got));
    ASSERT_EQ(back.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(back[i].start_s, got[i].start_s, 1e-6);
        EXPECT_EQ(back[i].state, got[i].state);
    }
    EXPECT_THROW(parse_marks_tsv("0.1\t0.2\t1\n0.2 0.3\n"), std::runtime_error);
    EXPECT_THROW(parse_marks_tsv("0.1\t0.2\t7\n"), std::runtime_error);
    for (const char* line : {"nan\tnan\t1\n", "0\tinf\t1\n", "-inf\tinf\t0\n"}) {
        EXPECT_THROW(parse_marks_tsv(line), std::runtime_error) << line;
    }
    EXPECT_EQ(state_intervals({{}, {}, NAN, false}, 3).size(), 1u);
}

TEST(Marks, FileNeverReplacesUnlessAsked) {
    temp_folder dir;
    EXPECT_EQ(write_marks_file(dir.path, "P_Heart_1", "a\n", false), dir.path / "P_Heart_1.tsv");
    EXPECT_EQ(write_marks_file(dir.path, "P_Heart_1", "b\n", false), dir.path / "P_Heart_1_2.tsv");
    EXPECT_EQ(test::read_text(dir.path / "P_Heart_1.tsv"), "a\n");
    EXPECT_EQ(write_marks_file(dir.path, "P_Heart_1", "c\n", true), dir.path / "P_Heart_1.tsv");
    EXPECT_EQ(test::read_text(dir.path / "P_Heart_1.tsv"), "c\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
}

TEST(Spectrogram, AToneSitsInItsRowAtItsLevel) {
    const std::vector<float> s = test::tone(100, 1.0, 2);
    const spectrogram result = compute_spectrogram(s, 8000);
    EXPECT_EQ(result.frames, 201);
    EXPECT_DOUBLE_EQ(result.time_step_s, 0.01);
    EXPECT_DOUBLE_EQ(result.bin_hz, 8000.0 / 256);
    EXPECT_EQ(result.bins, 129);
    const int frame = 100;
    int best = 0;
    for (int k = 1; k < result.bins; ++k) {
        if (spectrogram_cell(result, frame, k) > spectrogram_cell(result, frame, best)) best = k;
    }
    EXPECT_LE(std::fabs(best * result.bin_hz - 100), result.bin_hz / 2);
    // A full-scale sine reads close to 0 dBFS (between bins a Hann window loses up to 1.4 dB).
    EXPECT_GT(spectrogram_cell(result, frame, best), -1.5);
    EXPECT_LT(spectrogram_cell(result, frame, best), 0.1);
    EXPECT_LT(spectrogram_cell(result, frame, 100), -60);
    const spectrogram silent = compute_spectrogram(std::vector<float>(800, 0.0f), 8000);
    EXPECT_EQ(silent.max_db, spectrogram_floor_db);

    // The colour scale: from the loudest cell down, except that silence must draw dark.
    EXPECT_EQ(spectrogram_colour_top_db(result), 0);
    EXPECT_EQ(spectrogram_colour_top_db(compute_spectrogram(test::tone(100, 0.009, 1), 8000)), -40);
    EXPECT_EQ(spectrogram_colour_top_db(silent) - spectrogram_colour_span_db, spectrogram_floor_db);
}

// Damaged samples and rates: a NaN or an infinity reads as silence instead of blackening the
// whole picture, and the sizes stay bounded whatever rate a header claimed.
TEST(Spectrogram, DamagedSamplesReadAsSilenceAndRatesAreBounded) {
    std::vector<float> damaged = test::tone(100, 0.5, 1);
    std::vector<float> zeroed = damaged;
    for (const std::size_t i : {100u, 4000u, 7999u}) zeroed[i] = 0;
    damaged[100] = std::numeric_limits<float>::quiet_NaN();
    damaged[4000] = std::numeric_limits<float>::infinity();
    damaged[7999] = -std::numeric_limits<float>::infinity();
    const spectrogram got = compute_spectrogram(damaged, 8000);
    const spectrogram want = compute_spectrogram(zeroed, 8000);
    EXPECT_EQ(got.db, want.db);
    EXPECT_EQ(got.max_db, want.max_db);
    // Samples at the top of the float range: their power is the largest float, not infinity.
    const spectrogram huge =
        compute_spectrogram(std::vector<float>(800, std::numeric_limits<float>::max()), 8000);
    EXPECT_TRUE(std::isfinite(huge.max_db));

    for (const double rate : {0.0, -8000.0, 999.0, 384001.0, 2147483647.0, 1e308,
                              std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(compute_spectrogram(zeroed, rate), std::invalid_argument) << rate;
    }
    const spectrogram fastest = compute_spectrogram(zeroed, max_sample_rate_hz);
    EXPECT_EQ(fastest.bins,
              static_cast<int>(std::lround(spectrogram_window_s * max_sample_rate_hz)) / 2 + 1);
}

TEST(WaveformEnvelope, KeepsEachColumnsExtremesInTimeOrder) {
    const std::vector<float> s = test::noise(100000, 0.3f, 9);
    auto by_value = [](const wave_point& a, const wave_point& b) { return a.value < b.value; };
    std::vector<wave_point> out;
    waveform_envelope(s, 8000, 0, 12.5, 500, out);
    ASSERT_LE(out.size(), 1002u);
    ASSERT_GE(out.size(), 500u);
    EXPECT_EQ(out.front().time_s, 0.0);
    EXPECT_EQ(out.back().time_s, 99999 / 8000.0);
    EXPECT_TRUE(std::is_sorted(
        out.begin(), out.end(),
        [](const wave_point& a, const wave_point& b) { return a.time_s < b.time_s; }));
    EXPECT_EQ(std::min_element(out.begin(), out.end(), by_value)->value,
              *std::min_element(s.begin(), s.end()));
    EXPECT_EQ(std::max_element(out.begin(), out.end(), by_value)->value,
              *std::max_element(s.begin(), s.end()));
    for (const wave_point& p : out) {
        EXPECT_EQ(p.value, s[static_cast<std::size_t>(std::lround(p.time_s * 8000))]);
    }
    waveform_envelope(s, 8000, 1.0, 1.01, 500, out);  // few samples: all of them
    ASSERT_EQ(out.size(), 83u);
    EXPECT_EQ(out.front().value, s[7999]);
}

// Times far beyond the recording (a damaged view range) have no sample index: the envelope clamps
// them to the recording and stays within the columns' bound.
TEST(WaveformEnvelope, TimesBeyondTheRecordingAreClamped) {
    const std::vector<float> s = test::noise(10000, 0.3f, 2);
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<wave_point> out;
    for (const auto& [from, to] : std::vector<std::pair<double, double>>{
             {-inf, inf}, {-1e300, 1e300}, {1e300, 1e301}, {-1e300, -1e299}, {0, inf}}) {
        waveform_envelope(s, 8000, from, to, 100, out);
        EXPECT_LE(out.size(), 202u) << from << " " << to;
        for (const wave_point& p : out) {
            EXPECT_GE(p.time_s, 0);
            EXPECT_LE(p.time_s, 9999 / 8000.0);
        }
    }
    waveform_envelope(s, 8000, std::nan(""), 1, 100, out);
    EXPECT_TRUE(out.empty());
}

TEST(PlaybackRender, GainIsExactBelowTheCeilingAndNothingClipsAbove) {
    const std::vector<float> s = test::noise(4000, 0.2f, 3);
    render_state state{s, 0, 1, 8000, gain_from_db(12), gain_from_db(12), 1};
    std::vector<float> out(256);
    std::vector<float> played;
    while (render_block(state, out) == out.size())
        played.insert(played.end(), out.begin(), out.end());
    played.insert(played.end(), out.begin(), out.end());
    ASSERT_GE(played.size(), s.size());
    const float g = gain_from_db(12);
    for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(played[i], s[i] * g) << i;
    for (std::size_t i = s.size(); i < played.size(); ++i) ASSERT_EQ(played[i], 0.0f) << i;

    // +40 dB on a loud signal: the limiter holds it under full scale, and lets go after it.
    std::vector<float> loud = test::noise(16000, 0.5f, 4);
    for (std::size_t i = 4000; i < loud.size(); ++i) loud[i] *= 0.0001f;
    render_state hot{loud, 0, 1, 8000, gain_from_db(40), gain_from_db(40), 1};
    float peak = 0;
    while (render_block(hot, out) > 0) {
        for (const float x : out) peak = std::max(peak, std::fabs(x));
    }
    EXPECT_LT(peak, 1.0f);
    EXPECT_GT(peak, 0.85f);
    EXPECT_GT(hot.reduction, 0.9f);
}

// A NaN would go to the output device, an infinity would turn the limiter down to silence for
// the rest of the recording: both play as silence, and the sound around them as it is.
TEST(PlaybackRender, DamagedSamplesPlayAsSilence) {
    std::vector<float> s = test::noise(2048, 0.2f, 5);
    s[10] = std::numeric_limits<float>::quiet_NaN();
    s[600] = std::numeric_limits<float>::infinity();
    s[1500] = -std::numeric_limits<float>::infinity();
    for (const double step : {1.0, 0.5}) {
        render_state state{s, 0, step, 8000, 1, 1, 1};
        std::vector<float> out(256);
        std::vector<float> played;
        while (render_block(state, out) > 0) played.insert(played.end(), out.begin(), out.end());
        for (const float x : played) ASSERT_TRUE(std::isfinite(x)) << step;
        EXPECT_EQ(state.reduction, 1.0f) << step;
        if (step == 1.0) {
            EXPECT_EQ(played[10], 0.0f);
            EXPECT_EQ(played[600], 0.0f);
            EXPECT_EQ(played[601], s[601]);
        }
    }
    // A finite sample near the float range overflows with the gain: the limiter takes it as the
    // loudest there is, not as an infinity that would turn the block into NaN.
    std::vector<float> huge = test::noise(2048, 0.2f, 6);
    huge[700] = 3e38f;
    render_state state{huge, 0, 1, 8000, 100, 100, 1};
    std::vector<float> out(256);
    while (render_block(state, out) > 0) {
        for (const float x : out) ASSERT_LT(std::fabs(x), 1.0f);
    }
}

TEST(PlaybackRender, HalfSpeedInterpolatesBetweenSamples) {
    const std::vector<float> s = {0.0f, 0.2f, 0.4f, 0.1f};
    render_state state{s, 0, 0.5, 8000, 1, 1, 1};
    std::vector<float> out(9);
    EXPECT_EQ(render_block(state, out), 8u);
    const std::vector<float> want = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.25f, 0.1f, 0.1f, 0.0f};
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(out[i], want[i], 1e-6) << i;
}

}  // namespace
}  // namespace auscora::review
