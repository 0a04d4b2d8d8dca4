#include "analysis/lung_features.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "analysis/fft.hpp"

namespace auscora::analysis {

namespace {

constexpr std::size_t band_count = 16;
constexpr double bin_hz = lung_fs_hz / static_cast<double>(lung_window);
constexpr std::size_t bins = lung_window / 2 + 1;

std::size_t bin_of(double hz) {
    return static_cast<std::size_t>(std::lround(hz / bin_hz));
}

// Tones are looked for from 100 to 2000 Hz, against the mean level 3 to 12 bins either side.
const std::size_t tone_lo = bin_of(100.0);
const std::size_t tone_hi = bin_of(2000.0);
constexpr std::size_t background_near = 3;
constexpr std::size_t background_far = 12;
// The bins whose levels the tone search reads (the others' logarithms are not needed).
const std::size_t level_bins = tone_hi + background_far + 1;
constexpr std::size_t ridge_half = 3;  // frames either side a tone must last

constexpr std::size_t lpc_order = 10;
constexpr double spike_factor = 25.0;  // squared residual over its median: |e| > 3.4 sigma

double db(double power) {
    return 10.0 * std::log10(power);
}

std::array<std::size_t, band_count + 1> band_edges() {
    std::array<std::size_t, band_count + 1> edges{};
    for (std::size_t b = 0; b <= band_count; ++b) {
        const double hz = 100.0 * std::pow(3800.0 / 100.0, static_cast<double>(b) / band_count);
        edges[b] = bin_of(hz);
    }
    for (std::size_t b = 1; b <= band_count; ++b) edges[b] = std::max(edges[b], edges[b - 1] + 1);
    return edges;
}

std::vector<double> hann() {
    std::vector<double> w(lung_window);
    for (std::size_t i = 0; i < lung_window; ++i)
        w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                    static_cast<double>(lung_window));
    return w;
}

// Tonal prominence per bin: the level over the mean level of the bins background_near to
// background_far away on both sides.
void prominence(std::span<const double> level_db, std::span<double> out) {
    std::array<double, bins + 1> cum{};
    for (std::size_t k = 0; k < level_bins; ++k) cum[k + 1] = cum[k] + level_db[k];
    for (std::size_t k = tone_lo; k <= tone_hi; ++k) {
        const std::size_t lo = k > background_far ? k - background_far : 0;
        const std::size_t hi = k + background_far + 1;
        const double sum =
            (cum[k - background_near + 1] - cum[lo]) + (cum[hi] - cum[k + background_near]);
        const auto count =
            static_cast<double>((k - background_near + 1 - lo) + (hi - k - background_near));
        out[k - tone_lo] = level_db[k] - sum / count;
    }
}

// Linear-prediction coefficients (a[0] = 1) of a frame from its power spectrum (the inverse
// transform of which is the windowed frame's autocorrelation), by Levinson-Durbin.
struct lpc_tables {
    std::vector<double> cosines;  // bins x (lpc_order + 1): the lags of one bin side by side
    lpc_tables() : cosines(bins * (lpc_order + 1)) {
        for (std::size_t k = 0; k < bins; ++k)
            for (std::size_t j = 0; j <= lpc_order; ++j)
                cosines[k * (lpc_order + 1) + j] =
                    std::cos(2.0 * std::numbers::pi * static_cast<double>(j * k) /
                             static_cast<double>(lung_window));
    }
};

std::array<double, lpc_order + 1> prediction_coefficients(std::span<const double> power,
                                                          const lpc_tables& tables) {
    // All lags summed together, bin by bin: eleven independent sums instead of one long chain.
    constexpr std::size_t lags = lpc_order + 1;
    const double* c = tables.cosines.data();
    std::array<double, lags> r{};
    for (std::size_t j = 0; j < lags; ++j)
        r[j] = power[0] * c[j] + power[bins - 1] * c[(bins - 1) * lags + j];
    for (std::size_t k = 1; k + 1 < bins; ++k)
        for (std::size_t j = 0; j < lags; ++j) r[j] += 2.0 * power[k] * c[k * lags + j];
    r[0] *= 1.0001;  // a little white noise keeps the recursion stable
    std::array<double, lpc_order + 1> a{};
    a[0] = 1.0;
    double error = r[0];
    for (std::size_t i = 1; i <= lpc_order && error > 0.0; ++i) {
        double acc = r[i];
        for (std::size_t j = 1; j < i; ++j) acc += a[j] * r[i - j];
        const double k = -acc / error;
        std::array<double, lpc_order + 1> next = a;
        for (std::size_t j = 1; j < i; ++j) next[j] = a[j] + k * a[i - j];
        next[i] = k;
        a = next;
        error *= 1.0 - k * k;
    }
    return a;
}

// Crackles are short unpredictable bursts: over the frame's middle half, the residual of the
// frame's own linear prediction (breath noise whitened) has heavy tails where they are.
void crackle_measures(std::span<const double> power, const double* x, double mean,
                      const lpc_tables& tables, double* row) {
    const auto a = prediction_coefficients(power, tables);
    std::array<double, lung_window / 2> squared{};
    double m2 = 0.0, m4 = 0.0, largest = 0.0;
    for (std::size_t i = 0; i < squared.size(); ++i) {
        const std::size_t at = lung_window / 4 + i;
        double e = 0.0;
        for (std::size_t j = 0; j <= lpc_order; ++j) e += a[j] * (x[at - j] - mean);
        squared[i] = e * e;
        m2 += e * e;
        m4 += e * e * e * e;
        largest = std::max(largest, e * e);
    }
    const auto n = static_cast<double>(squared.size());
    m2 /= n;
    m4 /= n;
    const double tiny = 1e-30;
    const double median =
        lung_percentile(squared, 0.5);  // reorders them: the count below does not mind
    int spikes = 0;
    for (double e2 : squared) spikes += e2 > spike_factor * median ? 1 : 0;
    row[click_crest] = std::log((largest + tiny) / (median + tiny));
    row[click_kurtosis] = std::log((m4 + tiny) / (m2 * m2 + tiny));
    row[click_count] = static_cast<double>(spikes) / n;
}

// The power spectrum of a window: |real_fft(frame, lung_window)|^2, computed the same way (the
// half-length complex transform, then the split into even and odd samples' spectra) in buffers
// kept for the recording: real_fft itself allocates twice per call.
struct spectrum_work {
    std::vector<std::complex<double>> z;
    std::vector<std::complex<double>> twiddles;
    spectrum_work() : z(lung_window / 2), twiddles(lung_window / 2 + 1) {
        for (std::size_t k = 0; k < twiddles.size(); ++k) {
            const double angle =
                -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(lung_window);
            twiddles[k] = {std::cos(angle), std::sin(angle)};
        }
    }
};

void power_spectrum(std::span<const double> frame, spectrum_work& work, double floor,
                    std::span<double> power) {
    const std::size_t m = lung_window / 2;
    for (std::size_t i = 0; i < m; ++i) work.z[i] = {frame[2 * i], frame[2 * i + 1]};
    fft_in_place(work.z, false);
    for (std::size_t k = 0; k <= m; ++k) {
        const std::complex<double> zk = work.z[k % m];
        const std::complex<double> zc = std::conj(work.z[(m - k) % m]);
        const std::complex<double> even = 0.5 * (zk + zc);
        const std::complex<double> odd = std::complex<double>(0.0, -0.5) * (zk - zc);
        const std::complex<double> w = work.twiddles[k];
        const std::complex<double> x =
            even + std::complex<double>(w.real() * odd.real() - w.imag() * odd.imag(),
                                        w.real() * odd.imag() + w.imag() * odd.real());
        power[k] = std::norm(x) + floor;
    }
}

}  // namespace

