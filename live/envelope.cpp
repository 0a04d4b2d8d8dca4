// The live line reduced to four points per pixel column, on the device pixel grid.
#include "live/envelope.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace auscora::live {

namespace {

// Rows this far outside the plotting area are all equally invisible; keeping them bounded keeps
// the arithmetic exact for any sample value.
constexpr double farthest_row = 1e6;

// The grid in device pixels: sample i lies at x = first_x + i * step.
struct device_grid {
    double first_x = 0;
    double step = 0;
    bool has_columns = false;
    bool has_rows = false;
    const pixel_grid* grid = nullptr;
};

device_grid device_grid_of(const pixel_grid& grid) {
    device_grid d;
    const double scale = grid.width_px / grid.key_span;
    d.first_x = ((0.0 - grid.key_lower) * scale + grid.left_px) * grid.device_pixel_ratio;
    d.step = scale * grid.device_pixel_ratio;
    d.has_columns = std::isfinite(d.first_x) && std::isfinite(d.step) && d.step > 0 &&
                    grid.device_pixel_ratio > 0;
    d.has_rows = grid.height_px > 0 && grid.value_span > 0 && grid.device_pixel_ratio > 0 &&
                 std::isfinite(grid.height_px / grid.value_span);
    d.grid = &grid;
    return d;
}

// Points go a quarter pixel right of and below a pixel's corner: painters put a point exactly on
// a corner into either pixel, depending on the line's direction and on rounding of the last bit,
// but one a quarter pixel inside always into that pixel.
constexpr double inside_pixel = 0.25;

// The key whose pixel is just inside device column `column`.
double column_key(const device_grid& d, double column) {
    const pixel_grid& g = *d.grid;
    const double x = (column + inside_pixel) / g.device_pixel_ratio;
    return g.key_lower + (x - g.left_px) / g.width_px * g.key_span;
}

// The value whose pixel is just inside the device row nearest to `value`.
double row_value(const device_grid& d, double value) {
    if (!d.has_rows || !std::isfinite(value)) return value;
    const pixel_grid& g = *d.grid;
    const double y =
        (g.bottom_px - (value - g.value_lower) / g.value_span * g.height_px) * g.device_pixel_ratio;
    const double row = std::clamp(std::floor(y + 0.5), -farthest_row, farthest_row);
    return g.value_lower +
           (g.bottom_px - (row + inside_pixel) / g.device_pixel_ratio) / g.height_px * g.value_span;
}

// The first sample of [0, n) at or right of device pixel edge `edge`. Positions are computed the
// same way everywhere, so each sample belongs to exactly one column.
std::size_t first_sample_at(const device_grid& d, double edge, std::size_t n) {
    const double estimate = std::ceil((edge - d.first_x) / d.step);
    std::size_t i = estimate <= 0 ? 0 : estimate >= double(n) ? n : std::size_t(estimate);
    while (i > 0 && d.first_x + double(i - 1) * d.step >= edge) --i;
    while (i < n && d.first_x + double(i) * d.step < edge) ++i;
    return i;
}

// One column of samples [begin, end) at `key`: its first sample, its lowest and highest, and its
// last. All four share the column, so the line covers the same pixels whether it visits the
// lowest or the highest first; it visits first the one that makes the path shorter (the lowest
// when the column ends higher than it starts), which saves painting pixels twice. Widens `range`
// by the column's samples.
line_point* write_column(const device_grid& d, const double* samples, std::size_t begin,
                         std::size_t end, double key, sample_range& range, line_point* out) {
    // Four running minima and maxima side by side: no step waits for the one before, and the
    // compiler can use vector instructions. A NaN sample changes none of them.
    constexpr std::size_t lanes = 4;
    double lows[lanes];
    double highs[lanes];
    for (std::size_t k = 0; k < lanes; ++k) {
        lows[k] = std::numeric_limits<double>::infinity();
        highs[k] = -std::numeric_limits<double>::infinity();
    }
    std::size_t i = begin;
    for (; i + lanes <= end; i += lanes) {
        for (std::size_t k = 0; k < lanes; ++k) {
            const double v = samples[i + k];
            lows[k] = v < lows[k] ? v : lows[k];
            highs[k] = v > highs[k] ? v : highs[k];
        }
    }
    for (; i < end; ++i) {
        const double v = samples[i];
        lows[0] = v < lows[0] ? v : lows[0];
        highs[0] = v > highs[0] ? v : highs[0];
    }
    double low = lows[0];
    double high = highs[0];
    for (std::size_t k = 1; k < lanes; ++k) {
        low = std::min(low, lows[k]);
        high = std::max(high, highs[k]);
    }
    range.lowest = std::min(range.lowest, low);
    range.highest = std::max(range.highest, high);
    if (!(low <= high)) low = high = std::numeric_limits<double>::quiet_NaN();  // only NaN
    const double first = samples[begin];
    const double last = samples[end - 1];
    const bool rising = first < last;
    out[0] = {key, row_value(d, first)};
    out[1] = {key, row_value(d, rising ? low : high)};
    out[2] = {key, row_value(d, rising ? high : low)};
    out[3] = {key, row_value(d, last)};
    return out + points_per_column;
}

}  // namespace

