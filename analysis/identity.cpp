#include "analysis/identity.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

#include "analysis/durations.hpp"
#include "analysis/logistic.hpp"

namespace auscora::analysis {

namespace {

struct sound_measure {
    double centre_s;   // energy centroid
    double log_pitch;  // log RMS frequency
    double spread_s;   // energy-weighted standard deviation of time about the peak
};

// Samples [lo, hi] of a window of half_s about t_s, held within [floor_s, ceiling_s] (halfway to
// the neighbouring sounds, so that a neighbour at a fast rate never counts).
std::pair<long, long> window(double t_s, double half_s, double floor_s, double ceiling_s, double fs,
                             std::size_t n) {
    const double a = std::max(t_s - half_s, floor_s), b = std::min(t_s + half_s, ceiling_s);
    const long lo = std::max(0L, std::lround(a * fs));
    const long hi = std::min(static_cast<long>(n) - 1, std::lround(b * fs));
    return {lo, hi};
}

double mean(std::span<const double> v) {
    double sum = 0.0;
    for (const double x : v) sum += x;
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

// Mean over its standard error; 0 with fewer than three values or no spread.
double t_statistic(std::span<const double> v) {
    if (v.size() < 3) return 0.0;
    const double m = mean(v);
    double ss = 0.0;
    for (const double x : v) ss += (x - m) * (x - m);
    const double se =
        std::sqrt(ss / static_cast<double>(v.size() - 1) / static_cast<double>(v.size()));
    return se > 0.0 ? m / se : 0.0;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

sound_character measure_sound_character(std::span<const double> band, double fs,
                                        std::span<const sound_interval> s1,
                                        std::span<const sound_interval> s2) {
    sound_character out;
    const std::size_t n = band.size();
    if (n < 3 || s1.size() < 2 || s2.empty()) return out;

    // Energy smoothed over 10 ms: the sound's shape without its oscillation.
    std::vector<double> cum(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) cum[i + 1] = cum[i] + band[i] * band[i];
    const long smooth = std::max(1L, std::lround(0.005 * fs));
    const auto energy = [&](long i) {
        const long a = std::max(0L, i - smooth);
        const long b = std::min(static_cast<long>(n), i + smooth + 1);
        return (cum[static_cast<std::size_t>(b)] - cum[static_cast<std::size_t>(a)]) /
               static_cast<double>(b - a);
    };

    // Every sound in time order, tagged 1 or 2.
    struct mark {
        sound_interval at;
        int kind;
    };
    std::vector<mark> marks;
    for (const auto& s : s1) marks.push_back({s, 1});
    for (const auto& s : s2) marks.push_back({s, 2});
    std::sort(marks.begin(), marks.end(),
              [](const mark& a, const mark& b) { return a.at.start_s < b.at.start_s; });
    const auto centre = [](const sound_interval& s) { return 0.5 * (s.start_s + s.end_s); };

    std::vector<sound_measure> measured(marks.size());
    for (std::size_t k = 0; k < marks.size(); ++k) {
        const double c = centre(marks[k].at);
        const double floor_s = k > 0 ? 0.5 * (centre(marks[k - 1].at) + c) : 0.0;
        const double ceiling_s = k + 1 < marks.size() ? 0.5 * (c + centre(marks[k + 1].at))
                                                      : static_cast<double>(n) / fs;
        // The centre: the energy centroid over the mark and 30 ms either side.
        const double half = 0.5 * (marks[k].at.end_s - marks[k].at.start_s) + 0.03;
        auto [lo, hi] = window(c, half, floor_s, ceiling_s, fs, n);
        double w = 0.0, wt = 0.0;
        for (long i = lo; i <= hi; ++i) {
            const double e = energy(i);
            w += e;
            wt += e * static_cast<double>(i);
        }
        sound_measure& m = measured[k];
        m.centre_s = w > 0.0 ? wt / w / fs : c;
        // Pitch: RMS frequency over 50 ms either side, from the energy of the first difference.
        std::tie(lo, hi) = window(m.centre_s, 0.05, floor_s, ceiling_s, fs, n);
        double ex = 0.0, ed = 0.0;
        for (long i = std::max(1L, lo); i <= hi; ++i) {
            const double x = band[static_cast<std::size_t>(i)];
            const double d = x - band[static_cast<std::size_t>(i - 1)];
            ex += x * x;
            ed += d * d;
        }
        m.log_pitch = ex > 0.0 && ed > 0.0 ? 0.5 * std::log(ed / ex) : 0.0;
        // Length: the spread in time of the energy above its floor, 80 ms either side of the peak.
        std::tie(lo, hi) = window(m.centre_s, 0.1, floor_s, ceiling_s, fs, n);
        long peak = lo;
        for (long i = lo; i <= hi; ++i) {
            if (energy(i) > energy(peak)) peak = i;
        }
        std::tie(lo, hi) = window(static_cast<double>(peak) / fs, 0.08, floor_s, ceiling_s, fs, n);
        double least = energy(lo);
        for (long i = lo; i <= hi; ++i) least = std::min(least, energy(i));
        double s0 = 0.0, s1m = 0.0, s2m = 0.0;
        for (long i = lo; i <= hi; ++i) {
            const double v = energy(i) - least;
            const double t = static_cast<double>(i - peak);
            s0 += v;
            s1m += v * t;
            s2m += v * t * t;
        }
        m.spread_s =
            s0 > 0.0 ? std::sqrt(std::max(0.0, s2m / s0 - (s1m / s0) * (s1m / s0))) / fs : 0.0;
    }

    // Cycles: an S1, the S2 after it, the next S1, with nothing else between.
    std::vector<double> pitch, length, systole, diastole;
    for (std::size_t k = 0; k + 2 < marks.size(); ++k) {
        if (marks[k].kind != 1 || marks[k + 1].kind != 2 || marks[k + 2].kind != 1) continue;
        const sound_measure &a = measured[k], &b = measured[k + 1], &next = measured[k + 2];
        pitch.push_back(b.log_pitch - a.log_pitch);
        length.push_back(1000.0 * (b.spread_s - a.spread_s));
        systole.push_back(b.centre_s - a.centre_s);
        diastole.push_back(next.centre_s - b.centre_s);
    }
    out.cycles = systole.size();
    if (out.cycles == 0) return out;
    const double sys = median(systole), dia = median(diastole);
    out.systole_share = sys + dia > 0.0 ? sys / (sys + dia) : 0.0;
    out.pitch_t = t_statistic(pitch);
    out.length_t = t_statistic(length);
    if (out.cycles >= 4) {
        // Least-squares slope of systole on the cycle, and its standard error.
        std::vector<double> cycle(out.cycles);
        for (std::size_t i = 0; i < out.cycles; ++i) cycle[i] = systole[i] + diastole[i];
        const double mc = mean(cycle), ms = mean(systole);
        double sxy = 0.0, sxx = 0.0;
        for (std::size_t i = 0; i < out.cycles; ++i) {
            sxy += (cycle[i] - mc) * (systole[i] - ms);
            sxx += (cycle[i] - mc) * (cycle[i] - mc);
        }
        if (sxx > 0.0) {
            const double slope = sxy / sxx;
            double residual = 0.0;
            for (std::size_t i = 0; i < out.cycles; ++i) {
                const double e = systole[i] - ms - slope * (cycle[i] - mc);
                residual += e * e;
            }
            const double se = std::sqrt(residual / static_cast<double>(out.cycles - 2) / sxx);
            if (se > 0.0) out.steadiness_t = (0.5 - slope) / se;
        }
    }
    return out;
}

bool s1_s2_swapped(const sound_character& character) {
    if (character.systole_share <= 0.0 || std::abs(character.systole_share - 0.5) >= 0.05) {
        return false;
    }
    // Each cue counts by how consistently it holds over the cycles.
    const double evidence = character.pitch_t - character.length_t + character.steadiness_t;
    return evidence < 0.0;
}

identity_inputs identity_evidence(double network_margin, const sound_character& character,
                                  double rate_bpm) {
    const bool measured = character.cycles > 0;
    return {network_margin,
            character.pitch_t,
            character.length_t,
            character.steadiness_t,
            measured ? character.systole_share - 0.5 : 0.0,
            std::isfinite(rate_bpm) ? rate_bpm / 100.0 : 1.0};
}

double swap_log_odds(const identity_inputs& inputs, const identity_model& model) {
    return standardised_log_odds(inputs, model.mean, model.scale, model.weight, model.bias);
}

void swap_sound_labels(std::vector<int>& states) {
    for (int& s : states) s = (s + 2) % state_count;
}

}  // namespace auscora::analysis