double lung_percentile(std::span<double> values, double q) {
    if (values.empty()) return 0.0;
    const auto i = static_cast<std::size_t>(std::floor(q * static_cast<double>(values.size() - 1)));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(i), values.end());
    return values[i];
}

std::vector<double> lung_moving_mean(std::span<const double> values, std::size_t half) {
    const std::size_t n = values.size();
    std::vector<double> cum(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) cum[i + 1] = cum[i] + values[i];
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i > half ? i - half : 0;
        const std::size_t hi = std::min(n, i + half + 1);
        out[i] = (cum[hi] - cum[lo]) / static_cast<double>(hi - lo);
    }
    return out;
}

lung_frames lung_frame_features(std::span<const double> samples) {
    lung_frames frames;
    if (samples.size() < lung_window) return frames;
    const std::size_t n = (samples.size() - lung_window) / lung_hop + 1;
    frames.count = n;
    frames.base.assign(n * lung_base_count, 0.0);

    double mean = 0.0;
    for (double x : samples) mean += x;
    mean /= static_cast<double>(samples.size());
    double mean_power = 0.0;
    for (double x : samples) mean_power += (x - mean) * (x - mean);
    mean_power /= static_cast<double>(samples.size());
    // A floor under every power: silence gives equal levels rather than logs of zero.
    const double floor = 1e-10 * mean_power + 1e-20;

    const auto edges = band_edges();
    const std::vector<double> window = hann();
    const lpc_tables lpc;
    spectrum_work spectrum;
    const std::size_t tone_bins = tone_hi - tone_lo + 1;
    // The two largest buffers are kept by the thread for its next call: fresh pages of a few
    // megabytes cost more to fault in than the work done in them.
    thread_local std::vector<double> prominences, widened;
    prominences.resize(n * tone_bins);
    widened.resize(n * tone_bins);
    std::vector<double> frame(lung_window);
    std::array<double, bins> level_db{};
    std::vector<double> totals(n);

    for (std::size_t t = 0; t < n; ++t) {
        const double* x = samples.data() + t * lung_hop;
        for (std::size_t i = 0; i < lung_window; ++i) frame[i] = (x[i] - mean) * window[i];
        std::array<double, bins> power;  // every bin written below
        power_spectrum(frame, spectrum, floor, power);
        for (std::size_t k = 0; k < level_bins; ++k) level_db[k] = db(power[k]);
        double* row = frames.base.data() + t * lung_base_count;

        double total = 0.0, weighted = 0.0, low = 0.0, high = 0.0;
        for (std::size_t b = 0; b < band_count; ++b) {
            double e = 0.0;
            for (std::size_t k = edges[b]; k < edges[b + 1]; ++k) e += power[k];
            row[band_level_0 + b] = db(e);
        }
        for (std::size_t k = edges[0]; k < edges[band_count]; ++k) {
            total += power[k];
            weighted += power[k] * static_cast<double>(k) * bin_hz;
            (static_cast<double>(k) * bin_hz < 800.0 ? low : high) += power[k];
        }
        totals[t] = db(total);
        row[centroid_khz] = weighted / total / 1000.0;
        row[high_low_ratio] = db(high) - db(low);

        double log_sum = 0.0, sum = 0.0;
        for (std::size_t k = tone_lo; k <= tone_hi; ++k) {
            log_sum += level_db[k];  // dB: the same logarithm, already taken
            sum += power[k];
        }
        const double count = static_cast<double>(tone_bins);
        row[flatness] = log_sum / count - db(sum / count);

        std::span<double> prom(prominences.data() + t * tone_bins, tone_bins);
        prominence(level_db, prom);
        const auto top = std::max_element(prom.begin(), prom.end());
        row[peak_prominence] = *top;
        row[peak_khz] = static_cast<double>(tone_lo + (top - prom.begin())) * bin_hz / 1000.0;

        crackle_measures(power, x, mean, lpc, row);

        int full_scale = 0;
        for (std::size_t i = 0; i < lung_window; ++i)
            if (std::abs(x[i]) >= 0.999) ++full_scale;
        row[clipped] = static_cast<double>(full_scale) / static_cast<double>(lung_window);
    }

    // Levels relative to the median frame: the models see the recording's shape, not its gain.
    std::vector<double> sorted_totals = totals;
    const double reference = lung_percentile(sorted_totals, 0.5);
    for (std::size_t t = 0; t < n; ++t) {
        double* row = frames.base.data() + t * lung_base_count;
        for (std::size_t b = 0; b < band_count; ++b) row[band_level_0 + b] -= reference;
        row[loudness] = totals[t] - reference;
        double flux = 0.0;
        if (t > 0) {
            const double* before = row - lung_base_count;
            for (std::size_t b = 0; b < band_count; ++b)
                flux += std::max(0.0, row[band_level_0 + b] - before[band_level_0 + b]);
        }
        row[spectral_flux] = flux;
    }

    // A tone that holds: per bin, the weakest over 7 frames of the strongest of its 3 bins.
    for (std::size_t t = 0; t < n; ++t) {
        const double* p = prominences.data() + t * tone_bins;
        double* w = widened.data() + t * tone_bins;
        for (std::size_t k = 0; k < tone_bins; ++k) {
            double m = p[k];
            if (k > 0) m = std::max(m, p[k - 1]);
            if (k + 1 < tone_bins) m = std::max(m, p[k + 1]);
            w[k] = m;
        }
    }
    std::vector<double> weakest(tone_bins);
    for (std::size_t t = 0; t < n; ++t) {
        const std::size_t lo = t > ridge_half ? t - ridge_half : 0;
        const std::size_t hi = std::min(n - 1, t + ridge_half);
        // Frame by frame over whole rows (contiguous, so the minimum runs in vector registers).
        std::copy_n(widened.begin() + static_cast<std::ptrdiff_t>(lo * tone_bins), tone_bins,
                    weakest.begin());
        for (std::size_t u = lo + 1; u <= hi; ++u) {
            const double* w = widened.data() + u * tone_bins;
            for (std::size_t k = 0; k < tone_bins; ++k) weakest[k] = std::min(weakest[k], w[k]);
        }
        double best = -1e300;
        std::size_t best_k = 0;
        for (std::size_t k = 0; k < tone_bins; ++k) {
            if (weakest[k] > best) {
                best = weakest[k];
                best_k = k;
            }
        }
        double* row = frames.base.data() + t * lung_base_count;
        row[ridge_prominence] = best;
        row[ridge_khz] = static_cast<double>(tone_lo + best_k) * bin_hz / 1000.0;
    }
    return frames;
}

