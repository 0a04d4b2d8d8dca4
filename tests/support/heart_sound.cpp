#include "support/heart_sound.hpp"

#include <cmath>
#include <random>

namespace auscora::test {

namespace {

constexpr double rate = 8000;
constexpr double pi = 3.14159265358979323846;

// A heart sound component: a few low-frequency oscillations under a smooth envelope.
void add_burst(std::vector<double>& out, double at_s, double length_s, double f_low, double f_high,
               double amplitude) {
    const auto start = static_cast<std::ptrdiff_t>(at_s * rate);
    const auto n = static_cast<std::ptrdiff_t>(length_s * rate);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const std::ptrdiff_t k = start + i;
        if (k < 0 || k >= static_cast<std::ptrdiff_t>(out.size())) continue;
        const double t = static_cast<double>(i) / rate;
        const double envelope =
            std::pow(std::sin(pi * static_cast<double>(i) / static_cast<double>(n)), 2);
        // A slight downward glide, as the valves' vibration decays.
        const double f = f_high + (f_low - f_high) * t / length_s;
        out[static_cast<std::size_t>(k)] +=
            amplitude * envelope *
            (0.7 * std::sin(2 * pi * f * t) + 0.3 * std::sin(2 * pi * 1.9 * f * t));
    }
}

}  // namespace

std::vector<float> synthetic_heart_sound(double seconds, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<double> s(n, 0.0);

    // Beats: S1 (closure of the mitral and tricuspid valves), then S2 about 0.3 s later.
    const double period = 60.0 / 72.0;
    for (double beat = 0.2; beat < seconds; beat += period * (1.0 + 0.03 * gauss(random))) {
        const double strength = 1.0 + 0.1 * gauss(random);
        add_burst(s, beat, 0.11, 35, 70, 0.075 * strength);
        add_burst(s, beat + 0.30 + 0.01 * gauss(random), 0.08, 50, 110, 0.05 * strength);
    }

    // Breath noise: low-passed noise swelling with inspiration, 15 breaths a minute.
    double smooth = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        smooth += 0.08 * (gauss(random) - smooth);
        const double breath = std::pow(std::max(0.0, std::sin(2 * pi * 0.25 * t)), 2);
        s[i] += 0.012 * breath * smooth * 4;
        s[i] += 0.015 * std::sin(2 * pi * 50 * t);  // mains hum
        s[i] += 0.0008 * gauss(random);             // noise floor
    }

    return std::vector<float>(s.begin(), s.end());
}

}  // namespace auscora::test
