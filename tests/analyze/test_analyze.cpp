// auscora-analyze as a process: the real program on real files made here from an annotated heart
// recording and a synthetic lung recording (the recorder's own WAV, FLAC, 16-bit and stereo WAV
// at other rates, longer than the analysis takes), on files it must refuse, and on its options.
// Every figure it prints must be the one the recorder's sidecar holds for the same samples at
// 8000 Hz.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/heart_sounds.hpp"
#include "analysis/lung_sounds.hpp"
#include "analysis/murmurs.hpp"
#include "audio/resampler.hpp"
#include "recording/findings_json.hpp"
#include "recording/sidecar.hpp"
#include "recording/wav_file.hpp"
#include "run_program.hpp"
#include "support/read_back.hpp"
#include "support/temp_dir.hpp"
#include "synthetic_lung.hpp"

namespace auscora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The program under test, whose path comes from the AUSCORA_ANALYZE macro.
const fs::path program = AUSCORA_ANALYZE;
// A clear recording of a child's heart, 18.9 s at 4000 Hz, 16-bit.
const fs::path heart_recording = fs::path(AUSCORA_HEART_FIXTURE) / "85076_PV.wav";

// A decoded file: samples holds frames × channels floats, each frame's channels stored next to
// each other.
struct sound {
    std::vector<float> samples;  // interleaved
    int channels = 1;
    int rate = 0;
};

// libsndfile converts whatever the file stores into floats, scaling integer PCM into the range −1
// to 1. The buffer is sized from the frame count that the header reports.
sound read_sound(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    sound s;
    s.channels = info.channels;
    s.rate = info.samplerate;
    s.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, s.samples.data(), info.frames);
    sf_close(file);
    return s;
}

// format is a libsndfile major format ORed with a subtype. Writing floats to a PCM subtype
// quantises them, which is why the tests read their files back before working out the expected
// figures.
void write_sound(const fs::path& path, const sound& s, int format) {
    SF_INFO info{};
    info.samplerate = s.rate;
    info.channels = s.channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("cannot write " + path.string());
    // libsndfile counts frames, not samples: 2N interleaved stereo samples are N frames.
    sf_writef_float(file, s.samples.data(), static_cast<sf_count_t>(s.samples.size()) / s.channels);
    sf_close(file);
}

// Takes every channels-th sample starting at index 0. For a mono sound this is a plain copy.
std::vector<float> first_channel(const sound& s) {
    std::vector<float> first;
    for (std::size_t i = 0; i < s.samples.size(); i += static_cast<std::size_t>(s.channels))
        first.push_back(s.samples[i]);
    return first;
}

// The output length is the input length scaled by to/from and truncated. For example, 75600 frames
// at 4000 Hz become 151200 at 8000 Hz.
std::vector<float> resampled(std::span<const float> samples, double from, double to) {
    const auto frames = static_cast<std::size_t>(static_cast<double>(samples.size()) * to / from);
    return audio::resample_signal(samples, from, to, frames);
}

// The same sound again and again, to `seconds`.
std::vector<float> repeated(const std::vector<float>& samples, int rate, double seconds) {
    // Appends whole copies until the length reaches seconds × rate, then cuts the tail. For
    // example, 151200 samples stretched to 130 s at 8000 Hz take 7 copies (1058400 samples), cut
    // to 1040000.
    std::vector<float> out;
    while (static_cast<double>(out.size()) < seconds * rate)
        out.insert(out.end(), samples.begin(), samples.end());
    out.resize(static_cast<std::size_t>(seconds * rate));
    return out;
}

// The heart sounds of `samples` at 8000 Hz as the recorder's sidecar holds them: its analysis
// (the recorder's job hands its float capture to find_heart_sounds as doubles), written and read
// back as the sidecar's JSON.
analysis::heart_sounds sidecar_figures(std::span<const float> samples) {
    // The organ is set to heart. The figures go through the sidecar's JSON writer and parser, so
    // they are rounded exactly as a sidecar rounds them, and the program's output can be compared
    // with == rather than with a tolerance.
    recording::recording_sidecar sidecar;
    sidecar.organ = "Heart";
    const std::vector<double> capture(samples.begin(), samples.end());
    sidecar.heart = analysis::find_heart_sounds(capture, 8000);
    return recording::parse_sidecar(recording::sidecar_json(sidecar)).heart.value();
}

// The murmur of `samples` at 8000 Hz as the recorder's sidecar holds it: the same analyses in the
// job's order, the sidecar's object.
json sidecar_murmur(std::span<const float> samples) {
    // find_murmur takes the heart sounds found in the same capture as its third argument, so heart
    // sounds are found first.
    const std::vector<double> capture(samples.begin(), samples.end());
    recording::recording_sidecar sidecar;
    sidecar.murmur =
        analysis::find_murmur(capture, 8000, analysis::find_heart_sounds(capture, 8000));
    // at throws when the sidecar's JSON has no murmur key, which fails the test.
    return json::parse(recording::sidecar_json(sidecar)).at("murmur");
}

