// The live line's reduction to pixel columns, against a plain model that places every sample on
// the pixel grid and keeps each column's first, lowest, highest and last sample; and the watch
// that says when the live input has stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "live/envelope.hpp"
#include "live/input_watch.hpp"

namespace live = auscora::live;

namespace {

// The chart's own mapping at the program's size: positions -1999.95 ... 41998.95 over 591 pixels
// from x = 66, values -0.055 ... 0.055 over 436 pixels up from y = 475.
live::pixel_grid chart_grid(double width_px = 591, double dpr = 1) {
    return {-1999.95, 43998.9, 66, width_px, -0.055, 0.11, 475, 436, dpr};
}

double device_x(const live::pixel_grid& g, double key) {
    return ((key - g.key_lower) / g.key_span * g.width_px + g.left_px) * g.device_pixel_ratio;
}

double device_y(const live::pixel_grid& g, double value) {
    return (g.bottom_px - (value - g.value_lower) / g.value_span * g.height_px) *
           g.device_pixel_ratio;
}

// The model: each column's first, lowest, highest and last sample as (key, value) on the grid.
std::vector<live::line_point> model_reduction(const std::vector<double>& samples,
                                              const live::pixel_grid& g) {
    struct column {
        double x;
        std::size_t first, low, high, last;
    };
    std::vector<column> columns;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double x = std::floor(device_x(g, double(i)));
        if (columns.empty() || columns.back().x != x) {
            columns.push_back({x, i, i, i, i});
            continue;
        }
        column& c = columns.back();
        c.last = i;
        if (samples[i] < samples[c.low] || std::isnan(samples[c.low])) c.low = i;
        if (samples[i] > samples[c.high] || std::isnan(samples[c.high])) c.high = i;
    }
    std::vector<live::line_point> points;
    auto on_grid = [&](std::size_t i, double x) {
        const double key =
            g.key_lower + ((x + 0.25) / g.device_pixel_ratio - g.left_px) / g.width_px * g.key_span;
        const double v = samples[i];
        if (!std::isfinite(v)) return live::line_point{key, v};
        // Rows beyond a million pixels are all equally off screen: the reduction stops there.
        const double row = std::clamp(std::floor(device_y(g, v) + 0.5), -1e6, 1e6);
        return live::line_point{
            key, g.value_lower + (g.bottom_px - (row + 0.25) / g.device_pixel_ratio) / g.height_px *
                                     g.value_span};
    };
    for (const column& c : columns) {
        // The shorter way through the column: down first when it ends above where it starts.
        const bool rising = samples[c.first] < samples[c.last];
        points.push_back(on_grid(c.first, c.x));
        points.push_back(on_grid(rising ? c.low : c.high, c.x));
        points.push_back(on_grid(rising ? c.high : c.low, c.x));
        points.push_back(on_grid(c.last, c.x));
    }
    return points;
}

std::vector<double> noise(std::size_t n, std::uint32_t seed, double amplitude) {
    std::vector<double> samples(n);
    for (double& v : samples) {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * (double(seed >> 8) / double(1u << 23) - 1.0);
    }
    return samples;
}

bool same_value(double a, double b, double tolerance) {
    return a == b || (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= tolerance;
}

struct reduce_case {
    std::string name;
    std::vector<double> samples;
    live::pixel_grid grid;
};

std::vector<reduce_case> reduce_cases() {
    std::vector<double> with_gaps = noise(40000, 5, 0.05);
    for (std::size_t i : {0, 1, 999, 20000, 39999}) {
        with_gaps[i] = std::numeric_limits<double>::quiet_NaN();
    }
    std::vector<double> beyond = noise(40000, 9, 3.0);
    beyond[123] = 1e300;
    beyond[124] = -std::numeric_limits<double>::infinity();
    return {
        {"noise, the chart's grid", noise(40000, 1, 0.05), chart_grid()},
        {"noise, a high-dpi screen", noise(40000, 2, 0.05), chart_grid(591, 2)},
        {"noise, a narrow chart", noise(40000, 3, 0.05), chart_grid(61.3)},
        {"noise, fewer samples than pixels", noise(5000, 4, 0.05), chart_grid(9000)},
        {"a ramp",
         [] {
             std::vector<double> ramp(40000);
             for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = -0.05 + 2.5e-6 * double(i);
             return ramp;
         }(),
         chart_grid()},
        {"NaN samples", with_gaps, chart_grid()},
        {"values far beyond the range", beyond, chart_grid()},
        {"one sample", {0.01}, chart_grid()},
    };
}

TEST(LiveEnvelope, EachColumnKeepsItsFirstLowestHighestAndLastSampleOnTheGrid) {
    for (const reduce_case& c : reduce_cases()) {
        const std::vector<live::line_point> expected = model_reduction(c.samples, c.grid);
        ASSERT_EQ(live::envelope_size(c.grid, c.samples.size()), expected.size()) << c.name;
        std::vector<live::line_point> points(expected.size());
        live::reduce_to_columns(c.samples, c.grid, points);

        const double key_tolerance = 1e-9 * c.grid.key_span;
        const double value_tolerance = 1e-9 * c.grid.value_span;
        std::size_t faults = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const bool same = same_value(points[i].key, expected[i].key, key_tolerance) &&
                              same_value(points[i].value, expected[i].value, value_tolerance);
            if (!same && faults++ < 3) {
                ADD_FAILURE() << c.name << ", point " << i << " (column " << i / 4 << "): ("
                              << points[i].key << ", " << points[i].value << "), expected ("
                              << expected[i].key << ", " << expected[i].value << ")";
            }
        }
        EXPECT_EQ(faults, 0u) << c.name << ": points that differ";
    }
}

