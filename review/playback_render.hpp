// What the playback callback does to each block, as a pure function: take the recording's samples
// from a fractional position (a step below 1 plays slower and lower, a step of exactly 1 gives the
// samples themselves), apply the gain, and keep the result from clipping with a soft limiter.
// NaN and infinite samples play as silence.
// Real-time safe: bounded work, no allocation, no locks.
#pragma once

#include <cstddef>
#include <span>

namespace auscora::review {

// The limiter turns the block down when its peak would pass this level (-1 dBFS), and lets it
// come back up with this time constant; a soft knee above limiter_knee catches what the gain
// change cannot (the start of a sudden loud sound), so nothing ever reaches full scale.
inline constexpr float limiter_ceiling = 0.891f;
inline constexpr float limiter_knee = 0.9f;
inline constexpr double limiter_release_s = 0.3;

struct render_state {
    std::span<const float> samples;
    double position = 0;        // in samples of the recording
    double step = 1;            // recording samples per output frame
    double output_rate = 8000;  // frames per second, for the limiter's release
    float gain = 1;             // linear; a change ramps over one block
    float applied_gain = 1;     // the gain at the end of the last block
    float reduction = 1;        // the limiter's gain, 1 when it is idle
};

// Fills `out` and advances the position. Returns how many frames came from the recording; the
// rest (after its end) are silence.
std::size_t render_block(render_state& state, std::span<float> out);

// 10^(db / 20).
float gain_from_db(double db);

}  // namespace auscora::review
