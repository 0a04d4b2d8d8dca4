#include "review/demo_folder.hpp"

#include <cmath>
#include <numbers>
#include <optional>
#include <random>

#include "dsp/filters.hpp"
#include "review/fixtures.hpp"
#include "support/heart_sound.hpp"

namespace auscora::test {

namespace fs = std::filesystem;

analysis::heart_sounds synthetic_heart_marks(double seconds, unsigned seed) {
    // The same draws, in the same order, as synthetic_heart_sound's beat loop.
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double period = 60.0 / 72.0;
    analysis::heart_sounds marks{{}, {}, 72, true};
    for (double beat = 0.2; beat < seconds; beat += period * (1.0 + 0.03 * gauss(random))) {
        static_cast<void>(gauss(random));  // strength
        const double s2 = beat + 0.30 + 0.01 * gauss(random);
        if (beat + 0.11 <= seconds) marks.s1.push_back({beat, beat + 0.11});
        if (s2 + 0.08 <= seconds) marks.s2.push_back({s2, s2 + 0.08});
    }
    return marks;
}

namespace {

// The raw and the filtered signal of the recorder (mains notch, then the low-pass).
std::vector<float> filtered_as_recorded(const std::vector<float>& raw, int cutoff_hz) {
    const std::vector<double> notched = dsp::notch_filter(std::span<const float>(raw), 50, 8000);
    const std::vector<double> filtered = dsp::lowpass_filter(notched, cutoff_hz, 8000);
    return std::vector<float>(filtered.begin(), filtered.end());
}

// Noise between `low` and `high` Hz: the low-pass at `high` less the one at `low`.
std::vector<double> band_noise(std::size_t n, double low, double high, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<float> hiss(n);
    for (float& x : hiss) x = gauss(random);
    std::vector<double> band = dsp::lowpass_filter(std::span<const float>(hiss), high, 8000);
    const std::vector<double> below = dsp::lowpass_filter(std::span<const float>(hiss), low, 8000);
    for (std::size_t i = 0; i < n; ++i) band[i] -= below[i];
    return band;
}

constexpr double breath_period_s = 3.75;
constexpr double breathing_in_s = 1.5;

}  // namespace

fs::path write_demo_pair(const fs::path& folder, const std::string& name, const std::string& organ,
                         const std::string& timestamp, double seconds, unsigned seed, bool sidecar,
                         int cutoff_hz, bool murmur) {
    std::vector<float> raw = synthetic_heart_sound(seconds, seed);
    std::optional<analysis::heart_sounds> marks;
    if (organ == "Heart") marks = synthetic_heart_marks(seconds, seed);
    if (murmur && marks) {
        // Noise of 100 to 400 Hz, rising and falling between each S1 and S2.
        const std::vector<double> band = band_noise(raw.size(), 100, 400, seed + 1);
        for (std::size_t k = 0; k < marks->s1.size() && k < marks->s2.size(); ++k) {
            const double from = marks->s1[k].end_s;
            const double to = marks->s2[k].start_s;
            for (auto i = static_cast<std::size_t>(from * 8000);
                 i < static_cast<std::size_t>(to * 8000) && i < raw.size(); ++i) {
                const double at = (i / 8000.0 - from) / (to - from);
                raw[i] += static_cast<float>(0.1 * std::sin(std::numbers::pi * at) * band[i]);
            }
        }
    }
    const std::vector<float> filtered_f = filtered_as_recorded(raw, cutoff_hz);
    const fixture_pair pair =
        write_pair(folder, name, organ, timestamp, raw, sidecar, marks, &filtered_f, cutoff_hz);
    if (sidecar && murmur) {
        add_findings(pair,
                     analysis::murmur_finding{analysis::murmur_call::present, 0.83,
                                              analysis::murmur_timing::systolic},
                     std::nullopt);
    }
    return pair.raw;
}

analysis::lung_sounds synthetic_lung_findings(double seconds) {
    analysis::lung_sounds lung{analysis::lung_record_class::cas_das,
                               {0.06, 0.12, 0.16, 0.62, 0.04},
                               {},
                               60 / breath_period_s};
    for (int breath = 0; (breath + 1) * breath_period_s <= seconds; ++breath) {
        const double start = breath * breath_period_s;
        if (breath != 3) {
            lung.events.push_back({start + 0.3, start + 0.8,
                                   breath == 1 ? analysis::lung_event_type::coarse_crackle
                                               : analysis::lung_event_type::fine_crackle});
        }
        if (breath >= 1) {
            lung.events.push_back({start + 1.9, start + 2.7, analysis::lung_event_type::wheeze});
        }
    }
    return lung;
}

std::vector<float> synthetic_lung_sound(double seconds, unsigned seed) {
    constexpr double rate = 8000;
    const auto n = static_cast<std::size_t>(std::lround(seconds * rate));
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    // Breath noise: mostly below 600 Hz, swelling with each breath in and fading breathing out.
    const std::vector<double> breath = band_noise(n, 80, 600, seed + 1);
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double in_cycle = std::fmod(i / rate, breath_period_s);
        const double level = in_cycle < breathing_in_s
                                 ? 0.035 * std::sin(std::numbers::pi * in_cycle / breathing_in_s)
                                 : 0.015 * std::sin(std::numbers::pi * (in_cycle - breathing_in_s) /
                                                    (breath_period_s - breathing_in_s));
        s[i] = static_cast<float>(level * breath[i] + 0.0005 * gauss(random));
    }
    for (const analysis::lung_event& e : synthetic_lung_findings(seconds).events) {
        const auto first = static_cast<std::size_t>(e.start_s * rate);
        const auto last = std::min(n, static_cast<std::size_t>(e.end_s * rate));
        if (e.type == analysis::lung_event_type::wheeze) {
            // A tone gliding from 440 to 360 Hz, faded in and out.
            double phase = 0;
            for (std::size_t i = first; i < last; ++i) {
                const double at = double(i - first) / double(last - first);
                phase += 2 * std::numbers::pi * (440 - 80 * at) / rate;
                s[i] +=
                    static_cast<float>(0.05 * std::sin(std::numbers::pi * at) * std::sin(phase));
            }
            continue;
        }
        // Crackles: a few damped oscillations each, fine ones short and high, coarse ones longer,
        // lower and louder; about every 40 ms with some scatter.
        const bool coarse = e.type == analysis::lung_event_type::coarse_crackle;
        const double hz = coarse ? 250 : 650;
        const double decay_s = coarse ? 0.006 : 0.002;
        const double size = coarse ? 0.12 : 0.07;
        std::uniform_real_distribution<double> scatter(0.02, 0.06);
        for (double t = e.start_s; t < e.end_s; t += scatter(random)) {
            const auto at = static_cast<std::size_t>(t * rate);
            for (std::size_t i = at;
                 i < std::min(n, at + static_cast<std::size_t>(6 * decay_s * rate)); ++i) {
                const double dt = double(i - at) / rate;
                s[i] += static_cast<float>(size * std::exp(-dt / decay_s) *
                                           std::sin(2 * std::numbers::pi * hz * dt));
            }
        }
    }
    return s;
}

