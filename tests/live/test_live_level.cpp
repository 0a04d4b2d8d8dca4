// The texts over the live chart: the window's peak level and clip warning, the recording badge.
#include <gtest/gtest.h>

#include <vector>

#include "live/level.hpp"

namespace auscora::live {
namespace {

// The peak is the window's largest absolute sample in decibels, rounded to whole dB: 0.5 gives
// −6.02, so "−6"; 0.126 gives −17.99, so "−18"; 1.5 gives +3.52, so "+4".
TEST(LiveLevel, PeakAndClipOfAWindow) {
    struct row {
        const char* what;
        std::vector<double> window;
        std::string text;
        // Clipping starts between 0.998 and 0.999, so "peak 0 dBFS" can come with or without it.
        bool clipping;
    };
    // A window of zeros has no finite level, so its text shows minus infinity.
    const row rows[] = {
        {"silence", std::vector<double>(40000, 0.0), "peak \u2212\u221e dBFS", false},
        {"-6 dBFS", {0.1, -0.5, 0.25}, "peak \u22126 dBFS", false},
        {"-18 dBFS", {0.0, 0.126, -0.01}, "peak \u221218 dBFS", false},
        {"just below the clip level", {0.998}, "peak 0 dBFS", false},
        {"at the clip level", {0.0, -0.999}, "peak 0 dBFS", true},
        {"full scale", {1.0, 0.2}, "peak 0 dBFS", true},
        {"beyond full scale", {0.3, -1.5}, "peak +4 dBFS", true},
    };
    for (const row& r : rows) {
        const window_level level = measure_level(r.window);
        EXPECT_EQ(level_text(level), r.text) << r.what;
        EXPECT_EQ(level.clipping, r.clipping) << r.what;
    }
}

TEST(LiveLevel, RecordingBadge) {
    struct row {
        double elapsed_s;
        int total_s;
        const char* text;
    };
    const row rows[] = {
        {0.0, 10, "REC 0 / 10 s"},   {0.99, 10, "REC 0 / 10 s"},  {12.7, 30, "REC 12 / 30 s"},
        {60.0, 60, "REC 60 / 60 s"}, {61.3, 60, "REC 60 / 60 s"}, {-0.2, 15, "REC 0 / 15 s"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(recording_badge_text(r.elapsed_s, r.total_s), r.text) << r.elapsed_s;
    }
}

}  // namespace
}  // namespace auscora::live