// The same for a lung recording's sounds.
json sidecar_lung(std::span<const float> samples) {
    const std::vector<double> capture(samples.begin(), samples.end());
    recording::recording_sidecar sidecar;
    sidecar.lung = analysis::find_lung_sounds(capture, 8000);
    return json::parse(recording::sidecar_json(sidecar)).at("lung");
}

// The text of a line's object `key`, as it stands in the line: "{...}" up to its closing brace.
std::string object_text(const std::string& line, const std::string& key) {
    // start = at + key.size() + 3 lands on the opening brace: one opening quote, the key, the
    // closing quote and the colon. For the key "lung" found at 10, the brace is at 17.
    const std::size_t at = line.find("\"" + key + "\":{");
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size() + 3;
    // Braces are counted with no regard to quoting, so this relies on the object's strings holding
    // no braces. Unbalanced braces give an empty string.
    int depth = 0;
    for (std::size_t i = start; i < line.size(); ++i) {
        depth += line[i] == '{' ? 1 : line[i] == '}' ? -1 : 0;
        if (depth == 0) return line.substr(start, i + 1 - start);
    }
    return {};
}

// Every line of the output, parsed (strictly: invalid UTF-8 fails); the output must end with a
// newline.
std::vector<json> lines_of(const std::string& out) {
    std::vector<json> lines;
    // A last line without its newline is still parsed, so only this check catches it.
    EXPECT_TRUE(out.empty() || out.back() == '\n') << out;
    for (std::size_t start = 0; start < out.size();) {
        // When no newline follows, npos makes substr take the rest of the output. A blank line
        // would fail to parse, and json::parse throws on it, which fails the test.
        const std::size_t end = out.find('\n', start);
        lines.push_back(json::parse(out.substr(start, end - start)));
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

void expect_same_intervals(const json& found, const std::vector<analysis::sound_interval>& want,
                           const std::string& what) {
    // Because this ASSERT sits in a helper, it returns only from the helper; the caller goes on.
    ASSERT_EQ(found.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Exact equality: the program's doubles must survive the JSON round trip unchanged.
        EXPECT_EQ(found[i].at(0).get<double>(), want[i].start_s) << what << " " << i;
        EXPECT_EQ(found[i].at(1).get<double>(), want[i].end_s) << what << " " << i;
    }
}

// Exactly the same figures, not merely close ones.
void expect_figures(const json& line, const analysis::heart_sounds& want, const std::string& what) {
    // An error line has no figures. This ASSERT stops only this helper, so each other line is
    // still checked.
    ASSERT_FALSE(line.contains("error")) << what << ": " << line.dump();
    // A NaN heart rate cannot be written as a JSON number, so the line must hold null for it.
    if (std::isnan(want.heart_rate_bpm)) {
        EXPECT_TRUE(line.at("heart_rate_bpm").is_null()) << what;
    } else {
        EXPECT_EQ(line.at("heart_rate_bpm").get<double>(), want.heart_rate_bpm) << what;
    }
    EXPECT_EQ(line.at("reliable").get<bool>(), want.reliable) << what;
    expect_same_intervals(line.at("s1"), want.s1, what + " S1");
    expect_same_intervals(line.at("s2"), want.s2, what + " S2");
}

// Each test gets a new temporary folder, which TearDown removes with everything in it, pipes and
// folders included.
class AnalyzeProgram : public ::testing::Test {
protected:
    void SetUp() override {
        folder = make_temp_dir("analyze");
        heart = read_sound(heart_recording);
        // heart_8000 stands for what the recorder would capture from the fixture at its own 8000
        // Hz.
        heart_8000 = resampled(heart.samples, heart.rate, 8000);
    }
    void TearDown() override { fs::remove_all(folder); }

    program_result run(const std::vector<std::string>& arguments) const {
        return run_program(program, arguments, folder);
    }

    // The heart recording as the recorder saves a raw file: its own WAV writer, 8000 Hz float.
    fs::path recorder_wav(const std::string& name, std::span<const float> samples) const {
        // write_temporary_wav picks the file's name itself. Renaming matters because the program
        // reads the organ from recorder-style names. rename replaces any file that already has the
        // target name.
        const fs::path written = recording::write_temporary_wav(folder, samples);
        fs::rename(written, folder / name);
        return folder / name;
    }

    fs::path folder;
    sound heart;
    std::vector<float> heart_8000;
};

TEST_F(AnalyzeProgram, GivesTheSidecarsFiguresForEveryRateFormatAndLayout) {
    // The stereo file's second channel is noise the analysis must not see.
    sound stereo{{}, 2, 8000};
    // The left channel is the heart. The right channel is 0.9 on every seventh sample and −0.1
    // elsewhere.
    for (std::size_t i = 0; i < heart_8000.size(); ++i) {
        stereo.samples.push_back(heart_8000[i]);
        stereo.samples.push_back(i % 7 == 0 ? 0.9f : -0.1f);
    }
    // The three files cover a 24-bit stereo WAV, a 16-bit FLAC at the fixture's own 4000 Hz and a
    // 16-bit WAV at 44100 Hz.
    write_sound(folder / "stereo.wav", stereo, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    write_sound(folder / "native.flac", heart, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_sound(folder / "cd.wav", {resampled(heart.samples, heart.rate, 44100), 1, 44100},
                SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    struct row {
        fs::path file;
        int rate;
    };
    // rate is the file's own rate, which the line must report as sample_rate_hz.
    const row rows[] = {
        {recorder_wav("heart_raw.wav", heart_8000), 8000},
        {folder / "native.flac", 4000},
        {folder / "cd.wav", 44100},
        {folder / "stereo.wav", 8000},
    };
    std::vector<std::string> files;
    for (const row& r : rows) files.push_back(r.file.string());
    // All files go to one run, which must print one line per file in the order the files were
    // given.
    const program_result result = run(files);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.err, "");
    const std::vector<json> lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), std::size(rows));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const row& r = rows[i];
        const std::string what = r.file.filename().string();
        // What the recorder would have captured: the file's first channel, converted to 8000 Hz
        // when it has another rate.
        const sound stored = read_sound(r.file);
        // The file is read back from disk, so the quantised samples the program sees are the ones
        // the expected figures are worked out from.
        const std::vector<float> first = first_channel(stored);
        // The same converter and truncated length as resampled are used, so the captured samples
        // can match the program's to the bit.
        const std::vector<float> captured = r.rate == 8000 ? first : resampled(first, r.rate, 8000);
        const json& line = lines[i];
        EXPECT_EQ(line.at("file"), r.file.string()) << what;
        EXPECT_EQ(line.at("sample_rate_hz"), r.rate) << what;
        // duration_s uses the file's own rate, while analysed_s counts what was analysed at 8000
        // Hz.
        EXPECT_EQ(line.at("duration_s").get<double>(), static_cast<double>(first.size()) / r.rate)
            << what;
        EXPECT_EQ(line.at("analysed_s").get<double>(), static_cast<double>(captured.size()) / 8000)
            << what;
        expect_figures(line, sidecar_figures(captured), what);
        EXPECT_EQ(line.at("murmur"), sidecar_murmur(captured)) << what;
        // These file names say nothing of lungs, so each file is treated as a heart recording and
        // gets no lung object.
        EXPECT_FALSE(line.contains("lung")) << what;
        EXPECT_FALSE(line.at("s1").empty()) << what << ": a clear recording has heart sounds";
    }
}

TEST_F(AnalyzeProgram, AnalysesTheFirst120SecondsOfLongerFiles) {
    // Both files are 130 s long, over the 120-second limit. The FLAC keeps the fixture's 4000 Hz.
    const std::vector<float> long_8000 = repeated(heart_8000, 8000, 130);
    const std::vector<float> long_4000 = repeated(heart.samples, 4000, 130);
    write_sound(folder / "long.flac", {long_4000, 1, 4000}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const fs::path long_wav = recorder_wav("long_raw.wav", long_8000);
    const program_result result = run({long_wav.string(), (folder / "long.flac").string()});
    EXPECT_EQ(result.status, 0) << result.out;
    const std::vector<json> lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 2u);
    // The converter is fed what the first 120 s at 8000 Hz need of the file, its look-ahead too.
    const std::vector<float> stored_4000 = read_sound(folder / "long.flac").samples;
    // 960000 is 120 s × 8000 Hz. input_frames_for gives how many 4000 Hz frames the converter must
    // be fed to produce that many outputs, look-ahead included. Resampling just that prefix, not
    // the whole file, reproduces the samples near the cut exactly.
    const std::size_t needed = audio::input_frames_for(960000, 4000, 8000);
    const std::vector<float> captured[] = {
        {long_8000.begin(), long_8000.begin() + 960000},
        audio::resample_signal(std::span(stored_4000).first(needed), 4000, 8000, 960000)};
    for (std::size_t i = 0; i < 2; ++i) {
        // duration_s reports the whole file, while analysed_s stops at 120.
        EXPECT_EQ(lines[i].at("duration_s").get<double>(), 130.0);
        EXPECT_EQ(lines[i].at("analysed_s").get<double>(), 120.0);
        expect_figures(lines[i], sidecar_figures(captured[i]), lines[i].at("file"));
    }
}

// A file written down a pipe: its writer could not go back to put the length in the header.
// Such a WAV holds sox's placeholder sizes, such a FLAC a length of 0 ("unknown"); each must give
// the same line as the same file with its length.
TEST_F(AnalyzeProgram, FilesWithoutTheirLengthInTheHeaderAreReadToTheirEnd) {
    // Copies a file with the listed byte offsets overwritten, leaving the source untouched.
    const auto patch = [](const fs::path& from, const fs::path& to,
                          std::initializer_list<std::pair<std::size_t, unsigned char>> bytes) {
        std::vector<unsigned char> data = test::file_bytes(from);
        for (const auto& [at, value] : bytes) data.at(at) = value;
        std::ofstream(to, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
    };
    // Both sizes are little-endian, so each value's lowest byte is written at the field's first
    // offset.
    const fs::path wav = recorder_wav("heart_raw.wav", heart_8000);
    // RIFF size 0x7FFFF024 and data size 0x7FFFF000, as sox writes them to a pipe.
    patch(wav, folder / "piped.wav",
          {{4, 0x24},
           {5, 0xF0},
           {6, 0xFF},
           {7, 0x7F},
           {54, 0x00},
           {55, 0xF0},
           {56, 0xFF},
           {57, 0x7F}});
    // STREAMINFO's 36-bit sample count, from the low half of its byte 13 on, set to 0.
    const auto unknown_length = [&](const fs::path& from, const fs::path& to) {
        // STREAMINFO begins after the 4-byte stream marker and a 4-byte block header, so its byte
        // 13 is file byte 21. The high half of that byte belongs to the bits-per-sample field and
        // is kept. File bytes 22 to 25 are STREAMINFO bytes 14 to 17.
        const std::vector<unsigned char> data = test::file_bytes(from);
        patch(from, to,
              {{21, static_cast<unsigned char>(data.at(21) & 0xF0)},
               {22, 0},
               {23, 0},
               {24, 0},
               {25, 0}});
    };
    // An unknown length is tried both under and over the 120-second limit.
    write_sound(folder / "short.flac", heart, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    unknown_length(folder / "short.flac", folder / "short_streamed.flac");
    write_sound(folder / "long.flac", {repeated(heart.samples, 4000, 130), 1, 4000},
                SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    unknown_length(folder / "long.flac", folder / "long_streamed.flac");

    const std::pair<std::string, std::string> pairs[] = {
        {"heart_raw.wav", "piped.wav"},
        {"short.flac", "short_streamed.flac"},
        {"long.flac", "long_streamed.flac"},
    };
    std::vector<std::string> files;
    for (const auto& [known, streamed] : pairs) {
        files.push_back((folder / known).string());
        files.push_back((folder / streamed).string());
    }
    const program_result result = run(files);
    EXPECT_EQ(result.status, 0) << result.out;
    std::vector<json> lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), files.size());
    // Each even index is a file with its length and the next index is its streamed twin. Only
    // "file" may differ, so it is dropped before the whole lines are compared.
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        SCOPED_TRACE(files[i + 1]);
        ASSERT_FALSE(lines[i + 1].contains("error")) << lines[i + 1].dump();
        lines[i].erase("file");
        lines[i + 1].erase("file");
        EXPECT_EQ(lines[i + 1], lines[i]);
    }
    // Index 5 is long_streamed.flac. Its full 130 s shows that it was read to its end despite the
    // zero count.
    EXPECT_EQ(lines[5].at("duration_s").get<double>(), 130.0);
}

TEST_F(AnalyzeProgram, FilesThatCannotBeAnalysedSayWhyAndTheOthersStillAre) {
    const fs::path good = recorder_wav("good_raw.wav", heart_8000);
    // Text with a sound file's extension, to make libsndfile refuse the format.
    std::ofstream(folder / "notes.wav") << "not a sound file\n";
    // Cut short: the recorder's WAV in the middle of its samples and within its header; a FLAC
    // whose frames end early.
    const auto cut = [&](const fs::path& from, const std::string& name, std::uintmax_t bytes) {
        // copy_file fails if the target exists, so each name may be used only once.
        fs::copy_file(from, folder / name);
        fs::resize_file(folder / name, bytes);
    };
    // The cuts fall halfway into the samples and at byte 40, inside the header. The FLAC keeps a
    // third of its bytes.
    cut(good, "half_raw.wav", fs::file_size(good) / 2);
    cut(good, "header_raw.wav", 40);
    write_sound(folder / "whole.flac", heart, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    cut(folder / "whole.flac", "cut.flac", fs::file_size(folder / "whole.flac") / 3);
    // 8000 samples are 1 s at 8000 Hz, under the 2 s that heart sounds need.
    recorder_wav("short_raw.wav", std::span(heart_8000).first(8000));
    recorder_wav("empty_raw.wav", {});
    std::vector<float> with_nan(heart_8000);
    // Sample 12345 at 8000 Hz falls at 1.543125 s, which the message shows as 1.543.
    with_nan[12345] = std::numeric_limits<float>::quiet_NaN();
    recorder_wav("nan_raw.wav", with_nan);
    // A directory whose name looks like a sound file's.
    fs::create_directory(folder / "folder.wav");
    // Too low a rate to hold the sounds, however they were made.
    write_sound(folder / "low.wav", {resampled(heart.samples, heart.rate, 500), 1, 500},
                SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // A pipe nobody writes to: opening it to read would wait for ever.
    ASSERT_EQ(mkfifo((folder / "pipe.wav").c_str(), 0600), 0);

    // The expected message names the full size that the header announces, then the size the cut
    // file actually holds.
    const std::string cut_short = "The file is cut short: its header announces " +
                                  std::to_string(fs::file_size(good)) + " bytes, it holds ";
    struct row {
        std::string file;
        std::string error;  // empty: analysed
    };
    // Errors are compared by prefix, so cut.flac's message is checked only up to "only".
    // missing.wav is never created. good_raw.wav comes both first and last, to show that the files
    // after the errors are still analysed.
    const row rows[] = {
        {"missing.wav", "The file cannot be opened: No such file or directory."},
        {"good_raw.wav", ""},
        {"notes.wav", "libsndfile cannot read it: Format not recognised."},
        {"half_raw.wav", cut_short + std::to_string(fs::file_size(good) / 2) + "."},
        {"header_raw.wav", cut_short + "40."},
        {"cut.flac", "The file is damaged: only "},
        {"short_raw.wav", "A recording of at least 2 seconds is needed to find heart sounds."},
        {"empty_raw.wav", "The file holds no samples."},
        {"nan_raw.wav", "Sample 12345 (at 1.543 s) is not a finite number."},
        {"low.wav",
         "Its sample rate, 500 Hz, is too low to hold heart or lung sounds: at least "
         "1000 Hz is needed."},
        {"folder.wav", "It is a folder, not a file."},
        {"pipe.wav",
         "It is not a regular file (a pipe, socket or device); only regular files are read."},
        {"/dev/null",
         "It is not a regular file (a pipe, socket or device); only regular files are read."},
        {"good_raw.wav", ""},
    };
    std::vector<std::string> files;
    for (const row& r : rows)
        files.push_back(r.file[0] == '/' ? r.file : (folder / r.file).string());
    const program_result result = run(files);
    // Any refused file makes the status 1. stderr stays empty because each reason goes into that
    // file's JSON line.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    const std::vector<json> lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), std::size(rows)) << result.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const json& line = lines[i];
        EXPECT_EQ(line.at("file"), files[i]) << "in the order given";
        if (rows[i].error.empty()) {
            expect_figures(line, sidecar_figures(heart_8000), rows[i].file);
            continue;
        }
        // A refused file's line holds exactly two keys: file and error.
        EXPECT_EQ(line.size(), 2u) << line.dump() << ": the name and the error alone";
        // value falls back to an empty string, so a missing error key fails the comparison instead
        // of throwing.
        const std::string error = line.value("error", "");
        EXPECT_EQ(error.substr(0, rows[i].error.size()), rows[i].error) << rows[i].file;
    }
}

TEST_F(AnalyzeProgram, OptionsHelpVersionAndUsageErrors) {
    const std::string good = recorder_wav("good_raw.wav", heart_8000).string();
    // Every usage error exits with 2, prints its message and this hint on stderr and prints
    // nothing on stdout.
    const std::string try_help = "Try 'auscora-analyze --help' for more information.\n";
    struct row {
        std::vector<std::string> arguments;
        int status;
        std::string out_starts;
        std::string err;
    };
    // --help wins wherever it stands, even after a file or after --patient, which takes no value.
    // "--" ends the options, and a lone "-" is a file name, not standard input.
    const row rows[] = {
        {{"--help"}, 0, "Usage: auscora-analyze [OPTION]... FILE...\n", ""},
        {{good, "--help"}, 0, "Usage: auscora-analyze [OPTION]... FILE...\n", ""},
        {{"--version"}, 0, "auscora-analyze (Auscora) " AUSCORA_VERSION "\n", ""},
        {{"--bogus", good}, 2, "", "auscora-analyze: unrecognized option '--bogus'\n" + try_help},
        {{good, "-x"}, 2, "", "auscora-analyze: invalid option -- 'x'\n" + try_help},
        {{}, 2, "", "auscora-analyze: missing file operand\n" + try_help},
        {{"--"}, 2, "", "auscora-analyze: missing file operand\n" + try_help},
        // After "--" and alone, "-" and "--help" are files.
        {{"--", "--help", good}, 1, R"({"file":"--help","error":"The file cannot be opened)", ""},
        {{"-"}, 1, R"({"file":"-","error":"The file cannot be opened)", ""},
        {{"--organ", "kidney", good},
         2,
         "",
         "auscora-analyze: invalid argument 'kidney' for '--organ'\n"
         "Valid arguments are: 'heart', 'lungs'\n" +
             try_help},
        {{"--organ=", good},
         2,
         "",
         "auscora-analyze: invalid argument '' for '--organ'\n"
         "Valid arguments are: 'heart', 'lungs'\n" +
             try_help},
        {{good, "--organ"},
         2,
         "",
         "auscora-analyze: option '--organ' requires an argument\n" + try_help},
        {{"--organs=lungs", good},
         2,
         "",
         "auscora-analyze: unrecognized option '--organs=lungs'\n" + try_help},
        {{"--patient", "--help"}, 0, "Usage: auscora-analyze [OPTION]... FILE...\n", ""},
        {{"--patient"}, 2, "", "auscora-analyze: missing file operand\n" + try_help},
        // The value of --organ is its next argument, whatever it looks like.
        {{"--organ", "--help", good},
         2,
         "",
         "auscora-analyze: invalid argument '--help' for '--organ'\n"
         "Valid arguments are: 'heart', 'lungs'\n" +
             try_help},
    };
    for (const row& r : rows) {
        std::string call;
        // call labels each failure with the arguments that caused it.
        for (const std::string& a : r.arguments) call += " " + a;
        const program_result result = run(r.arguments);
        EXPECT_EQ(result.status, r.status) << call;
        // Output is compared by its start only. When no start is expected, the output must be
        // empty, which the next check covers.
        EXPECT_EQ(result.out.substr(0, r.out_starts.size()), r.out_starts) << call;
        if (r.out_starts.empty()) {
            EXPECT_EQ(result.out, "") << call;
        }
        EXPECT_EQ(result.err, r.err) << call;
    }
}

// A lung recording: breath noise with crackles in each inspiration, 20 s at 8000 Hz.
std::vector<float> lung_recording() {
    // Clicks are added 0.2 to 1.0 s into each breath period, for every inspiration that ends
    // before 20 s. The doubles become floats on return.
    std::vector<double> x = analysis::synthetic::breath_noise(20, 7);
    for (double t = 0; t + analysis::synthetic::inspiration_s < 20;
         t += analysis::synthetic::breath_period_s) {
        analysis::synthetic::add_clicks(x, t + 0.2, t + 1.0, 60, 300, 0.06,
                                        static_cast<std::uint32_t>(t + 11));
    }
    return {x.begin(), x.end()};
}

TEST_F(AnalyzeProgram, LungRecordingsGiveTheSidecarsLungSoundsAndNoHeartFields) {
    const std::vector<float> lungs = lung_recording();
    // The same lungs are written once with the recorder's 8000 Hz writer and once as a 16-bit WAV
    // at 44100 Hz.
    const fs::path native = recorder_wav("lungs_raw.wav", lungs);
    write_sound(folder / "lungs_cd.wav", {resampled(lungs, 8000, 44100), 1, 44100},
                SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Lung sounds take 1 s, heart sounds 2.
    const fs::path short_file = recorder_wav("short_raw.wav", std::span(lungs).first(12000));
    // 12000 samples are 1.5 s: enough for lung sounds, but not for heart sounds.
    const program_result result = run({"--organ", "lungs", native.string(),
                                       (folder / "lungs_cd.wav").string(), short_file.string()});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.err, "");
    const std::vector<json> lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 3u);
    const std::vector<float> cd = read_sound(folder / "lungs_cd.wav").samples;
    const std::vector<float> captured[] = {
        lungs, resampled(cd, 44100, 8000), {lungs.begin(), lungs.begin() + 12000}};
    // nlohmann::json sorts an object's keys, so the raw text is parsed again as ordered_json to
    // see the order the program printed them in.
    std::istringstream out(result.out);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const json& line = lines[i];
        const std::string what = line.at("file");
        std::string text;
        std::getline(out, text);
        std::vector<std::string> keys;  // in the line's order
        const auto ordered = nlohmann::ordered_json::parse(text);
        for (const auto& [key, value] : ordered.items()) keys.push_back(key);
        // A lung line has no heart fields, and its keys come in this fixed order.
        EXPECT_EQ(keys, (std::vector<std::string>{"file", "duration_s", "sample_rate_hz",
                                                  "analysed_s", "lung"}))
            << line.dump();
        EXPECT_EQ(line.at("lung"), sidecar_lung(captured[i])) << what;
    }
    // The sidecar's object to the byte.
    const std::string first = result.out.substr(0, result.out.find('\n'));
    // dump writes the parsed sidecar object compactly with sorted keys, so the program must print
    // exactly those bytes.
    EXPECT_EQ(object_text(first, "lung"), sidecar_lung(lungs).dump()) << first;

    // As a heart recording the short file is refused.
    const program_result heart_result = run({"--organ=heart", short_file.string()});
    // The same 1.5 s file, analysed as a heart recording, is refused, which makes the status 1.
    EXPECT_EQ(heart_result.status, 1);
    EXPECT_NE(heart_result.out.find("\"error\""), std::string::npos) << heart_result.out;
}