std::size_t envelope_size(const pixel_grid& grid, std::size_t samples) {
    if (samples == 0) return 0;
    const device_grid d = device_grid_of(grid);
    if (!d.has_columns) return points_per_column;
    if (d.step >= 1) return samples * points_per_column;
    const double first_column = std::floor(d.first_x);
    const double last_column = std::floor(d.first_x + double(samples - 1) * d.step);
    return (std::size_t(last_column - first_column) + 1) * points_per_column;
}

namespace {

void reduce(const double* s, std::size_t n, const device_grid& d, std::span<line_point> out,
            sample_range& range) {
    line_point* next = out.data();
    if (!d.has_columns) {
        write_column(d, s, 0, n, 0.0, range, next);
        return;
    }
    if (d.step >= 1) {
        for (std::size_t i = 0; i < n; ++i) {
            const double column = std::floor(d.first_x + double(i) * d.step);
            next = write_column(d, s, i, i + 1, column_key(d, column), range, next);
        }
        return;
    }
    const std::size_t columns = out.size() / points_per_column;
    const double first_column = std::floor(d.first_x);
    std::size_t begin = 0;
    for (std::size_t c = 0; c < columns; ++c) {
        const double column = first_column + double(c);
        const std::size_t end = c + 1 == columns ? n : first_sample_at(d, column + 1, n);
        // Samples closer than a pixel leave no column empty; should rounding ever do so, the
        // column repeats its neighbour's sample rather than read outside the window.
        const std::size_t from = std::min(begin, n - 1);
        next =
            write_column(d, s, from, std::max(end, from + 1), column_key(d, column), range, next);
        begin = end;
    }
}

}  // namespace

sample_range reduce_to_columns(std::span<const double> samples, const pixel_grid& grid,
                               std::span<line_point> out) noexcept {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    sample_range range{infinity, -infinity};
    const std::size_t n = samples.size();
    if (n > 0 && out.size() == envelope_size(grid, n)) {
        reduce(samples.data(), n, device_grid_of(grid), out, range);
    }
    if (!(range.lowest <= range.highest)) {
        range.lowest = range.highest = std::numeric_limits<double>::quiet_NaN();
    }
    return range;
}

device_area device_area_of(const pixel_grid& grid) noexcept {
    const double dpr = grid.device_pixel_ratio;
    auto pixels = [](double v) {
        return std::isfinite(v) ? int(std::clamp(std::floor(v + 0.5), -farthest_row, farthest_row))
                                : 0;
    };
    device_area area;
    area.left = pixels(grid.left_px * dpr);
    area.top = pixels((grid.bottom_px - grid.height_px + 1) * dpr);
    area.width = std::max(0, pixels(grid.width_px * dpr));
    area.height = std::max(0, pixels(grid.height_px * dpr));
    return area;
}