fs::path write_demo_lung_pair(const fs::path& folder, const std::string& name,
                              const std::string& timestamp, double seconds, bool sidecar,
                              int cutoff_hz) {
    const std::vector<float> raw = synthetic_lung_sound(seconds);
    const std::vector<float> filtered = filtered_as_recorded(raw, cutoff_hz);
    const fixture_pair pair = write_pair(folder, name, "Lungs", timestamp, raw, sidecar,
                                         std::nullopt, &filtered, cutoff_hz);
    if (sidecar) add_findings(pair, std::nullopt, synthetic_lung_findings(seconds));
    return pair.raw;
}

fs::path write_demo_folder(const fs::path& folder, double heart_seconds) {
    const fs::path newest = write_demo_pair(folder, "Ann Lee", "Heart", "20250314_092955",
                                            heart_seconds, 72, true, 500, true);
    write_demo_lung_pair(folder, "Ann Lee", "20250314_092310", 15, true, 1000);
    write_demo_pair(folder, "Ben Ortiz", "Heart", "20250311_161204", 10, 5, true, 200);
    write_demo_pair(folder, "Ben Ortiz", "Heart", "20241120_083015", 10, 6, false, 200);
    const fs::path damaged =
        write_demo_pair(folder, "Carla Diaz", "Heart", "20250312_101500", 10, 8, false, 500);
    write_truncated(damaged, damaged.string() + ".part", 58 + 4 * 24000);
    fs::rename(damaged.string() + ".part", damaged);
    return newest;
}

}  // namespace auscora::test