// Without --organ, a recorder's file is what its sidecar says, else what its name says; any
// other file is a heart recording. --organ decides for every file.
TEST_F(AnalyzeProgram, TheOrganIsTheSidecarsThenTheNamesUnlessGiven) {
    // Every row copies this heart file, so the content is the same in each; only the name and the
    // sidecar decide the organ.
    const fs::path heart_file = recorder_wav("heart.wav", heart_8000);
    // A sidecar whose only set field is the organ.
    const auto sidecar_of = [](const std::string& organ) {
        recording::recording_sidecar s;
        s.organ = organ;
        return recording::sidecar_json(s);
    };
    struct row {
        std::string file;
        std::string sidecar_name;  // empty: none
        std::string sidecar;       // its text; "fifo": a pipe, "folder": a folder
        bool lungs;
    };
    const std::string time = "_20250314_093005";
    // B: the sidecar beats the name. C: a filtered file's sidecar drops the suffix, and its Heart
    // wins. D: the extra segment stays in the sidecar's name. E to H: an unreadable sidecar, an
    // unknown organ, a pipe or a folder fall back to the name. I: an unknown organ in the name
    // means heart. plain: not a recorder name, so its sidecar is not used.
    const row rows[] = {
        {"A_Lungs" + time + "_raw.wav", "", "", true},
        {"B_Heart" + time + "_raw.wav", "B_Heart" + time + ".json", sidecar_of("Lungs"), true},
        {"C_Lungs" + time + "_filtered.wav", "C_Lungs" + time + ".json", sidecar_of("Heart"),
         false},
        {"D_Heart" + time + "_12_raw.wav", "D_Heart" + time + "_12.json", sidecar_of("Lungs"),
         true},
        {"E_Lungs" + time + "_raw.wav", "E_Lungs" + time + ".json", "{\"format\": 5", true},
        {"F_Lungs" + time + "_raw.wav", "F_Lungs" + time + ".json", sidecar_of("Kidney"), true},
        {"G_Lungs" + time + "_raw.wav", "G_Lungs" + time + ".json", "fifo", true},
        {"H_Lungs" + time + "_raw.wav", "H_Lungs" + time + ".json", "folder", true},
        {"I_Kidney" + time + "_raw.wav", "", "", false},
        {"plain.wav", "plain.json", sidecar_of("Lungs"), false},
    };
    std::vector<std::string> files;
    for (const row& r : rows) {
        fs::copy_file(heart_file, folder / r.file);
        files.push_back((folder / r.file).string());
        if (r.sidecar == "fifo") {
            // If the program opened this pipe to read, it would block and the run would never end.
            ASSERT_EQ(mkfifo((folder / r.sidecar_name).c_str(), 0600), 0);
        } else if (r.sidecar == "folder") {
            fs::create_directory(folder / r.sidecar_name);
        } else if (!r.sidecar_name.empty()) {
            std::ofstream(folder / r.sidecar_name) << r.sidecar;
        }
    }
    const json heart_murmur = sidecar_murmur(heart_8000);
    const json lung = sidecar_lung(heart_8000);
    // There are three runs: no option, --organ with its value as a separate argument, and
    // --organ=lungs as one argument.
    for (const std::vector<std::string>& option :
         {std::vector<std::string>{}, {"--organ", "heart"}, {"--organ=lungs"}}) {
        std::vector<std::string> arguments = option;
        arguments.insert(arguments.end(), files.begin(), files.end());
        const program_result result = run(arguments);
        EXPECT_EQ(result.status, 0) << result.out;
        const std::vector<json> lines = lines_of(result.out);
        ASSERT_EQ(lines.size(), std::size(rows));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // option.back() is either "heart" or "--organ=lungs", so anything other than "heart"
            // means lungs.
            const bool lungs = option.empty() ? rows[i].lungs : option.back() != "heart";
            const std::string what = rows[i].file + (option.empty() ? "" : " " + option.back());
            EXPECT_EQ(lines[i].contains("lung"), lungs) << what;
            EXPECT_EQ(lines[i].contains("heart_rate_bpm"), !lungs) << what;
            EXPECT_EQ(lines[i].contains("murmur"), !lungs) << what;
            if (lungs) {
                EXPECT_EQ(lines[i].at("lung"), lung) << what;
            } else {
                EXPECT_EQ(lines[i].at("murmur"), heart_murmur) << what;
            }
        }
    }
}

