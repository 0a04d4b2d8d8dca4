// The folder list's change from one listing to the next, as the rows a view must remove, insert
// and update (pure): applied to the rows before, they give the rows after, and nothing that
// stayed as it was is touched. A listing taken from an earlier one reads again exactly what
// changed on disk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "recording/naming.hpp"
#include "review/fixtures.hpp"
#include "review/folder_list.hpp"
#include "support/temp_dir.hpp"

namespace auscora::review {
namespace {

// A pair listed as `base`, recorded at `when` (its sort key), with a heart rate (NaN: none).
listed_recording pair(const std::string& base, const std::string& when,
                      double bpm = std::numeric_limits<double>::quiet_NaN()) {
    listed_recording r;
    r.files.base = base;
    r.files.raw = base + "_raw.wav";
    r.sort_key = when;
    r.patient_name = base;
    r.heart_rate_bpm = bpm;
    return r;
}

listed_recording lone(const std::string& name, const std::string& when) {
    listed_recording r;
    r.files.base = name.substr(0, name.size() - 4);
    r.files.lone = name;
    r.sort_key = when;
    r.patient_name = name;
    r.heart_rate_bpm = std::numeric_limits<double>::quiet_NaN();
    return r;
}

std::vector<listed_recording> sorted(std::vector<listed_recording> list) {
    sort_newest_first(list);
    return list;
}

// Applies `change` to `before` as a view would, row by row.
std::vector<listed_recording> apply(std::vector<listed_recording> rows,
                                    const std::vector<listed_recording>& after,
                                    const listing_change& change) {
    for (auto row = change.removed.rbegin(); row != change.removed.rend(); ++row) {
        rows.erase(rows.begin() + *row);
    }
    for (const int row : change.inserted) rows.insert(rows.begin() + row, after[row]);
    for (const int row : change.updated) rows[row] = after[row];
    return rows;
}

struct listing_case {
    const char* what;
    std::vector<listed_recording> before;
    std::vector<listed_recording> after;
    std::vector<int> removed;
    std::vector<int> inserted;
    std::vector<int> updated;
};

TEST(ListingChange, TouchesOnlyTheRowsThatChanged) {
    const listed_recording a = pair("A", "20250103");
    const listed_recording b = pair("B", "20250102");
    const listed_recording c = pair("C", "20250101");
    listed_recording b_with_rate = b;
    b_with_rate.heart_rate_bpm = 72;
    listed_recording b_damaged = b;
    b_damaged.problem = "cut short";
    listed_recording b_moved = b;
    b_moved.sort_key = "20250104";
    const listed_recording b_lone = lone("B.wav", "20250102");

    const std::vector<listing_case> cases = {
        {"nothing changed (NaN rates included)", {a, b, c}, {a, b, c}, {}, {}, {}},
        {"a new one on top", {b, c}, {a, b, c}, {}, {0}, {}},
        {"a new one in the middle", {a, c}, {a, b, c}, {}, {1}, {}},
        {"one removed", {a, b, c}, {a, c}, {1}, {}, {}},
        {"one described anew", {a, b, c}, {a, b_with_rate, c}, {}, {}, {1}},
        {"one cut short since", {a, b, c}, {a, b_damaged, c}, {}, {}, {1}},
        {"one moved to the top", {a, b, c}, sorted({a, b_moved, c}), {1}, {0}, {}},
        {"a lone file beside a pair of its name",
         {a, b, c},
         sorted({a, b, b_lone, c}),
         {},
         {2},
         {}},
        {"from nothing", {}, {a, b, c}, {}, {0, 1, 2}, {}},
        {"to nothing", {a, b, c}, {}, {0, 1, 2}, {}, {}},
        {"all replaced", {a, c}, {b}, {0, 1}, {0}, {}},
    };
    for (const listing_case& t : cases) {
        SCOPED_TRACE(t.what);
        const listing_change change = compare_listings(t.before, t.after);
        EXPECT_EQ(change.removed, t.removed);
        EXPECT_EQ(change.inserted, t.inserted);
        EXPECT_EQ(change.updated, t.updated);
        const std::vector<listed_recording> rows = apply(t.before, t.after, change);
        ASSERT_EQ(rows.size(), t.after.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_TRUE(same_listing(rows[i], t.after[i])) << i;
        }
    }
}

// Many changes at once in a long list still give the list after, with the rows that stayed kept.
TEST(ListingChange, ManyChangesAtOnceGiveTheListAfter) {
    std::vector<listed_recording> before;
    std::vector<listed_recording> after;
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        char when[16];
        std::snprintf(name, sizeof name, "P%04d", i);
        std::snprintf(when, sizeof when, "%08d", 100000 - i);
        listed_recording r = pair(name, when);
        if (i % 7 != 0) before.push_back(r);                // every seventh is new
        if (i % 11 == 0) r.duration_s = 3;                  // every eleventh is described anew
        if (i % 13 == 0) r.sort_key = std::string(8, '0');  // every thirteenth moves to the end
        if (i % 17 != 0) after.push_back(r);                // every seventeenth is gone
    }
    after = sorted(after);
    const listing_change change = compare_listings(before, after);
    const std::vector<listed_recording> rows = apply(before, after, change);
    ASSERT_EQ(rows.size(), after.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(same_listing(rows[i], after[i])) << i;
    EXPECT_LT(change.removed.size() + change.inserted.size() + change.updated.size(), 500u);
}

// Listed again from an earlier listing, a folder gives what a fresh listing gives: what changed on
// disk is read again, and what did not is taken from before (shown here by a description the
// earlier listing was given that no file holds).
TEST(ListingAgain, ReadsAgainWhatChangedAndTakesTheRestFromBefore) {
    namespace fs = std::filesystem;
    const fs::path folder = test::make_temp_dir("review-listing");
    const std::vector<float> tone = test::tone(100, 0.1, 1);
    const test::fixture_pair same =
        test::write_pair(folder, "Same", "Heart", "20250101_100000", tone, true);
    const test::fixture_pair renamed =
        test::write_pair(folder, "Renamed", "Heart", "20250102_100000", tone, true);
    const test::fixture_pair cut =
        test::write_pair(folder, "Cut", "Lungs", "20250103_100000", tone, false);
    const test::fixture_pair halved =
        test::write_pair(folder, "Halved", "Lungs", "20250104_100000", tone, false);
    std::vector<listed_recording> before = list_folder(folder);
    ASSERT_EQ(before.size(), 4u);
    for (listed_recording& r : before) {
        if (r.files.base == same.base) r.patient_name = "From before";
    }

    // The patient's name in a sidecar, a raw file cut short, a member removed, a pair added.
    std::string sidecar = test::read_text(renamed.sidecar);
    sidecar.replace(sidecar.find("\"Renamed\""), 9, "\"Renamed Patient\"");
    test::write_text(renamed.sidecar, sidecar);
    test::write_truncated(cut.raw, folder / "part", 100);
    fs::rename(folder / "part", cut.raw);
    fs::remove(halved.filtered);
    test::write_pair(folder, "New", "Heart", "20250105_100000", tone, false);

    const std::vector<listed_recording> again = list_folder(folder, before);
    std::vector<listed_recording> fresh = list_folder(folder);
    ASSERT_EQ(again.size(), fresh.size());
    for (listed_recording& r : fresh) {
        if (r.files.base == same.base) r.patient_name = "From before";
    }
    for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_TRUE(same_listing(again[i], fresh[i])) << again[i].files.base;
    }
    EXPECT_EQ(again.back().patient_name, "From before");
    EXPECT_EQ(again[3].patient_name, "Renamed Patient");
    EXPECT_NE(again[2].note, "") << "the raw file cut short";
    EXPECT_EQ(again[1].files.filtered, "");
    fs::remove_all(folder);
}

}  // namespace
}  // namespace auscora::review
