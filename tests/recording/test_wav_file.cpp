// The recording files: the exact header, values stored as they are, independent readers, and the
// rules that keep a file under its final name complete, never replace a recording and never
// delete a complete one. The tests that need POSIX (resource limits, other processes, drives
// mounted for the test) are left out of the Windows build (scripts/test-windows).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>

#include "recording/atomic_files.hpp"
#include "recording/naming.hpp"
#include "recording/pair_saver.hpp"
#include "recording/recovery.hpp"
#include "recording/wav_file.hpp"
#include "support/read_back.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace auscora::recording {
namespace {

namespace fs = std::filesystem;
using test::file_bytes;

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

// A fresh empty folder under the system's temporary folder.
fs::path make_temp_dir(const std::string& tag) {
    std::random_device random;
    for (;;) {
        const fs::path dir =
            fs::temp_directory_path() /
            ("auscora-" + tag + "-" + std::to_string(random()) + std::to_string(random()));
        if (fs::create_directory(dir)) return dir;
    }
}

#ifndef _WIN32
std::string command_output(const std::string& command) {
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

int run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An exFAT drive (as on memory sticks) in an image file, mounted through FUSE: it refuses
// " * : < > ? | in names and has neither hard links nor a no-replace rename. Needs root, a loop
// device and /dev/fuse; `mounted` says whether it worked, `why` why not.
struct exfat_drive {
    fs::path folder;  // the image and the mount point
    fs::path root;    // the drive's top folder
    std::string loop;
    bool mounted = false;
    std::string why;

    exfat_drive() {
        folder = make_temp_dir("exfat");
        root = folder / "stick";
        fs::create_directory(root);
        const fs::path image = folder / "stick.img";
        if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
            why = "needs root and /dev/fuse";
            return;
        }
        if (run("truncate -s 8M '" + image.string() + "'") != 0 ||
            run("mkfs.exfat '" + image.string() + "'") != 0) {
            why = "mkfs.exfat failed (exfatprogs, see scripts/setup)";
            return;
        }
        loop = command_output("losetup -f --show '" + image.string() + "' 2>/dev/null");
        while (!loop.empty() && (loop.back() == '\n' || loop.back() == ' ')) loop.pop_back();
        if (loop.empty()) {
            why = "no loop device";
            return;
        }
        mounted = run("mount.exfat-fuse '" + loop + "' '" + root.string() + "'") == 0;
        if (!mounted) why = "mount.exfat-fuse failed (exfat-fuse, see scripts/setup)";
    }
    ~exfat_drive() {
        if (mounted) run("umount '" + root.string() + "'");
        if (!loop.empty()) run("losetup -d '" + loop + "'");
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

#endif

class WavFile : public ::testing::Test {
protected:
    void SetUp() override { dir = make_temp_dir("wav"); }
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

#ifndef _WIN32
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

#endif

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

#ifndef _WIN32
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
    } catch (const recording_kept_error& e) {
        EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("kept as Half_Heart_T_raw.wav"), std::string::npos)
            << e.what();
        EXPECT_EQ(e.kept.raw_name, "Half_Heart_T_raw.wav");
        EXPECT_EQ(e.kept.filtered_name, "");
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(files_in(dir), std::vector<fs::path>{"Half_Heart_T_raw.wav"});
    EXPECT_EQ(fs::file_size(dir / "Half_Heart_T_raw.wav"), 320058u);
}

#endif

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
#ifndef _WIN32  // the system's own words differ there
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
#endif
            EXPECT_NE(std::string(e.what()).find(path_text(r.folder)), std::string::npos)
                << e.what();
        }
    }
}

#ifndef _WIN32
// The probe's own failure, after the folder has passed its checks: here no file descriptor is
// left for it.
TEST_F(WavFile, FolderProbeThatCannotOpenAFileFails) {
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
    // The exception is looked at only once the descriptors are back: the sanitizers' checks of
    // a member call need a descriptor of their own.
    std::exception_ptr failure;
    try {
        check_folder_writable(dir, "P_Heart_20250314_093005");
    } catch (...) {
        failure = std::current_exception();
    }
    for (int fd : taken) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    std::optional<std::string> message;
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    ASSERT_TRUE(message) << "the probe should fail";
    EXPECT_NE(message->find("Too many open files"), std::string::npos) << *message;
    EXPECT_NE(message->find(dir.string()), std::string::npos) << *message;
    EXPECT_TRUE(files_in(dir).empty());
}

#endif

