#include "analysis/durations.hpp"

#include <algorithm>
#include <cmath>

namespace auscora::analysis {

cycle_durations durations_for(const rhythm& r, double rate_hz) {
    const double cycle = r.cycle_s;
    // S1 122 +- 22 ms and S2 92 +- 22 ms in adults (Schmidt et al. 2010). At a child's rate the
    // sounds shorten with the cycle: together they are held under ~43 % of it, so systole and
    // diastole keep room at 200 beats per minute.
    const double shrink = std::min(1.0, 0.43 * cycle / (0.122 + 0.092));
    const double s1 = 0.122 * shrink, s2 = 0.092 * shrink;
    const double s1_sd = 0.022 * shrink, s2_sd = 0.022 * shrink;
    const double systole = std::max(0.02, r.systole_s - s1);
    const double diastole = std::max(0.02, cycle - r.systole_s - s2);
    // Systole varies little with rate; diastole varies most (Schmidt: 7 % of its mean + 6 ms).
    // Both are widened for the error of a rate estimated from a few seconds of envelope.
    const double systole_sd = 0.08 * systole + 0.012;
    const double diastole_sd = 0.08 * diastole + 0.012;

    const std::array<std::array<double, 2>, state_count> seconds{
        {{s1, s1_sd}, {systole, systole_sd}, {s2, s2_sd}, {diastole, diastole_sd}}};
    cycle_durations out;
    for (int s = 0; s < state_count; ++s) {
        duration_model& d = out[static_cast<std::size_t>(s)];
        d.mean = seconds[static_cast<std::size_t>(s)][0] * rate_hz;
        d.sd = std::max(0.5, seconds[static_cast<std::size_t>(s)][1] * rate_hz);
        d.min = std::max(1, static_cast<int>(std::floor(d.mean - 3.0 * d.sd)));
        d.max = std::max(d.min, static_cast<int>(std::ceil(d.mean + 3.0 * d.sd)));
    }
    // A child's diastole stretches far with breathing and after a pause: beyond two standard
    // deviations its log density falls linearly, up to 60 % longer than the mean, so that a long
    // cycle is decoded as one beat rather than two (on patients held out, fewer beats added).
    duration_model& filling = out[diastole_state];
    filling.tail_z = 2.0;
    filling.max =
        std::max(filling.max, static_cast<int>(std::ceil(1.6 * filling.mean + 3.0 * filling.sd)));
    return out;
}

std::vector<cycle_durations> durations_per_frame(std::span<const rhythm> rhythms, double rate_hz) {
    // The rhythm is rounded to 2 ms, so neighbouring frames share their models and the decoder
    // rebuilds its duration tables only where the rate has really moved.
    std::vector<cycle_durations> out(rhythms.size());
    const auto rounded = [](double s) { return std::round(s / 0.002) * 0.002; };
    for (std::size_t t = 0; t < rhythms.size(); ++t) {
        rhythm r = rhythms[t];
        r.cycle_s = rounded(r.cycle_s);
        r.systole_s = rounded(r.systole_s);
        out[t] = durations_for(r, rate_hz);
    }
    return out;
}

}  // namespace auscora::analysis
