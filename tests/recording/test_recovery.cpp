// Pairs stranded in their temporary files by a program that ended before their claim (or during
// it) get their names back, by the rules of a pair being saved; nothing complete is replaced or
// removed, and a pair whose writer is still at work is left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>

#include "recording/atomic_files.hpp"
#include "recording/naming.hpp"
#include "recording/recovery.hpp"
#include "recording/wav_file.hpp"
#include "support/read_back.hpp"

namespace auscora::recording {
namespace {

namespace fs = std::filesystem;
using test::file_bytes;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(path_text(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

void make_old(const fs::path& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(5));
}

// A pair left as an ended program leaves it: both files complete in their temporary files, and
// the claim note beside them.
struct stranded_pair {
    fs::path raw;
    fs::path filtered;
    fs::path note;
    std::vector<unsigned char> raw_bytes;
    std::vector<unsigned char> filtered_bytes;
};

constexpr const char* base = "Crash_Heart_20250314_093005";

stranded_pair strand(const fs::path& folder) {
    stranded_pair pair;
    pair.raw = write_temporary_wav(folder, std::vector<float>(8000, 0.25f));
    pair.filtered = write_temporary_wav(folder, std::vector<double>(8000, -0.5));
    pair.raw_bytes = file_bytes(pair.raw);
    pair.filtered_bytes = file_bytes(pair.filtered);
    claim_note note = write_claim_note(folder, base, pair.raw, pair.filtered);
    pair.note = note.path;
    finish_claim_note(note, true);
    return pair;
}

fs::path in(const fs::path& folder, const std::string& name) {
    return folder / utf8_path(name);
}

class Recovery : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        do {
            dir = fs::temp_directory_path() / ("auscora-recovery-" + std::to_string(random()));
        } while (!fs::create_directory(dir));
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Each state a crash can leave, set up from a stranded pair: the base the pair gets, and what the
// folder holds afterwards besides the recovered pair.
TEST_F(Recovery, StrandedPairsTakeTheirNamesByTheUsualRules) {
    const std::string raw = raw_file_name(base), filtered = filtered_file_name(base);
    const std::string raw_2 = raw_file_name(std::string(base) + "_2");
    struct row {
        const char* what;
        std::function<void(const fs::path&, const stranded_pair&)> crash;
        std::string recovered_base;
        std::vector<std::string> others;  // what else the folder holds, sorted
    };
    const row rows[] = {
        {"cut before the claim", [](const fs::path&, const stranded_pair&) {}, base, {}},
        {"its name taken meanwhile",
         [&](const fs::path& d, const stranded_pair&) { std::ofstream(in(d, filtered)) << "x"; },
         std::string(base) + "_2",
         {filtered}},
        {"an old empty placeholder under the raw name (claim without hard links)",
         [&](const fs::path& d, const stranded_pair&) {
             std::ofstream{in(d, raw)};
             make_old(in(d, raw));
         },
         base,
         {}},
        {"the raw file moved, an old placeholder under the filtered name",
         [&](const fs::path& d, const stranded_pair& p) {
             fs::rename(p.raw, in(d, raw));
             std::ofstream{in(d, filtered)};
             make_old(in(d, filtered));
         },
         base,
         {}},
        {"the raw file linked to its name, its temporary name not yet removed",
         [&](const fs::path& d, const stranded_pair& p) {
             fs::create_hard_link(p.raw, in(d, raw));
         },
         base,
         {}},
        {"a young empty file under the name: someone's claim under way",
         [&](const fs::path& d, const stranded_pair&) { std::ofstream{in(d, raw)}; },
         std::string(base) + "_2",
         {raw}},
        {"both numbers taken but the third",
         [&](const fs::path& d, const stranded_pair&) {
             std::ofstream(in(d, raw)) << "x";
             std::ofstream(in(d, raw_2)) << "x";
         },
         std::string(base) + "_3",
         {raw_2, raw}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path folder = dir / std::to_string(&r - rows);
        fs::create_directory(folder);
        const stranded_pair pair = strand(folder);
        r.crash(folder, pair);

        const std::vector<saved_pair> recovered = recover_stranded_recordings(folder);
        ASSERT_EQ(recovered.size(), 1u);
        EXPECT_EQ(recovered[0].base, r.recovered_base);
        EXPECT_EQ(recovered[0].raw_name, raw_file_name(r.recovered_base));
        EXPECT_EQ(recovered[0].filtered_name, filtered_file_name(r.recovered_base));
        EXPECT_EQ(file_bytes(in(folder, recovered[0].raw_name)), pair.raw_bytes);
        EXPECT_EQ(file_bytes(in(folder, recovered[0].filtered_name)), pair.filtered_bytes);
        std::vector<std::string> expected = r.others;
        expected.push_back(recovered[0].raw_name);
        expected.push_back(recovered[0].filtered_name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(folder), expected) << "the note and the temporary files are gone";
        EXPECT_TRUE(recover_stranded_recordings(folder).empty()) << "recovered once";
    }
}

// The note goes down once the raw file is complete, before the filtered one is written: a program
// that ended meanwhile leaves the filtered file missing or cut short, and the raw recording is
// named alone (what is left of the filtered file is the clean-up's).
TEST_F(Recovery, ARawFileWhoseFilteredFileWasNotFinishedIsNamedAlone) {
    const std::string raw = raw_file_name(base);
    struct row {
        const char* what;
        std::function<void(const fs::path&, const stranded_pair&)> crash;
        std::string recovered_base;
        bool filtered_left;  // the cut-short filtered file is still there
    };
    const row rows[] = {
        {"ended before the filtered file was begun",
         [](const fs::path&, const stranded_pair& p) { fs::remove(p.filtered); }, base, false},
        {"ended while the filtered file was written",
         [](const fs::path&, const stranded_pair& p) { fs::resize_file(p.filtered, 1000); }, base,
         true},
        {"the raw name taken meanwhile",
         [&](const fs::path& d, const stranded_pair& p) {
             fs::remove(p.filtered);
             std::ofstream(in(d, raw)) << "x";
         },
         std::string(base) + "_2", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path folder = dir / ("alone" + std::to_string(&r - rows));
        fs::create_directory(folder);
        const stranded_pair pair = strand(folder);
        r.crash(folder, pair);
        // Just now, it may be a save under way on a drive whose locks do not work.
        const std::vector<std::string> before = names_in(folder);
        EXPECT_TRUE(recover_stranded_recordings(folder).empty());
        EXPECT_EQ(names_in(folder), before);
        make_old(pair.note);
        if (fs::exists(pair.filtered)) make_old(pair.filtered);

        const std::vector<saved_pair> recovered = recover_stranded_recordings(folder);
        ASSERT_EQ(recovered.size(), 1u);
        EXPECT_EQ(recovered[0].base, r.recovered_base);
        EXPECT_EQ(recovered[0].raw_name, raw_file_name(r.recovered_base));
        EXPECT_EQ(recovered[0].filtered_name, "");
        EXPECT_EQ(file_bytes(in(folder, recovered[0].raw_name)), pair.raw_bytes);
        EXPECT_FALSE(fs::exists(pair.note));
        EXPECT_FALSE(fs::exists(pair.raw));
        EXPECT_EQ(fs::exists(pair.filtered), r.filtered_left);
        EXPECT_TRUE(recover_stranded_recordings(folder).empty()) << "recovered once";
    }
}

// What recovery must leave as it is: a pair whose writer holds its note, a pair with a file cut
// short, a note without its files; and files that merely look like a note's.
TEST_F(Recovery, LeavesWhatItCannotVouchFor) {
    {  // the writer is at work on the claim
        const fs::path folder = dir / "held";
        fs::create_directory(folder);
        const fs::path raw = write_temporary_wav(folder, std::vector<float>(800, 0.25f));
        const fs::path filtered = write_temporary_wav(folder, std::vector<float>(800, 0.5f));
        claim_note note = write_claim_note(folder, base, raw, filtered);
        const std::vector<std::string> before = names_in(folder);
        EXPECT_TRUE(recover_stranded_recordings(folder).empty());
        EXPECT_EQ(names_in(folder), before);
        finish_claim_note(note, true);
        EXPECT_EQ(recover_stranded_recordings(folder).size(), 1u) << "once its writer is gone";
    }
    {  // the raw file cut short: never named, never removed
        const fs::path folder = dir / "cut";
        fs::create_directory(folder);
        const stranded_pair pair = strand(folder);
        fs::resize_file(pair.raw, 1000);
        const std::vector<std::string> before = names_in(folder);
        EXPECT_TRUE(recover_stranded_recordings(folder).empty());
        EXPECT_EQ(names_in(folder), before);
    }
    {  // the claim had ended but for removing its note
        const fs::path folder = dir / "done";
        fs::create_directory(folder);
        const stranded_pair pair = strand(folder);
        fs::rename(pair.raw, in(folder, raw_file_name(base)));
        fs::rename(pair.filtered, in(folder, filtered_file_name(base)));
        EXPECT_TRUE(recover_stranded_recordings(folder).empty());
        EXPECT_EQ(names_in(folder),
                  (std::vector<std::string>{filtered_file_name(base), raw_file_name(base)}));
    }
    {  // not ours, or not a note
        const fs::path folder = dir / "foreign";
        fs::create_directory(folder);
        std::ofstream(folder / ".auscora-1-00000000-1-0.part") << "auscora claim note 1\n../x\n";
        std::ofstream(folder / ".auscora-2-00000000-1-0.part") << "some other text\n";
        const std::vector<std::string> before = names_in(folder);
        EXPECT_TRUE(recover_stranded_recordings(folder).empty());
        EXPECT_TRUE(recover_stranded_recordings(folder / "missing").empty());
        EXPECT_EQ(names_in(folder), before);
    }
}

}  // namespace
}  // namespace auscora::recording