// The longest name the form accepts, whose pair name is taken, still fits with its number; a base
// longer than that (the old limit) gets a number that does not fit, and the recording is kept
// under the short fallback name, never deleted.
TEST_F(WavFile, LongNamesWhosePairNameIsTaken) {
    std::tm t{};
    t.tm_year = 125, t.tm_mon = 2, t.tm_mday = 14, t.tm_hour = 9, t.tm_min = 30, t.tm_sec = 5;
    const std::vector<float> raw(80000, 0.1f);
    const std::vector<double> filtered(80000, 0.2);

    const std::string longest_base = make_base(std::string(214, 'a'), "Heart", t);
    { std::ofstream(dir / (longest_base + "_raw.wav")) << "someone's"; }
    const saved_pair second = save_pair(dir, longest_base, raw, filtered);
    EXPECT_EQ(second.base, longest_base + "_2");
    EXPECT_EQ(second.filtered_name, longest_base + "_2_filtered.wav");
    EXPECT_EQ(fs::file_size(dir / second.raw_name), 320058u);
    EXPECT_EQ(fs::file_size(dir / second.filtered_name), 320058u);

    const std::string too_long = make_base(std::string(220, 'b'), "Heart", t);
    { std::ofstream(dir / (too_long + "_filtered.wav")) << "someone's"; }
    try {
        save_pair(dir, too_long, raw, filtered);
        ADD_FAILURE() << "the numbered name cannot fit";
    } catch (const recording_kept_error& e) {
        EXPECT_EQ(e.kept.raw_name, "recording_20250314_093005_raw.wav");
        EXPECT_EQ(e.kept.filtered_name, "recording_20250314_093005_filtered.wav");
        EXPECT_EQ(e.kept.base, "recording_20250314_093005");
#ifndef _WIN32
        EXPECT_NE(std::string(e.what()).find("File name too long"), std::string::npos) << e.what();
#endif
        EXPECT_NE(std::string(e.what()).find("The recording was kept as:\n" + e.kept.raw_name +
                                             "\n" + e.kept.filtered_name),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(fs::file_size(dir / "recording_20250314_093005_raw.wav"), 320058u);
    EXPECT_EQ(fs::file_size(dir / "recording_20250314_093005_filtered.wav"), 320058u);
    EXPECT_EQ(files_in(dir).size(), 6u) << "two of someone's, two pairs, no temporary file";
}

// On a drive that refuses " * : < > ? | in names: such a name is found out before a recording is
// made, and a recording saved under it anyway is kept under the safe fallback name.
void expect_refused_names_handled(const fs::path& folder) {
    const std::vector<float> raw(8000, 0.25f);
    const std::vector<double> filtered(8000, 0.5);
    try {
        check_folder_writable(folder, "O:Brien?_Heart_20250314_093005");
        ADD_FAILURE() << "the drive refuses ':' and '?'";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("does not accept the file name"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(": ?."), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(check_folder_writable(folder, "Zoë 李_Heart_20250314_093005"));
    EXPECT_TRUE(files_in(folder).empty());

    try {
        save_pair(folder, "O:Brien?_Heart_20250314_093005", raw, filtered);
        ADD_FAILURE() << "the drive refuses the name";
    } catch (const recording_kept_error& e) {
        EXPECT_EQ(e.kept.raw_name, "O_Brien__Heart_20250314_093005_raw.wav") << e.what();
        EXPECT_EQ(e.kept.filtered_name, "O_Brien__Heart_20250314_093005_filtered.wav");
    }
    EXPECT_EQ(fs::file_size(folder / "O_Brien__Heart_20250314_093005_filtered.wav"), 32058u);
    EXPECT_EQ(files_in(folder).size(), 2u) << "nothing else left behind";
}

#ifdef _WIN32
TEST_F(WavFile, WindowsRefusesCharacters) {
    expect_refused_names_handled(dir);
}
#else
TEST_F(WavFile, ExfatDriveRefusedCharactersAndClaimWithoutLinks) {
    exfat_drive stick;
    if (!stick.mounted) GTEST_SKIP() << "no exFAT drive: " << stick.why;
    const fs::path folder = stick.root;
    expect_refused_names_handled(folder);
    fs::remove(folder / "O_Brien__Heart_20250314_093005_raw.wav");
    fs::remove(folder / "O_Brien__Heart_20250314_093005_filtered.wav");

    // Claims work without hard links or a no-replace rename, and still never replace a file.
    const std::vector<float> raw(8000, 0.25f);
    const std::vector<double> filtered(8000, 0.5);
    EXPECT_EQ(save_pair(folder, "A_Heart_T", raw, filtered).base, "A_Heart_T");
    EXPECT_EQ(save_pair(folder, "A_Heart_T", raw, filtered).base, "A_Heart_T_2");
    { std::ofstream(folder / "B_Heart_T_filtered.wav") << "not ours"; }
    EXPECT_EQ(save_pair(folder, "B_Heart_T", raw, filtered).base, "B_Heart_T_2");
    std::ifstream stranger(folder / "B_Heart_T_filtered.wav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stranger), {}), "not ours");
    for (const fs::path& name : files_in(folder))
        EXPECT_FALSE(name.string().starts_with(".")) << name << " left behind";
}

// A small ext4 drive in an image file, mounted through a loop device, whose folder "d" has
// `fillers` entries of 240-byte names in its only directory block, and which is then filled up
// but for `free_blocks` 1 KB blocks. Needs root and a loop device.
struct full_ext4_drive {
    fs::path folder;
    fs::path root;
    bool mounted = false;
    std::string why;

    full_ext4_drive(int fillers, long free_blocks) {
        folder = make_temp_dir("ext4");
        root = folder / "disk";
        fs::create_directory(root);
        const fs::path image = folder / "disk.img";
        if (geteuid() != 0) {
            why = "needs root";
            return;
        }
        // No journal and no hashed directories: every name goes into one plain directory block.
        if (run("truncate -s 2M '" + image.string() + "'") != 0 ||
            run("mkfs.ext4 -q -F -b 1024 -m 0 -N 32 -O ^has_journal,^dir_index,^resize_inode '" +
                image.string() + "'") != 0) {
            why = "mkfs.ext4 failed";
            return;
        }
        mounted = run("mount -o loop '" + image.string() + "' '" + root.string() + "'") == 0;
        if (!mounted) {
            why = "cannot mount a loop device";
            return;
        }
        // ext4 holds back a few blocks for its own use; here the test wants every one.
        const std::string device = command_output("findmnt -n -o SOURCE '" + root.string() + "'");
        const std::string name = fs::path(device.substr(0, device.find('\n'))).filename();
        std::ofstream(fs::path("/sys/fs/ext4") / name / "reserved_clusters") << 0;
        fs::create_directory(root / "d");
        for (int i = 0; i < fillers; ++i)
            std::ofstream(root / "d" / (std::to_string(i) + std::string(239, 'x')));
        struct statvfs space {};
        statvfs(root.c_str(), &space);
        const long fill = static_cast<long>(space.f_bfree) - free_blocks;
        if (run("fallocate -l " + std::to_string(fill * 1024) + " '" + (root / "filler").string() +
                "'") != 0)
            why = "fallocate failed";
    }
    ~full_ext4_drive() {
        if (mounted) run("umount '" + root.string() + "'");
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// The disk is full when the names are claimed: the two temporary files took the last blocks,
// and the long names no longer fit in the directory's block. The recording is kept under the
// short fallback name, or, when not even that fits, in its temporary files; never deleted.
TEST_F(WavFile, FullDiskAtClaimTimeKeepsTheRecording) {
    // Three fillers leave the directory block room for the three temporary names (the two files
    // and the claim note) and the short fallback pair; one more 48-byte name leaves room for the
    // temporary names only (here from 32 to 64 bytes do: a temporary name's length varies with the
    // process id). The files then fill the drive: two 1 s recordings of 32 blocks each and the
    // note's block.
    for (const bool fallback_fits : {true, false}) {
        SCOPED_TRACE(fallback_fits ? "short fallback fits" : "nothing fits");
        full_ext4_drive disk(3, 65);
        if (!disk.mounted) GTEST_SKIP() << "no ext4 drive: " << disk.why;
        ASSERT_TRUE(disk.why.empty()) << disk.why;
        if (!fallback_fits) std::ofstream(disk.root / "d" / std::string(48, 'y'));
        const std::vector<float> raw(8000, 0.1f);
        const std::vector<double> filtered(8000, 0.2);
        const std::string base = std::string(150, 'n') + "_Heart_20250314_093005";
        try {
            save_pair(disk.root / "d", base, raw, filtered);
            ADD_FAILURE() << "the disk is full";
        } catch (const recording_kept_error& e) {
            EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos)
                << e.what();
            // Under hidden names the note stays, for a later recovery to give them their names.
            const std::string names = e.kept.raw_name + "\n" + e.kept.filtered_name;
            EXPECT_NE(std::string(e.what()).find(fallback_fits ? "kept as:\n" + names
                                                               : "gives their names:\n" + names),
                      std::string::npos)
                << e.what();
            if (fallback_fits) {
                EXPECT_EQ(e.kept.base, "recording_20250314_093005");
            } else {
                EXPECT_EQ(e.kept.base, "");
                EXPECT_TRUE(e.kept.raw_name.starts_with(".auscora-")) << e.kept.raw_name;
                EXPECT_TRUE(e.kept.filtered_name.starts_with(".auscora-")) << e.kept.filtered_name;
                // Complete, so never taken for abandoned; and the note stays beside them.
                EXPECT_EQ(remove_abandoned_temporaries(disk.root / "d"), 0);
                int notes = 0;
                for (const auto& entry : fs::directory_iterator(disk.root / "d"))
                    notes += is_claim_note(entry.path()) ? 1 : 0;
                EXPECT_EQ(notes, 1);
            }
            const fs::path d = disk.root / "d";
            ASSERT_EQ(fs::file_size(d / e.kept.raw_name), 32058u);
            ASSERT_EQ(fs::file_size(d / e.kept.filtered_name), 32058u);
            const auto raw_bytes = file_bytes(d / e.kept.raw_name);
            EXPECT_EQ(std::memcmp(&raw_bytes[58], raw.data(), 4 * raw.size()), 0);
        }
    }
}

#endif

// Clean-up trusts neither a computer's name nor a process id (two computers of the same name
// may share a folder): a temporary file goes only when nobody holds its lock and it was last
// written more than abandoned_after ago, and never when it is a complete recording or a claim
// note (those are for recovery).
TEST_F(WavFile, AbandonedTemporaryFilesAreRemovedOnlyWhenUnlockedAndOld) {
    const std::vector<float> samples(8000, 0.1f);
    auto half_written = [&] {
        const fs::path path = write_temporary_wav(dir, samples);
        fs::resize_file(path, 1000);
        return path;
    };
    auto age = [](const fs::path& path) {
        fs::last_write_time(
            path, fs::file_time_type::clock::now() - abandoned_after - std::chrono::minutes(1));
    };
    // A lock held through another open file of this process, as another job's writer holds it.
    const fs::path locked = half_written();
    std::FILE* writer = std::fopen(locked.string().c_str(), "r+b");
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(lock_while_open(writer));
    claim_note note = write_claim_note(dir, "P_Heart_T", write_temporary_wav(dir, samples),
                                       write_temporary_wav(dir, samples));
    const fs::path note_path = note.path;
    finish_claim_note(note, true);

    struct row {
        const char* what;
        fs::path path;
        bool old;
        bool kept;
    };
    std::vector<row> rows = {
        {"half-written, unlocked, old", half_written(), true, false},
        {"half-written, unlocked, young", half_written(), false, true},
        {"half-written, locked, old", locked, true, true},
        {"complete, old", write_temporary_wav(dir, samples), true, true},
        {"claim note, old", note_path, true, true},
    };
    int locked_files = 1;
#ifndef _WIN32
    // A lock held by another process, until this one closes `stop` (or ends).
    const fs::path other_process = half_written();
    int ready[2], stop[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(stop), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        close(stop[1]);
        std::FILE* file = std::fopen(other_process.c_str(), "r+b");
        const char ok = file && lock_while_open(file) ? 1 : 0;
        char end = 0;
        if (write(ready[1], &ok, 1) == 1) (void)!read(stop[0], &end, 1);
        _exit(0);
    }
    ASSERT_GT(holder, 0);
    close(stop[0]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    rows.push_back({"half-written, locked by another process, old", other_process, true, true});
    ++locked_files;
#endif
    const std::vector<std::string> foreign = {".auscora-notes.txt", "take.part",
                                              "Patient_Heart_20250314_093005_raw.wav"};
    for (const std::string& name : foreign) {
        std::ofstream(dir / name) << "x";
        rows.push_back({"not a temporary file", dir / name, true, true});
    }
    for (const row& r : rows)
        if (r.old) age(r.path);

    EXPECT_EQ(remove_abandoned_temporaries(dir), 1);
    for (const row& r : rows) EXPECT_EQ(fs::exists(r.path), r.kept) << r.what;
    std::fclose(writer);
#ifndef _WIN32
    close(stop[1]);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
#endif
    // With their writers gone, the old half-written files go too.
    EXPECT_EQ(remove_abandoned_temporaries(dir), locked_files);
    EXPECT_FALSE(fs::exists(locked));
}

TEST_F(WavFile, NewTextFileNeverReplacesOne) {
    EXPECT_TRUE(write_new_text_file(dir, "A_Heart_T.json", "{\"a\": 1}\n"));
    EXPECT_FALSE(write_new_text_file(dir, "A_Heart_T.json", "{\"b\": 2}\n"));
    EXPECT_EQ(files_in(dir), std::vector<fs::path>{"A_Heart_T.json"});
    std::ifstream in(dir / "A_Heart_T.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"a\": 1}\n");
    EXPECT_THROW(write_new_text_file(dir / "missing", "x.json", "{}"), std::runtime_error);
}

}  // namespace
}  // namespace auscora::recording
