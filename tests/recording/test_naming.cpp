// The checks on the patient's name and the names of the recording pair.
#include <gtest/gtest.h>

#include "recording/naming.hpp"

namespace auscora::recording {
namespace {

// Builds a std::tm from calendar values without normalising it: tm_year counts from 1900 and
// tm_mon from zero, so (2025, 3, 14) gives tm_year 125, tm_mon 2, tm_mday 14, and every other
// field stays zero.
std::tm local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// In each row the organ is the field just before the timestamp, and the name takes everything
// before it, underscores included. So "Zoë_Heart_Lungs_…" parses as name "Zoë_Heart" with organ
// "Lungs". A base without a numeric suffix has number 1.
TEST(PairNames, ReadsTheRecordersNames) {
    struct row {
        const char* file;
        const char* base;
        const char* name;
        const char* organ;
        std::uint64_t number;
        pair_member member;
    };
    const row rows[] = {
        {"Ann_Heart_20250314_092955_raw.wav", "Ann_Heart_20250314_092955", "Ann", "Heart", 1,
         pair_member::raw},
        {"Ann Lee_Lungs_20250314_092955_filtered.wav", "Ann Lee_Lungs_20250314_092955", "Ann Lee",
         "Lungs", 1, pair_member::filtered},
        {"J_R_Smith_Heart_20250101_000000_3_raw.wav", "J_R_Smith_Heart_20250101_000000_3",
         "J_R_Smith", "Heart", 3, pair_member::raw},
        {"Zoë_Heart_Lungs_20251231_235959_12_filtered.wav", "Zoë_Heart_Lungs_20251231_235959_12",
         "Zoë_Heart", "Lungs", 12, pair_member::filtered},
        // The recorder's last attempt, and numbers beyond it: a suffix of any length, also one
        // of six digits like a time.
        {"Ann_Heart_20250314_092955_10000_raw.wav", "Ann_Heart_20250314_092955_10000", "Ann",
         "Heart", 10000, pair_member::raw},
        {"Ann_Heart_20250314_092955_123456_filtered.wav", "Ann_Heart_20250314_092955_123456", "Ann",
         "Heart", 123456, pair_member::filtered},
    };
    // ASSERT_TRUE ends the test on the first name that fails to parse, so the dereferences below
    // never touch an empty optional.
    for (const row& r : rows) {
        const std::optional<pair_name> p = parse_pair_name(r.file);
        ASSERT_TRUE(p) << r.file;
        EXPECT_EQ(p->base, r.base) << r.file;
        EXPECT_EQ(p->patient_name, r.name) << r.file;
        EXPECT_EQ(p->organ, r.organ) << r.file;
        EXPECT_EQ(p->number, r.number) << r.file;
        EXPECT_EQ(p->member, r.member) << r.file;
    }
    // The timestamp field is the date and time alone, without the name, the organ or any number.
    EXPECT_EQ(parse_pair_name("Ann_Heart_20250314_092955_raw.wav")->timestamp, "20250314_092955");
    // These names are refused: no pair member, no name, a seven-digit date, a five-digit time, an
    // explicit "_1" or a zero-padded "_02", a number too large for uint64, and names outside the
    // pattern.
    for (const char* other :
         {"Ann_Heart_20250314_092955.wav", "Heart_20250314_092955_raw.wav",
          "Ann_Heart_2025031_092955_raw.wav", "Ann_Heart_20250314_92955_raw.wav",
          "Ann_Heart_20250314_092955_1_raw.wav", "Ann_Heart_20250314_092955_02_raw.wav",
          "Ann_Heart_20250314_092955_99999999999999999999_raw.wav", "_raw.wav", "a0001.wav"}) {
        EXPECT_FALSE(parse_pair_name(other)) << other;
    }
    // display_time accepts the compact stamp and an ISO form. It keeps the wall-clock digits and
    // drops the "+01:00" offset, and any other text gives an empty string.
    EXPECT_EQ(display_time("20250314_092955"), "2025-03-14 09:29:55");
    EXPECT_EQ(display_time("2025-03-14T09:29:55+01:00"), "2025-03-14 09:29:55");
    EXPECT_EQ(display_time("yesterday"), "");
}

// The base is name, organ and YYYYMMDD_HHMMSS joined by underscores. The name is copied verbatim,
// spaces and non-ASCII letters included.
TEST(Naming, BaseFromNameOrganAndTime) {
    const std::tm t = local_time(2025, 3, 14, 9, 30, 5);
    EXPECT_EQ(make_base("Patient A", "Lungs", t), "Patient A_Lungs_20250314_093005");
    EXPECT_EQ(make_base("Zoë 李", "Heart", local_time(2026, 12, 31, 23, 59, 59)),
              "Zoë 李_Heart_20261231_235959");
    EXPECT_EQ(make_base("P", "Heart", local_time(2027, 1, 2, 0, 0, 0)), "P_Heart_20270102_000000");
}

// Number 1 leaves the base bare and any later number appends "_n". This matches parse_pair_name,
// which refuses a written "_1".
TEST(Naming, NumberedBases) {
    EXPECT_EQ(numbered_base("A_Heart_20250314_093005", 1), "A_Heart_20250314_093005");
    EXPECT_EQ(numbered_base("A_Heart_20250314_093005", 2), "A_Heart_20250314_093005_2");
    EXPECT_EQ(numbered_base("A_Heart_20250314_093005", 11), "A_Heart_20250314_093005_11");
}

// The limit depends on the organ. "_Heart_" (7), the timestamp (15), "_10000" (6) and
// "_filtered.wav" (13) take 41 bytes, which leaves 255 - 41 = 214 for the name.
TEST(Naming, NameChecks) {
    // The longest name that fits: "{name}_Heart_{15}_10000_filtered.wav", the longest name its
    // pair can get, is 255 bytes.
    const std::string longest(255 - 41, 'a');
    struct row {
        std::string name;
        bool accepted;
    };
    // Punctuation such as ":*?" passes here. Only path separators and control characters (C0, DEL,
    // C1) are refused, and NO-BREAK SPACE counts as printable.
    const row rows[] = {
        {"Patient A", true},
        {"  inner  spaces  ", true},
        {"Zoë Ångström", true},
        {"患者 李", true},
        {"Anna \U0001F493", true},
        {"O'Brien (2) #3 :*?", true},
        {"..", true},  // only ever part of a longer file name
        {longest, true},
        {longest + "a", false},
        {"a/b", false},
        {"../etc", false},
        {"a\\b", false},
        {"line\nbreak", false},
        {"tab\there", false},
        {std::string("nul\0x", 5), false},
        {"del\x7F", false},
        {"c1\xC2\x85", false},   // U+0085 NEXT LINE
        {"c1\xC2\xA0ok", true},  // U+00A0 NO-BREAK SPACE is printable
    };
    for (const row& r : rows) {
        EXPECT_EQ(!name_problem(r.name, "Heart").has_value(), r.accepted)
            << "name \"" << r.name << "\" (" << r.name.size() << " bytes)";
    }
    // The message for an overlong name names the byte limit, 214 here.
    EXPECT_NE(name_problem(longest + "a", "Heart")->find("214"), std::string::npos);
    EXPECT_EQ(longest_file_name(make_base(longest, "Heart", local_time(2025, 3, 14, 9, 30, 5))),
              longest + "_Heart_20250314_093005_10000_filtered.wav");
    // longest_file_name appends the longest suffix a pair member can get, "_10000_filtered.wav".
    EXPECT_EQ(longest_file_name("B"), "B_10000_filtered.wav");
}

// The first fallback turns each refused or non-ASCII character into one '_', so "Zoë" becomes
// "Zo_" and "李" becomes a single '_'. It is listed even when nothing changed.
// "recording_{timestamp}" follows only when it is shorter than the base: at 25 bytes it is left
// out for the 23-byte "A_Heart_…".
TEST(Naming, FallbackBasesAreSafeEverywhereAndNoLonger) {
    struct row {
        std::string base;
        std::vector<std::string> fallbacks;
        std::string refused;
    };
    const row rows[] = {
        {"O'Brien: A?_Heart_20250314_093005",
         {"O'Brien_ A__Heart_20250314_093005", "recording_20250314_093005"},
         ":?"},
        {"Zoë \"李\" <x>|*_Lungs_20250314_093005",
         {"Zo_ ___ _x____Lungs_20250314_093005", "recording_20250314_093005"},
         "\"<>|*"},
        {"Patient A_Heart_20250314_093005",
         {"Patient A_Heart_20250314_093005", "recording_20250314_093005"},
         ""},
        // Too short for the short fallback to be shorter.
        {"A_Heart_20250314_093005", {"A_Heart_20250314_093005"}, ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(fallback_bases(r.base), r.fallbacks) << r.base;
        // refused_elsewhere lists each refused character once, in order of first appearance: the
        // two quotes in the second row give a single '"'.
        EXPECT_EQ(refused_elsewhere(r.base), r.refused) << r.base;
        // Every fallback must be no longer than its base, free of refused characters and pure
        // ASCII.
        for (const std::string& fallback : fallback_bases(r.base)) {
            EXPECT_LE(fallback.size(), r.base.size()) << fallback;
            EXPECT_TRUE(refused_elsewhere(fallback).empty()) << fallback;
            for (char c : fallback) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << fallback;
        }
    }
}

}  // namespace
}  // namespace auscora::recording
