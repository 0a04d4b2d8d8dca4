// Synthetic lung recordings at 8000 Hz for the lung-sound tests and benchmark: breath noise
// swelling with each breath, to which a sustained tone (a wheeze) or clicks (crackles) are added.
// The same samples on every platform: the noise comes from mt19937's specified output.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace auscora::analysis::synthetic {

inline constexpr double lung_rate_hz = 8000.0;
inline constexpr double breath_period_s = 3.0;  // 20 breaths a minute
inline constexpr double inspiration_s = 1.2;

// Loudness of the breath at time t: a raised-cosine swell in inspiration, a weaker and longer one
// in expiration, a pause before the next breath.
inline double breath_envelope(double t) {
    const double phase = std::fmod(t, breath_period_s);
    if (phase < inspiration_s) return std::sin(std::numbers::pi * phase / inspiration_s);
    const double expiration = 1.5;
    if (phase < inspiration_s + expiration)
        return 0.5 * std::sin(std::numbers::pi * (phase - inspiration_s) / expiration);
    return 0.0;
}

// Breath noise as a chest piece hears it, about `level` RMS at the breath's peak: white noise
// through six one-pole low-passes at 250 Hz (the steep fall of recorded breath sounds), a faint
// floor between breaths, a much fainter white floor, and heart sounds (60 Hz thumps, 100 a
// minute) twice as loud.
inline std::vector<double> breath_noise(double seconds, std::uint32_t seed, double level = 0.01) {
    std::mt19937 random(seed);
    auto gaussian = [&random] {  // a sum of four uniforms: near-Gaussian, unit variance
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) sum += static_cast<double>(random()) / 4294967295.0 - 0.5;
        return sum * std::sqrt(3.0);
    };
    const auto n = static_cast<std::size_t>(seconds * lung_rate_hz);
    std::vector<double> x(n);
    const double a = std::exp(-2.0 * std::numbers::pi * 250.0 / lung_rate_hz);
    // Six poles at a leave white noise of unit variance with this variance.
    double variance = 0.0;
    {
        std::vector<double> impulse(4000, 0.0);
        impulse[0] = 1.0;
        for (int stage = 0; stage < 6; ++stage) {
            double state = 0.0;
            for (double& v : impulse) v = state = a * state + (1.0 - a) * v;
        }
        for (double v : impulse) variance += v * v;
    }
    const double gain = level / std::sqrt(variance);
    std::array<double, 6> state{};
    for (std::size_t i = 0; i < n; ++i) {
        double v = gaussian();
        for (double& s : state) v = s = a * s + (1.0 - a) * v;
        const double t = static_cast<double>(i) / lung_rate_hz;
        x[i] = gain * v * (0.15 + breath_envelope(t)) + 0.001 * level * gaussian();
    }
    for (double beat = 0.1; beat < seconds; beat += 0.6) {
        const auto first = static_cast<std::size_t>(beat * lung_rate_hz);
        for (std::size_t i = 0; i < 400 && first + i < n; ++i) {
            const double t = static_cast<double>(i) / lung_rate_hz;
            x[first + i] +=
                level * std::exp(-t / 0.02) * std::sin(2.0 * std::numbers::pi * 50.0 * t);
        }
    }
    return x;
}

// A tone of `hz` from start_s to end_s at `amplitude`, with 30 ms ramps.
inline void add_tone(std::vector<double>& x, double start_s, double end_s, double hz,
                     double amplitude) {
    const double ramp = 0.03;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / lung_rate_hz;
        if (t < start_s || t >= end_s) continue;
        const double gain = std::min({1.0, (t - start_s) / ramp, (end_s - t) / ramp});
        x[i] += amplitude * gain * std::sin(2.0 * std::numbers::pi * hz * t);
    }
}

// Crackle-like clicks from start_s to end_s, `per_second` of them at random times: each a
// damped oscillation at `hz` lasting a few milliseconds.
inline void add_clicks(std::vector<double>& x, double start_s, double end_s, double per_second,
                       double hz, double amplitude, std::uint32_t seed) {
    std::mt19937 random(seed);
    const auto count = static_cast<int>((end_s - start_s) * per_second);
    for (int c = 0; c < count; ++c) {
        const double at =
            start_s + (end_s - start_s) * static_cast<double>(random()) / 4294967295.0;
        const auto first = static_cast<std::size_t>(at * lung_rate_hz);
        for (std::size_t i = 0; i < 80 && first + i < x.size(); ++i) {
            const double t = static_cast<double>(i) / lung_rate_hz;
            x[first + i] +=
                amplitude * std::exp(-t / 0.0015) * std::sin(2.0 * std::numbers::pi * hz * t);
        }
    }
}

}  // namespace auscora::analysis::synthetic
