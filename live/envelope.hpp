// The live line reduced to what the screen can show. Each of the window's samples is placed on
// the device pixel grid (the column it falls into, the row nearest to it), and each pixel column
// keeps only four points: its first, lowest, highest and last sample. A line through these points
// covers exactly the pixels that a line through every sample, placed on the grid, covers: within
// a column the line runs straight up and down between the column's lowest and highest rows, and
// the first and last points keep the step from each column to the next.
// Forty thousand samples become about 2,400 points, and the picture does not change. The points
// then become one run of rows per column, which is painted row by row into an image of the
// plotting area: every pixel is written once, in memory order, where a painter drawing the line
// goes down each column a row (a cache line) at a time and crosses many rows more than once.
// Pure functions; no Qt.
//
// How to use: describe the plotting area with a pixel_grid (the axes' ranges and the area's edges
// in pixels, as the plot maps them), size a span of line_points with envelope_size, and call
// reduce_to_columns with the window; runs_of_line turns the points into one column_run per column
// of device_area_of(grid), and paint_runs paints them into the area's pixels. The grid only
// changes with the plot's geometry.
//
// The review program's waveform (review/waveform_envelope.hpp) reduces per column too, but not
// with this code: it keeps where in time each column's extremes lie (its line is drawn through
// them at their own times, over any zoom of a long float recording), while this one keeps only
// their values, snapped to pixel rows, for a fixed five-second window drawn 25 times a second
// with NaN gaps, by a lane-parallel minimum and maximum that never looks at positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace auscora::live {

// Where keys and values land: key k at pixel x = (k - key_lower) / key_span * width_px + left_px,
// value v at pixel y = bottom_px - (v - value_lower) / value_span * height_px; device pixels are
// those times device_pixel_ratio.
struct pixel_grid {
    double key_lower = 0;
    double key_span = 1;
    double left_px = 0;
    double width_px = 0;
    double value_lower = 0;
    double value_span = 1;
    double bottom_px = 0;
    double height_px = 0;
    double device_pixel_ratio = 1;
};

// A point of the reduced line. Its key and value put it a quarter pixel inside the top left corner
// of its pixel, so the line's pixels do not depend on rounding inside the painter.
struct line_point {
    double key = 0;
    double value = 0;
};

// The lowest and highest sample of a window (NaN samples are left out; both NaN for none).
struct sample_range {
    double lowest = 0;
    double highest = 0;
};

inline constexpr std::size_t points_per_column = 4;

// How many line_points reduce_to_columns writes for `samples` samples (0 for none). A grid without
// width puts every sample into one column; with more than one pixel per sample, every sample is a
// column of its own.
std::size_t envelope_size(const pixel_grid& grid, std::size_t samples);

// Writes the reduced line of `samples` (keys 0, 1, ...) into `out`, which must hold exactly
// envelope_size(grid, samples.size()) points (otherwise nothing is written), and returns the
// window's range. Each column's points are its first sample, its lowest and highest (the lowest
// first when the column's last sample lies above its first), and its last, repeated where they
// coincide. NaN samples never count as lowest or highest; a column that starts or ends
// with one keeps it (a gap in the line). Bounded work, no allocation.
sample_range reduce_to_columns(std::span<const double> samples, const pixel_grid& grid,
                               std::span<line_point> out) noexcept;

// The plotting area in device pixels: the columns and rows that the line is painted into.
struct device_area {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The area of `grid` in device pixels, rounded: its first column and row and its size. The grid's
// bottom_px is the area's last row, as a QRect's bottom is, so its first row is bottom_px -
// height_px + 1.
device_area device_area_of(const pixel_grid& grid) noexcept;

// The rows one column of the line covers: `rows` rows down from `top` (the area's top row is 0);
// none when rows is 0.
struct column_run {
    int top = 0;
    int rows = 0;
    friend bool operator==(const column_run&, const column_run&) = default;
};

// Where a line through `points` (as reduce_to_columns wrote them for `grid`) puts its pixels in
// each of the area's columns, `out` holding one run per column (device_area_of(grid).width). Each
// column's own points cover the rows from its lowest to its highest; the step from one column's
// last point to the next column's first is shared out the way a one-pixel line drawn between the
// two points' positions crosses the columns. NaN points break the line. Rows are clipped to the
// area. Bounded work, no allocation.
void runs_of_line(std::span<const line_point> points, const pixel_grid& grid,
                  std::span<column_run> out) noexcept;

// Paints `runs` row by row into `height` rows of 32-bit pixels (`stride` pixels apart): `colour`
// where a run covers the pixel, `background` elsewhere. Every pixel is written once.
void paint_runs(std::span<const column_run> runs, int height, std::uint32_t colour,
                std::uint32_t background, std::uint32_t* pixels, std::size_t stride) noexcept;

}  // namespace auscora::live
