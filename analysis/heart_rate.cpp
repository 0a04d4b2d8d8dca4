#include "analysis/heart_rate.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "analysis/logistic.hpp"

namespace auscora::analysis {

namespace {

// Lag of the largest value of r in [lo, hi] (local maxima preferred over the ends), refined by
// a parabola through its neighbours. Returns -1 when the range is empty.
double peak_lag(std::span<const double> r, long lo, long hi, double* value) {
    lo = std::max(lo, 1L);
    hi = std::min(hi, static_cast<long>(r.size()) - 2);
    if (hi < lo) return -1.0;
    long best = -1;
    for (long l = lo; l <= hi; ++l) {
        const bool local_max =
            r[static_cast<std::size_t>(l)] >= r[static_cast<std::size_t>(l - 1)] &&
            r[static_cast<std::size_t>(l)] >= r[static_cast<std::size_t>(l + 1)];
        if (local_max &&
            (best < 0 || r[static_cast<std::size_t>(l)] > r[static_cast<std::size_t>(best)])) {
            best = l;
        }
    }
    if (best < 0) return -1.0;  // monotonic over the range: no peak
    const double a = r[static_cast<std::size_t>(best - 1)], b = r[static_cast<std::size_t>(best)],
                 c = r[static_cast<std::size_t>(best + 1)];
    const double denom = a - 2.0 * b + c;
    const double shift = denom < 0.0 ? std::clamp(0.5 * (a - c) / denom, -0.5, 0.5) : 0.0;
    if (value) *value = b - 0.25 * (a - c) * shift;
    return static_cast<double>(best) + shift;
}

rhythm rhythm_in_range(std::span<const double> envelope, double rate_hz, double min_cycle_s,
                       double max_cycle_s) {
    rhythm out;
    const auto max_lag = static_cast<std::size_t>(std::ceil(max_cycle_s * rate_hz)) + 2;
    if (envelope.size() < max_lag + 4) {
        // Too short for the longest cycle: search what the window allows.
        max_cycle_s = std::min(max_cycle_s, (static_cast<double>(envelope.size()) - 4.0) / rate_hz);
        if (max_cycle_s <= min_cycle_s) return out;
    }
    const std::vector<double> r = windowed_autocorrelation(
        envelope, static_cast<std::size_t>(4.0 * rate_hz),
        std::min(envelope.size() - 1,
                 static_cast<std::size_t>(std::ceil(max_cycle_s * rate_hz)) + 2),
        rate_hz);
    if (r.empty() || r[0] <= 0.0) return out;
    double value = 0.0;
    const double cycle = peak_lag(r, static_cast<long>(std::floor(min_cycle_s * rate_hz)),
                                  static_cast<long>(std::ceil(max_cycle_s * rate_hz)), &value);
    if (cycle <= 0.0) return out;
    out.cycle_s = cycle / rate_hz;
    out.periodicity = value;
    // Systole: the highest peak between a quarter and half of the cycle (S1-to-S2 and S2-to-S1
    // spacings give equal peaks; the shorter is taken as systole, as in a resting heart).
    const double systole = peak_lag(r, static_cast<long>(std::floor(0.25 * cycle)),
                                    static_cast<long>(std::ceil(0.5 * cycle)), nullptr);
    out.systole_s = (systole > 0.0 ? systole : 0.4 * cycle) / rate_hz;
    out.systole_s = std::clamp(out.systole_s, 0.25 * out.cycle_s, 0.5 * out.cycle_s);
    return out;
}

}  // namespace

std::vector<double> windowed_autocorrelation(std::span<const double> x, std::size_t window,
                                             std::size_t max_lag, double rate_hz) {
    if (x.size() < window + window / 4 || window <= max_lag + 1) return autocorrelation(x, max_lag);
    const auto lo = static_cast<std::size_t>(std::floor(rate_hz * 60.0 / max_heart_rate_bpm));
    std::vector<std::vector<double>> found;
    std::vector<double> peaks;
    const std::size_t hop = std::max<std::size_t>(1, window / 4);
    for (std::size_t start = 0; start + window <= x.size(); start += hop) {
        std::vector<double> r = autocorrelation(x.subspan(start, window), max_lag);
        if (r.size() != max_lag + 1 || r[0] <= 0.0) continue;
        double peak = 0.0;
        for (std::size_t l = std::max<std::size_t>(lo, 1); l < max_lag; ++l) {
            if (r[l] >= r[l - 1] && r[l] > r[l + 1]) peak = std::max(peak, r[l]);
        }
        found.push_back(std::move(r));
        peaks.push_back(peak);
    }
    if (found.empty()) return autocorrelation(x, max_lag);
    // Real recordings hold stretches of crying, breathing, handling or lost contact, and the
    // heart may be clean for a few seconds only: the clearest windows decide. Each weighs by
    // its peak to the fourth power; windows under half the clearest peak do not count.
    const double best = *std::max_element(peaks.begin(), peaks.end());
    std::vector<double> sum(max_lag + 1, 0.0);
    double total = 0.0;
    for (std::size_t w = 0; w < found.size(); ++w) {
        if (peaks[w] < 0.5 * best) continue;
        const double weight = std::pow(peaks[w], 4.0) + 1e-12;
        for (std::size_t l = 0; l <= max_lag; ++l) sum[l] += weight * found[w][l];
        total += weight;
    }
    for (double& v : sum) v /= total;
    return sum;
}

std::vector<double> autocorrelation(std::span<const double> x, std::size_t max_lag) {
    const std::size_t n = x.size();
    if (n == 0) return {};
    max_lag = std::min(max_lag, n - 1);
    double mean = 0.0;
    for (const double v : x) mean += v;
    mean /= static_cast<double>(n);
    std::vector<double> centred(n);
    for (std::size_t i = 0; i < n; ++i) centred[i] = x[i] - mean;
    std::vector<double> r(max_lag + 1, 0.0);
    for (std::size_t lag = 0; lag <= max_lag; ++lag) {
        double acc = 0.0;
        for (std::size_t i = 0; i + lag < n; ++i) acc += centred[i] * centred[i + lag];
        r[lag] = acc;
    }
    if (r[0] > 0.0) {
        const double norm = r[0];
        for (double& v : r) v /= norm;
    }
    return r;
}

rhythm estimate_rhythm(std::span<const double> envelope, double rate_hz, double min_cycle_s,
                       double max_cycle_s) {
    return rhythm_in_range(envelope, rate_hz, min_cycle_s, max_cycle_s);
}

std::vector<rhythm> rhythm_candidates(std::span<const double> envelope, double rate_hz,
                                      std::size_t strongest) {
    const double min_cycle = 60.0 / max_heart_rate_bpm, max_cycle = 60.0 / min_heart_rate_bpm;
    const auto lo = static_cast<long>(std::floor(min_cycle * rate_hz));
    const auto hi = static_cast<long>(std::ceil(max_cycle * rate_hz));
    if (envelope.size() < static_cast<std::size_t>(lo) + 8) return {};
    const std::vector<double> r = windowed_autocorrelation(
        envelope, static_cast<std::size_t>(4.0 * rate_hz),
        std::min(envelope.size() - 1, static_cast<std::size_t>(hi) + 2), rate_hz);
    std::vector<std::pair<double, long>> peaks;  // value, lag
    for (long l = std::max(lo, 1L); l + 1 < static_cast<long>(r.size()) && l <= hi; ++l) {
        const auto u = static_cast<std::size_t>(l);
        if (r[u] >= r[u - 1] && r[u] > r[u + 1]) peaks.emplace_back(r[u], l);
    }
    std::sort(peaks.begin(), peaks.end(), std::greater<>());
    if (peaks.size() > strongest) peaks.resize(strongest);
    std::vector<double> lags;
    for (const auto& [value, lag] : peaks) {
        lags.push_back(static_cast<double>(lag));
        if (lag / 2.0 >= lo) lags.push_back(lag / 2.0);
    }
    std::vector<rhythm> out;
    for (const double lag : lags) {
        const double cycle = lag / rate_hz;
        rhythm c = rhythm_in_range(envelope, rate_hz, std::max(0.9 * min_cycle, 0.88 * cycle),
                                   std::min(1.1 * max_cycle, 1.14 * cycle));
        if (c.cycle_s <= 0.0) continue;
        const bool known = std::any_of(out.begin(), out.end(), [&](const rhythm& o) {
            return std::abs(o.cycle_s - c.cycle_s) < 0.06 * c.cycle_s;
        });
        if (!known) out.push_back(c);
    }
    return out;
}

std::vector<rhythm> local_rhythm(std::span<const double> envelope, double rate_hz,
                                 const rhythm& global) {
    const std::size_t n = envelope.size();
    std::vector<rhythm> out(n, global);
    // Windows of about sixteen cycles (at least 10 s), overlapping by three quarters: in
    // children's recordings held out, windows of six cycles locked onto noise more often than
    // they followed a real change of rate (1 % fewer rates right), and the decoding's
    // durations allow for the drift within a window.
    const auto window = static_cast<std::size_t>(std::max(10.0, 16.0 * global.cycle_s) * rate_hz);
    if (global.cycle_s <= 0.0 || n < window + window / 2) return out;
    const std::size_t hop = std::max<std::size_t>(1, window / 4);
    std::vector<double> centres;
    std::vector<std::size_t> starts;
    for (std::size_t start = 0; start + window <= n; start += hop) {
        starts.push_back(start);
        centres.push_back(static_cast<double>(start) + 0.5 * static_cast<double>(window));
    }
    // The rate is tracked from the window that repeats most clearly near the global cycle,
    // outwards, each window searching within 20 % of its neighbour's cycle: the rate may drift
    // far over a recording but little from one window to the next, and a window never jumps to
    // a multiple. A window without a peak in range keeps its neighbour's rhythm.
    const auto near = [&](std::size_t w, double cycle) {
        return rhythm_in_range(envelope.subspan(starts[w], window), rate_hz, cycle / 1.2,
                               cycle * 1.2);
    };
    std::vector<rhythm> found(starts.size(), global);
    std::size_t anchor = 0;
    for (std::size_t w = 0; w < starts.size(); ++w) {
        found[w] = near(w, global.cycle_s);
        if (found[w].periodicity > found[anchor].periodicity) anchor = w;
    }
    if (found[anchor].cycle_s <= 0.0) found[anchor] = global;
    for (std::size_t w = anchor + 1; w < starts.size(); ++w) {
        const rhythm r = near(w, found[w - 1].cycle_s);
        found[w] = r.cycle_s > 0.0 ? r : found[w - 1];
    }
    for (std::size_t w = anchor; w-- > 0;) {
        const rhythm r = near(w, found[w + 1].cycle_s);
        found[w] = r.cycle_s > 0.0 ? r : found[w + 1];
    }
    for (std::size_t t = 0; t < n; ++t) {
        const double pos = static_cast<double>(t);
        if (pos <= centres.front()) {
            out[t] = found.front();
        } else if (pos >= centres.back()) {
            out[t] = found.back();
        } else {
            const auto k = static_cast<std::size_t>(
                std::upper_bound(centres.begin(), centres.end(), pos) - centres.begin());
            const double w = (pos - centres[k - 1]) / (centres[k] - centres[k - 1]);
            out[t].cycle_s = (1.0 - w) * found[k - 1].cycle_s + w * found[k].cycle_s;
            out[t].systole_s = (1.0 - w) * found[k - 1].systole_s + w * found[k].systole_s;
            out[t].periodicity = (1.0 - w) * found[k - 1].periodicity + w * found[k].periodicity;
        }
    }
    return out;
}

double rhythm_log_odds(const rhythm_evidence& evidence, const rhythm_choice_model& model) {
    return standardised_log_odds(evidence, model.mean, model.scale, model.weight, model.bias);
}

}  // namespace auscora::analysis