TEST(LiveEnvelope, PointsLieExactlyOnPixelColumnsAndRows) {
    const live::pixel_grid grid = chart_grid(591, 1.5);
    const std::vector<double> samples = noise(40000, 21, 0.08);
    std::vector<live::line_point> points(live::envelope_size(grid, samples.size()));
    live::reduce_to_columns(samples, grid, points);
    double previous_key = -std::numeric_limits<double>::infinity();
    for (const live::line_point& p : points) {
        const double x = device_x(grid, p.key);
        const double y = device_y(grid, p.value);
        // A quarter pixel inside the pixel's top left corner.
        ASSERT_NEAR(x - std::floor(x), 0.25, 1e-6) << "key " << p.key;
        ASSERT_NEAR(y - std::floor(y), 0.25, 1e-6) << "value " << p.value;
        ASSERT_GE(p.key, previous_key) << "keys in order";
        previous_key = p.key;
    }
}

TEST(LiveEnvelope, SizesAndRangesAtTheEdges) {
    struct row {
        const char* what;
        live::pixel_grid grid;
        std::vector<double> samples;
        std::size_t points;
        double lowest, highest;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const row rows[] = {
        {"no samples", chart_grid(), {}, 0, nan, nan},
        {"no width yet: one column", chart_grid(0), {0.5, -0.25, 0.125}, 4, -0.25, 0.5},
        {"two samples in one column", chart_grid(), {0.02, -0.01}, 4, -0.01, 0.02},
        {"only NaN", chart_grid(), {nan, nan}, 4, nan, nan},
        {"a sample per pixel and more", chart_grid(90000), {0.1, 0.2, -0.3}, 12, -0.3, 0.2},
    };
    for (const row& r : rows) {
        EXPECT_EQ(live::envelope_size(r.grid, r.samples.size()), r.points) << r.what;
        std::vector<live::line_point> points(r.points);
        const live::sample_range range = live::reduce_to_columns(r.samples, r.grid, points);
        EXPECT_TRUE(same_value(range.lowest, r.lowest, 0)) << r.what << ": " << range.lowest;
        EXPECT_TRUE(same_value(range.highest, r.highest, 0)) << r.what << ": " << range.highest;
    }
    // A span of the wrong size is left alone.
    std::vector<live::line_point> wrong(3, {7, 7});
    live::reduce_to_columns(std::vector<double>(100, 0.0), chart_grid(), wrong);
    EXPECT_EQ(wrong[0].key, 7);
}

// Ten columns of four samples and ten rows: value v lies in row 9 - v (rounded), 0 at the top.
const live::pixel_grid small_grid{0, 40, 0, 10, 0, 10, 9, 10, 1};

std::vector<live::column_run> runs_of(const std::vector<double>& samples,
                                      std::size_t columns = 10) {
    std::vector<live::line_point> points(live::envelope_size(small_grid, samples.size()));
    live::reduce_to_columns(samples, small_grid, points);
    std::vector<live::column_run> runs(columns, {-7, -7});
    live::runs_of_line(points, small_grid, runs);
    return runs;
}

std::string runs_text(const std::vector<live::column_run>& runs) {
    std::ostringstream text;
    for (const live::column_run& r : runs) text << r.top << "+" << r.rows << " ";
    return text.str();
}

TEST(LiveEnvelope, EachColumnRunsFromItsLowestToItsHighestRowAndSharesTheStepToTheNext) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto halves = [](double older, double newer) {
        std::vector<double> samples(40, older);
        std::fill(samples.begin() + 20, samples.end(), newer);
        return samples;
    };
    std::vector<double> wave = halves(5, 5);
    wave[9] = 8;  // column 2 reaches up to row 1 and back
    std::vector<double> gap = halves(8, 2);
    gap[19] = gap[20] = nan;
    std::vector<double> above = halves(5, 5);
    for (std::size_t i = 12; i < 16; ++i) above[i] = 20;  // column 3 is far above the area
    struct row {
        const char* what;
        std::vector<double> samples;
        std::string runs;
    };
    const row rows[] = {
        {"flat", halves(5, 5), "4+1 4+1 4+1 4+1 4+1 4+1 4+1 4+1 4+1 4+1 "},
        {"a sample up and down within a column", wave, "4+1 4+1 1+4 4+1 4+1 4+1 4+1 4+1 4+1 4+1 "},
        // From row 1 to row 7 between columns 4 and 5: a line from a quarter pixel inside the
        // one to a quarter pixel inside the other leaves column 4 three quarters of the way down.
        {"a step down", halves(8, 2), "1+1 1+1 1+1 1+1 1+5 5+3 7+1 7+1 7+1 7+1 "},
        {"a step up", halves(2, 8), "7+1 7+1 7+1 7+1 2+6 1+2 1+1 1+1 1+1 1+1 "},
        {"a gap where the step was", gap, "1+1 1+1 1+1 1+1 1+1 7+1 7+1 7+1 7+1 7+1 "},
        {"a column above the area", above, "4+1 4+1 0+5 0+1 0+5 4+1 4+1 4+1 4+1 4+1 "},
        {"only NaN", std::vector<double>(40, nan), "0+0 0+0 0+0 0+0 0+0 0+0 0+0 0+0 0+0 0+0 "},
    };
    for (const row& r : rows) EXPECT_EQ(runs_text(runs_of(r.samples)), r.runs) << r.what;
    EXPECT_EQ(runs_text(runs_of(halves(5, 5), 9)), "0+0 0+0 0+0 0+0 0+0 0+0 0+0 0+0 0+0 ")
        << "runs for a span of the wrong size";

    const live::device_area area = live::device_area_of(chart_grid(591, 2));
    EXPECT_EQ(area.left, 132);
    EXPECT_EQ(area.top, 80);  // the area's top row, 475 - 436 + 1 = 40, at twice the pixels
    EXPECT_EQ(area.width, 1182);
    EXPECT_EQ(area.height, 872);
}