std::vector<float> lung_frame_inputs(const lung_frames& frames) {
    const std::size_t n = frames.count;
    std::vector<float> inputs(n * lung_frame_input_count);
    std::vector<double> column(n);
    for (std::size_t f = 0; f < lung_base_count; ++f) {
        for (std::size_t t = 0; t < n; ++t) column[t] = frames.base[t * lung_base_count + f];
        const std::vector<double> context = lung_moving_mean(column, 8);
        std::vector<double> sorted = column;
        const double median = lung_percentile(sorted, 0.5);
        for (std::size_t t = 0; t < n; ++t) {
            float* row = inputs.data() + t * lung_frame_input_count;
            row[f] = static_cast<float>(column[t]);
            row[lung_base_count + f] = static_cast<float>(context[t]);
            row[2 * lung_base_count + f] = static_cast<float>(column[t] - median);
        }
    }
    constexpr std::size_t half = 8;
    for (std::size_t c = 0; c < lung_context_peaks.size(); ++c) {
        for (std::size_t t = 0; t < n; ++t) {
            const std::size_t lo = t > half ? t - half : 0;
            const std::size_t hi = std::min(n - 1, t + half);
            double largest = frames.base[lo * lung_base_count + lung_context_peaks[c]];
            for (std::size_t u = lo + 1; u <= hi; ++u)
                largest =
                    std::max(largest, frames.base[u * lung_base_count + lung_context_peaks[c]]);
            inputs[t * lung_frame_input_count + 3 * lung_base_count + c] =
                static_cast<float>(largest);
        }
    }
    return inputs;
}

std::vector<double> lung_summary(const lung_frames& frames) {
    const std::size_t n = frames.count;
    std::vector<double> summary(lung_summary_count, 0.0);
    if (n == 0) return summary;
    std::vector<double> column(n);
    for (std::size_t f = 0; f < lung_base_count; ++f) {
        double sum = 0.0;
        for (std::size_t t = 0; t < n; ++t) {
            column[t] = frames.base[t * lung_base_count + f];
            sum += column[t];
        }
        const double mean = sum / static_cast<double>(n);
        double var = 0.0;
        for (double v : column) var += (v - mean) * (v - mean);
        double* out = summary.data() + 6 * f;
        out[0] = mean;
        out[1] = std::sqrt(var / static_cast<double>(n));
        out[2] = lung_percentile(column, 0.1);
        out[3] = lung_percentile(column, 0.5);
        out[4] = lung_percentile(column, 0.9);
        out[5] = lung_percentile(column, 0.98);
    }
    return summary;
}

}  // namespace auscora::analysis