// --patient: one more line, the patient's murmur from the heart recordings that were analysed.
TEST_F(AnalyzeProgram, PatientLineCallsThePatientFromItsHeartRecordings) {
    // The first 10 s of the heart, 80000 samples, as a second site.
    const std::vector<float> second(heart_8000.begin(), heart_8000.begin() + 10 * 8000);
    // Recorder-style names make the organ come from the name: two heart sites and one lung
    // recording.
    const fs::path sites[] = {recorder_wav("A_Heart_20250314_093005_raw.wav", heart_8000),
                              recorder_wav("A_Heart_20250314_093105_raw.wav", second)};
    const fs::path lungs = recorder_wav("A_Lungs_20250314_093205_raw.wav", lung_recording());
    std::vector<analysis::murmur_finding> found;
    // Each site's murmur is worked out the way the recorder's job does it, from its own heart
    // sounds.
    for (const std::vector<float>& samples : {heart_8000, second}) {
        const std::vector<double> capture(samples.begin(), samples.end());
        found.push_back(
            analysis::find_murmur(capture, 8000, analysis::find_heart_sounds(capture, 8000)));
    }
    const struct {
        std::vector<std::string> files;
        std::vector<analysis::murmur_finding> sites;  // the heart recordings among them
        int status;
    } rows[] = {
        {{sites[0].string(), lungs.string(), "missing.wav", sites[1].string()}, found, 1},
        {{sites[1].string()}, {found[1]}, 0},
        {{lungs.string(), "missing.wav"}, {}, 1},
    };
    for (const auto& r : rows) {
        std::vector<std::string> arguments = r.files;
        // --patient is placed after the first file, since options may stand among the files.
        arguments.insert(arguments.begin() + 1, "--patient");
        const program_result result = run(arguments);
        EXPECT_EQ(result.status, r.status) << result.out;
        const std::vector<json> lines = lines_of(result.out);
        ASSERT_EQ(lines.size(), r.files.size() + 1) << result.out;
        const std::string last =
            result.out.substr(result.out.rfind('\n', result.out.size() - 2) + 1);
        const json patient = {
            {"patient", true},
            {"files", r.sites.size()},
            {"murmur", recording::patient_murmur_json(analysis::patient_murmur_call(r.sites))}};
        // Comparing parsed JSON ignores key order, so the next check looks at the raw text:
        // patient, then files, then murmur.
        EXPECT_EQ(lines.back(), patient) << last;
        EXPECT_EQ(last.substr(0, last.find(",\"murmur\"")),
                  "{\"patient\":true,\"files\":" + std::to_string(r.sites.size()))
            << last;
        EXPECT_EQ(object_text(last, "murmur"), lines.back().at("murmur").dump()) << last;
    }
    // Each heart line's murmur is the sidecar's object, to the byte.
    const program_result one = run({sites[0].string()});
    // With only one line, object_text can search the whole output.
    EXPECT_EQ(object_text(one.out, "murmur"), recording::murmur_json(found[0]).dump()) << one.out;
    EXPECT_EQ(lines_of(one.out).size(), 1u) << "no patient line without --patient";
}

