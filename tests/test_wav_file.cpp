// The recording files: the exact header, values stored as they are, independent readers, and the
// rules that keep a file under its final name complete and never replace a recording.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "recording/wav_file.hpp"
#include "support/sim_audio.hpp"

namespace auscora::recording {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t u32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t u16(const std::vector<unsigned char>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

std::string command_output(const std::string& command) {
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

class WavFile : public ::testing::Test {
protected:
    void SetUp() override { dir = test::make_temp_dir("wav"); }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(WavFile, ExactLayoutForEveryRecordingLength) {
    struct row {
        int seconds;
        std::uint32_t frames;
        std::uintmax_t file_size;
    };
    for (const row r :
         {row{10, 80000, 320058}, row{20, 160000, 640058}, row{60, 480000, 1920058}}) {
        SCOPED_TRACE(std::to_string(r.seconds) + " s");
        std::vector<float> raw(r.frames);
        for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<float>(i % 1000) / 999.0f;
        const std::vector<double> filtered(raw.begin(), raw.end());
        const saved_pair names =
            save_pair(dir, "P_Heart_" + std::to_string(r.seconds), raw, filtered);

        for (const std::string& name : {names.raw_name, names.filtered_name}) {
            const auto b = file_bytes(dir / name);
            ASSERT_EQ(b.size(), r.file_size) << name;
            EXPECT_EQ(std::memcmp(&b[0], "RIFF", 4), 0);
            EXPECT_EQ(u32(b, 4), 50 + 4 * r.frames);
            EXPECT_EQ(std::memcmp(&b[8], "WAVEfmt ", 8), 0);
            EXPECT_EQ(u32(b, 16), 18u);
            EXPECT_EQ(u16(b, 20), 3u);
            EXPECT_EQ(u16(b, 22), 1u);
            EXPECT_EQ(u32(b, 24), 8000u);
            EXPECT_EQ(u32(b, 28), 32000u);
            EXPECT_EQ(u16(b, 32), 4u);
            EXPECT_EQ(u16(b, 34), 32u);
            EXPECT_EQ(u16(b, 36), 0u);
            EXPECT_EQ(std::memcmp(&b[38], "fact", 4), 0);
            EXPECT_EQ(u32(b, 42), 4u);
            EXPECT_EQ(u32(b, 46), r.frames);
            EXPECT_EQ(std::memcmp(&b[50], "data", 4), 0);
            EXPECT_EQ(u32(b, 54), 4 * r.frames);
            EXPECT_EQ(std::memcmp(&b[58], raw.data(), 4 * r.frames), 0) << name;
        }
    }
}

TEST_F(WavFile, IndependentReadersSeeTheValuesUnscaled) {
    const std::vector<float> raw = {0.0f, 0.5f, -1.0f, 1.0f, 1.75f, -3.25f, 1e-7f, 123.0f};
    const std::vector<double> filtered = {1.0000001, -1.02, 0.1, 0, 0, 0, 0, 2.5};
    const saved_pair names = save_pair(dir, "Zoë 李_Lungs_20250314_093005", raw, filtered);
    EXPECT_EQ(names.raw_name, "Zoë 李_Lungs_20250314_093005_raw.wav");
    EXPECT_EQ(names.filtered_name, "Zoë 李_Lungs_20250314_093005_filtered.wav");

    struct expectation {
        std::string name;
        std::vector<float> values;
    };
    std::vector<float> filtered_as_float(filtered.begin(), filtered.end());
    for (const expectation& e :
         {expectation{names.raw_name, raw}, expectation{names.filtered_name, filtered_as_float}}) {
        SF_INFO info{};
        SNDFILE* f = sf_open((dir / e.name).c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << e.name << ": " << sf_strerror(nullptr);
        EXPECT_EQ(info.samplerate, 8000);
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.frames, static_cast<sf_count_t>(e.values.size()));
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
        std::vector<float> read(e.values.size());
        EXPECT_EQ(sf_readf_float(f, read.data(), info.frames), info.frames);
        sf_close(f);
        for (std::size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i], e.values[i]) << e.name << " sample " << i;
        }
    }

    const std::string sox =
        command_output("sox --i '" + (dir / names.raw_name).string() + "' 2>&1");
    EXPECT_NE(sox.find("Channels       : 1"), std::string::npos) << sox;
    EXPECT_NE(sox.find("Sample Rate    : 8000"), std::string::npos) << sox;
    EXPECT_NE(sox.find("32-bit Floating Point PCM"), std::string::npos) << sox;
    EXPECT_NE(sox.find("8 samples"), std::string::npos) << sox;
}

TEST_F(WavFile, NeverReplacesARecording) {
    const std::vector<float> raw(16, 0.25f);
    const std::vector<double> filtered(16, 0.5);
    // Someone else's file that happens to carry the second pair's filtered name.
    { std::ofstream(dir / "A_Heart_T_2_filtered.wav") << "not ours"; }

    std::vector<std::string> raw_names;
    for (int i = 0; i < 3; ++i)
        raw_names.push_back(save_pair(dir, "A_Heart_T", raw, filtered).raw_name);
    EXPECT_EQ(raw_names, (std::vector<std::string>{"A_Heart_T_raw.wav", "A_Heart_T_3_raw.wav",
                                                   "A_Heart_T_4_raw.wav"}));
    EXPECT_EQ(files_in(dir),
              (std::vector<fs::path>{"A_Heart_T_2_filtered.wav", "A_Heart_T_3_filtered.wav",
                                     "A_Heart_T_3_raw.wav", "A_Heart_T_4_filtered.wav",
                                     "A_Heart_T_4_raw.wav", "A_Heart_T_filtered.wav",
                                     "A_Heart_T_raw.wav"}));
    std::ifstream stranger(dir / "A_Heart_T_2_filtered.wav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stranger), {}), "not ours");
}

TEST_F(WavFile, MoveNoReplace) {
    { std::ofstream(dir / "a") << "a"; }
    { std::ofstream(dir / "b") << "b"; }
    EXPECT_FALSE(move_no_replace(dir / "a", dir / "b"));
    EXPECT_TRUE(fs::exists(dir / "a"));
    EXPECT_TRUE(move_no_replace(dir / "a", dir / "c"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(file_bytes(dir / "b"), std::vector<unsigned char>{'b'});
    EXPECT_THROW(move_no_replace(dir / "missing", dir / "d"), std::runtime_error);
}

// A write that fails part-way (here: the file size limit, as on a full disk) leaves nothing under
// a final name and no temporary file; when only the filtered file fails, the raw one is kept.
TEST_F(WavFile, FailedWritesLeaveNoPartialFile) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto limit_file_size = [&](rlim_t bytes) {
        rlimit r = saved;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    };

    const std::vector<float> raw(80000, 0.1f);
    const std::vector<double> filtered(80000, 0.2);
    limit_file_size(100000);
    EXPECT_THROW(save_pair(dir, "Big_Heart_T", raw, filtered), std::runtime_error);
    EXPECT_TRUE(files_in(dir).empty());

    // The raw file fits, the filtered file does not.
    const std::vector<double> long_filtered(200000, 0.2);
    limit_file_size(400000);
    try {
        save_pair(dir, "Half_Heart_T", raw, long_filtered);
        ADD_FAILURE() << "the filtered write should fail";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("kept as Half_Heart_T_raw.wav"), std::string::npos)
            << e.what();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(files_in(dir), std::vector<fs::path>{"Half_Heart_T_raw.wav"});
    EXPECT_EQ(fs::file_size(dir / "Half_Heart_T_raw.wav"), 320058u);
}

TEST_F(WavFile, FolderChecks) {
    EXPECT_NO_THROW(check_folder_writable(dir));
    EXPECT_NO_THROW(check_folder_writable(""));
    EXPECT_TRUE(files_in(dir).empty()) << "the probe file must be removed";
    { std::ofstream(dir / "plain-file") << "x"; }
    struct row {
        fs::path folder;
        const char* message;
    };
    for (const row& r : {row{dir / "missing", "No such file or directory"},
                         row{dir / "plain-file", "Not a directory"}}) {
        try {
            check_folder_writable(r.folder);
            ADD_FAILURE() << r.folder;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(r.folder.string()), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace auscora::recording
