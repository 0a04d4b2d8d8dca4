#include "review/playback_render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace auscora::review {

namespace {

// Identity up to the knee, then a tanh curve that approaches (and never reaches) full scale.
float soft_knee(float x) {
    const float magnitude = std::fabs(x);
    if (magnitude <= limiter_knee) return x;
    const float room = 1.0f - limiter_knee;
    const float bent = limiter_knee + room * std::tanh((magnitude - limiter_knee) / room);
    return std::copysign(std::min(bent, 0.99999f), x);
}

// A sample near the float range times the gain would be infinite, and the limiter's gain for an
// infinite peak is 0, which turns it into NaN: the largest float stands for it.
float loudest(float x) {
    return std::clamp(x, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
}

}  // namespace

float gain_from_db(double db) {
    return static_cast<float>(std::pow(10.0, db / 20.0));
}

std::size_t render_block(render_state& s, std::span<float> out) {
    const std::size_t count = s.samples.size();
    std::size_t taken = 0;
    for (float& frame : out) {
        const double at = s.position;
        if (!(at >= 0) || at >= static_cast<double>(count)) {
            frame = 0;
            continue;
        }
        const auto i = static_cast<std::size_t>(at);
        const double fraction = at - static_cast<double>(i);
        if (fraction == 0 || i + 1 >= count) {
            frame = s.samples[i];
        } else {
            frame = static_cast<float>(s.samples[i] + (s.samples[i + 1] - s.samples[i]) * fraction);
        }
        // A NaN would reach the device through the limiter, an infinity would turn it down to
        // silence: damage plays as silence.
        if (!std::isfinite(frame)) frame = 0;
        s.position = at + s.step;
        ++taken;
    }

    // The gain, ramped when it changed, and the block's peak after it.
    const std::size_t n = out.size();
    float peak = 0;
    if (s.gain == s.applied_gain) {
        for (float& frame : out) {
            frame = loudest(frame * s.gain);
            peak = std::max(peak, std::fabs(frame));
        }
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            const float g = s.applied_gain + (s.gain - s.applied_gain) * static_cast<float>(k + 1) /
                                                 static_cast<float>(n);
            out[k] = loudest(out[k] * g);
            peak = std::max(peak, std::fabs(out[k]));
        }
        s.applied_gain = s.gain;
    }

    // The limiter: down at once to what this block needs, back up slowly.
    const float needed = peak > limiter_ceiling ? limiter_ceiling / peak : 1.0f;
    const float from = s.reduction;
    float to = needed;
    if (needed >= from) {
        const double seconds = static_cast<double>(n) / s.output_rate;
        const auto rise = static_cast<float>(1.0 - std::exp(-seconds / limiter_release_s));
        to = std::min(needed, from + (1.0f - from) * rise);
    }
    // Idle (the usual case): the block's peak is below the ceiling, so below the knee as well.
    if (from != 1.0f || to != 1.0f) {
        for (std::size_t k = 0; k < n; ++k) {
            const float r = from + (to - from) * static_cast<float>(k + 1) / static_cast<float>(n);
            out[k] = soft_knee(out[k] * r);
        }
    }
    s.reduction = to;
    return taken;
}

}  // namespace auscora::review