TEST(LiveEnvelope, RunsArePaintedRowByRowAndTheRestIsBackground) {
    const std::vector<live::column_run> runs = {{0, 3}, {1, 1}, {0, 0}, {2, 5}};
    std::vector<std::uint32_t> pixels(3 * 5, 0x12345678u);  // rows of five, four columns wide
    live::paint_runs(runs, 3, 1, 0, pixels.data(), 5);
    const std::vector<std::uint32_t> expected = {1, 0, 0, 0, 0x12345678u,  //
                                                 1, 1, 0, 0, 0x12345678u,  //
                                                 1, 0, 0, 1, 0x12345678u};
    EXPECT_EQ(pixels, expected);
}

TEST(LiveInputWatch, NoInputOnlyWhileTheOpenStreamHasDeliveredNothingForASecond) {
    using std::chrono::milliseconds;
    const auto start = std::chrono::steady_clock::now();
    struct step {
        int at_ms;
        bool stream_open;
        bool block_arrived;
        bool no_input;
    };
    const step steps[] = {
        {0, false, false, false},     // not opened yet
        {1500, false, false, false},  // still not opened: nothing to watch
        {1600, true, false, false},   // just opened: the first block is on its way
        {2500, true, false, false},   // 0.9 s without a block
        {2700, true, false, true},    // 1.1 s without a block: stopped
        {3000, true, true, false},    // blocks again
        {3900, true, false, false},   // 0.9 s since the last block
        {4100, true, false, true},    // stopped again
        {4200, false, false, false},  // closed
        {6000, true, false, false},   // opened again: watched from now
        {7001, true, false, true},
    };
    live::input_watch watch;
    for (const step& s : steps) {
        EXPECT_EQ(
            live::watch_input(watch, s.stream_open, s.block_arrived, start + milliseconds(s.at_ms)),
            s.no_input)
            << "at " << s.at_ms << " ms";
    }
}

}  // namespace
