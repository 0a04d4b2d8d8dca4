// What a waveform view draws of a stretch of samples: every sample when there are few enough,
// else the first and the last and each pixel column's lowest and highest sample, in the order
// they occur, at their own times. The line looks the same as drawing every sample, at a cost that
// depends on the view's width, not on the recording's length. Pure.
//
// The live chart reduces per pixel column as well (live/envelope.hpp), but for another grid: its
// columns are device pixel edges of a fixed window, and it keeps each column's first, lowest,
// highest and last value snapped to pixel rows, without their times. Here the extremes' places in
// time are the point (the line is drawn through them, at any zoom), so the two do not share code.
#pragma once

#include <span>
#include <vector>

namespace auscora::review {

struct wave_point {
    double time_s;
    float value;
};

// The points for [from_s, to_s] on `columns` pixel columns, with one sample beyond each end so the
// line runs to the edges. Into `out` (cleared first), to reuse its memory.
void waveform_envelope(std::span<const float> samples, double sample_rate, double from_s,
                       double to_s, int columns, std::vector<wave_point>& out);

}  // namespace auscora::review