namespace {

// A point of the reduced line in device pixels: the column and row it was placed in (the point
// lies a quarter pixel inside both), relative to the area's top left pixel.
struct device_point {
    double column = 0;
    double row = 0;
    bool valid = false;
};

device_point device_point_of(const line_point& p, const pixel_grid& g, const device_area& area) {
    const double dpr = g.device_pixel_ratio;
    const double x = ((p.key - g.key_lower) / g.key_span * g.width_px + g.left_px) * dpr;
    const double y = (g.bottom_px - (p.value - g.value_lower) / g.value_span * g.height_px) * dpr;
    if (!std::isfinite(x) || !std::isfinite(y)) return {};
    return {std::floor(x) - area.left, std::floor(y) - area.top, true};
}

// Widens a column's run to take in the rows from `from` to `to` (either order), clipped to the
// area's `height` rows. The rows a line covers in one column always join up, so the run stays
// one run.
void widen(column_run& run, double from, double to, int height) {
    const double top = std::max(std::min(from, to), 0.0);
    const double bottom = std::min(std::max(from, to), double(height - 1));
    if (!(top <= bottom)) return;
    const int first = int(top);
    const int last = int(bottom);
    if (run.rows == 0) {
        run = {first, last - first + 1};
        return;
    }
    const int end = std::max(run.top + run.rows - 1, last);
    run.top = std::min(run.top, first);
    run.rows = end - run.top + 1;
}

// A one-pixel line from a quarter pixel inside (c0, r0) to a quarter pixel inside (c1, r1), c0 <
// c1, covers in each column it crosses the rows between its heights at the column's two edges
// (where it enters and leaves the column).
void share_step(const device_point& from, const device_point& to, std::span<column_run> runs,
                int height) {
    const double c0 = from.column + inside_pixel;
    const double c1 = to.column + inside_pixel;
    const double slope = (to.row - from.row) / (c1 - c0);
    const double first = std::max(from.column, 0.0);
    const double last = std::min(to.column, double(runs.size()) - 1);
    for (double c = first; c <= last; ++c) {
        const double enter = std::max(c, c0) - c0;
        const double leave = std::min(c + 1, c1) - c0;
        widen(runs[std::size_t(c)], std::floor(from.row + inside_pixel + slope * enter),
              std::floor(from.row + inside_pixel + slope * leave), height);
    }
}

}  // namespace

void runs_of_line(std::span<const line_point> points, const pixel_grid& grid,
                  std::span<column_run> out) noexcept {
    const device_area area = device_area_of(grid);
    for (column_run& run : out) run = {};
    if (out.size() != std::size_t(area.width)) return;
    device_point previous;  // the point before, where the line has one
    for (const line_point& point : points) {
        const device_point p = device_point_of(point, grid, area);
        if (p.valid && previous.valid) {
            if (p.column == previous.column) {
                if (p.column >= 0 && p.column < double(out.size())) {
                    widen(out[std::size_t(p.column)], previous.row, p.row, area.height);
                }
            } else if (p.column > previous.column) {
                share_step(previous, p, out, area.height);
            }
        } else if (p.valid && p.column >= 0 && p.column < double(out.size())) {
            widen(out[std::size_t(p.column)], p.row, p.row, area.height);  // a line's first point
        }
        previous = p;
    }
}

void paint_runs(std::span<const column_run> runs, int height, std::uint32_t colour,
                std::uint32_t background, std::uint32_t* pixels, std::size_t stride) noexcept {
    const column_run* run = runs.data();
    const std::size_t width = runs.size();
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = pixels + std::size_t(y) * stride;
        // One comparison per pixel and no branch: the compiler paints several pixels at once.
        for (std::size_t x = 0; x < width; ++x) {
            const bool covered = unsigned(y - run[x].top) < unsigned(run[x].rows);
            row[x] = covered ? colour : background;
        }
    }
}

}  // namespace auscora::live