TEST_F(AnalyzeProgram, AnyFileNameGivesOneLineOfValidJson) {
    const fs::path good = recorder_wav("good_raw.wav", heart_8000);
    struct row {
        std::string name;
        std::string file_field;  // what "file" holds, less the folder
        bool hex;                // whether the line carries the name's bytes
    };
    // The first two names hold quotes, a backslash, a tab and a newline, which must be escaped to
    // keep one line per file. The third name is not valid UTF-8.
    const row rows[] = {
        {"M\xc3\xbcller \"A\" \\ \t.wav", "M\xc3\xbcller \"A\" \\ \t.wav", false},
        {"two\nlines.wav", "two\nlines.wav", false},
        // Latin-1, not UTF-8: each invalid byte becomes U+FFFD.
        {"M\xfcller\xff.wav", "M\xef\xbf\xbdller\xef\xbf\xbd.wav", true},
    };
    std::vector<std::string> files;
    for (const row& r : rows) {
        fs::copy_file(good, folder / r.name);
        files.push_back((folder / r.name).string());
    }
    const program_result result = run(files);
    EXPECT_EQ(result.status, 0);
    const std::vector<json> lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), std::size(rows)) << "one line per file, whatever its name holds";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const json& line = lines[i];
        // "file" holds the whole path, with the folder and a slash in front of the name.
        EXPECT_EQ(line.at("file"), (folder.string() + "/") + rows[i].file_field);
        expect_figures(line, sidecar_figures(heart_8000), rows[i].file_field);
        EXPECT_EQ(line.contains("file_hex"), rows[i].hex) << rows[i].file_field;
        if (!rows[i].hex) continue;
        std::string bytes;
        const std::string hex = line.at("file_hex");
        // Each pair of hex digits is turned back into one byte. The bytes must equal the full
        // path, folder included.
        for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
        EXPECT_EQ(bytes, files[i]) << "the name's bytes, to find the file by";
    }
}

}  // namespace
}  // namespace auscora::test
