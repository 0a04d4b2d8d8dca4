#include "analysis/lung_features.hpp"

#include "analysis/fft.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>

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
constexpr std::size_t ridge_frames = 2 * ridge_half + 1;

constexpr std::size_t lpc_order = 10;
constexpr double spike_factor = 25.0;  // squared residual over its median: |e| > 3.4 sigma

// The natural logarithm scaled: log10 costs the library a natural logarithm and more, and this
// is taken ~160 times a frame.
double db(double power) {
    constexpr double per_neper = 10.0 / std::numbers::ln10;
    return per_neper * std::log(power);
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
    std::array<double, bins + 1> cum;  // only the first level_bins + 1 are read
    cum[0] = 0.0;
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

// The k-th smallest of values[0, n), the same value std::nth_element finds, without reordering
// them (`scratch` holds 2·n): partitions that write every value to both sides and advance the
// side it belongs to (no branch on the data, so no mispredictions: four times faster on a
// frame's residual), then nth_element itself for the last few or after a bad run of pivots.
double kth_smallest(const double* values, std::size_t n, std::size_t k, double* scratch) {
    const double* from = values;
    double* spare[2] = {scratch, scratch + n};
    int next = 0;
    for (int pass = 0; n > 24 && pass < 12; ++pass) {
        const double a = from[0], b = from[n / 2], c = from[n - 1];
        const double pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
        double* to = spare[next];
        double* top = to + n;  // the values above the pivot fill `to` from its end down
        std::size_t below = 0, above = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = from[i];
            to[below] = x;
            below += x < pivot ? 1 : 0;
            top[-1 - static_cast<std::ptrdiff_t>(above)] = x;
            above += x > pivot ? 1 : 0;
        }
        const std::size_t equal = n - below - above;
        if (k >= below && k < below + equal) return pivot;
        if (k < below) {
            from = to;
            n = below;
        } else {
            from = top - above;
            k -= below + equal;
            n = above;
        }
        next = 1 - next;
    }
    double* rest = spare[next];
    std::copy_n(from, n, rest);
    std::nth_element(rest, rest + static_cast<std::ptrdiff_t>(k), rest + n);
    return rest[k];
}

// The same with a guess at the answer (a neighbouring frame's): one pass keeps the values near
// it, and when the k-th smallest is among them only those few are searched.
double kth_smallest_near(const double* values, std::size_t n, std::size_t k, double guess,
                         double* scratch) {
    if (guess > 0.0) {
        const double lo = 0.7 * guess, hi = 1.4 * guess;
        std::size_t below = 0, near = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = values[i];
            scratch[near] = x;
            near += static_cast<std::size_t>(x >= lo) & static_cast<std::size_t>(x <= hi);
            below += static_cast<std::size_t>(x < lo);
        }
        if (k >= below && k < below + near) {
            std::nth_element(scratch, scratch + static_cast<std::ptrdiff_t>(k - below),
                             scratch + near);
            return scratch[k - below];
        }
    }
    return kth_smallest(values, n, k, scratch);
}

// Crackles are short unpredictable bursts: over the frame's middle half, the residual of the
// frame's own linear prediction (breath noise whitened) has heavy tails where they are.
// `median` is the frame before's median squared residual, and becomes this frame's.
void crackle_measures(std::span<const double> power, const double* centred,
                      const lpc_tables& tables, double& median, double* row) {
    const auto a = prediction_coefficients(power, tables);
    // The residuals side by side, each summed over the coefficients in order: the sums do not
    // wait on each other.
    constexpr std::size_t first = lung_window / 4;
    std::array<double, lung_window / 2> residual;
    residual.fill(0.0);
    for (std::size_t j = 0; j <= lpc_order; ++j) {
        const double* from = centred + first - j;
        for (std::size_t i = 0; i < residual.size(); ++i) residual[i] += a[j] * from[i];
    }
    std::array<double, lung_window / 2> squared;  // every one written below
    double m2 = 0.0, m4 = 0.0, largest = 0.0;
    for (std::size_t i = 0; i < squared.size(); ++i) {
        const double e = residual[i];
        squared[i] = e * e;
        m2 += e * e;
        m4 += e * e * e * e;
        largest = std::max(largest, e * e);
    }
    const auto n = static_cast<double>(squared.size());
    m2 /= n;
    m4 /= n;
    const double tiny = 1e-30;
    // The median as lung_percentile takes it.
    std::array<double, 2 * squared.size()> scratch;
    median = kth_smallest_near(squared.data(), squared.size(), (squared.size() - 1) / 2, median,
                               scratch.data());
    int spikes = 0;
    for (double e2 : squared) spikes += e2 > spike_factor * median ? 1 : 0;
    row[click_crest] = std::log((largest + tiny) / (median + tiny));
    row[click_kurtosis] = std::log((m4 + tiny) / (m2 * m2 + tiny));
    row[click_count] = static_cast<double>(spikes) / n;
}

// The power spectrum of a window: |real_fft(frame, lung_window)|^2, computed the same way (the
// half-length complex transform, then the split into even and odd samples' spectra), with the
// transform written out for its one length: the samples land in bit-reversed order as they are
// windowed, and the butterflies whose twiddle is 1 are additions. The nonzero values are those
// of fft_in_place to the last bit (a zero may differ in sign; the powers cannot).
constexpr std::size_t half_window = lung_window / 2;  // the complex transform's length

struct spectrum_work {
    std::vector<double> window;  // Hann
    std::array<std::uint16_t, half_window> reversed;
    fft_twiddles stages = fft_stage_twiddles(half_window);  // those of fft_in_place
    std::vector<std::complex<double>> twiddles = real_fft_twiddles(lung_window);  // of real_fft
    std::array<double, 2 * half_window> z;  // re, im interleaved
    spectrum_work() : window(hann()) {
        std::size_t bits = 0;
        while ((std::size_t{1} << bits) < half_window) ++bits;
        for (std::size_t i = 0; i < half_window; ++i) {
            std::size_t r = 0;
            for (std::size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
            reversed[i] = static_cast<std::uint16_t>(r);
        }
    }
};

// The window of samples x, their mean already taken out, transformed with the Hann window.
void power_spectrum(const double* x, spectrum_work& work, double floor, std::span<double> power) {
    constexpr std::size_t m = half_window;
    double* d = work.z.data();
    const double* w = work.window.data();
    for (std::size_t i = 0; i < m; ++i) {
        double* at = d + 2 * work.reversed[i];
        at[0] = x[2 * i] * w[2 * i];
        at[1] = x[2 * i + 1] * w[2 * i + 1];
    }
    for (std::size_t i = 0; i < m; i += 2) {  // stage 2: the twiddle is 1
        double* a = d + 2 * i;
        const double ur = a[0], ui = a[1], vr = a[2], vi = a[3];
        a[0] = ur + vr;
        a[1] = ui + vi;
        a[2] = ur - vr;
        a[3] = ui - vi;
    }
    for (std::size_t len = 4; len <= m; len <<= 1) {
        const std::size_t half = len / 2;
        const double* wr = work.stages.re.data() + half;
        const double* wi = work.stages.im.data() + half;
        for (std::size_t i = 0; i < m; i += len) {
            double* a = d + 2 * i;
            double* b = d + 2 * (i + half);
            {
                const double vr = b[0], vi = b[1], ur = a[0], ui = a[1];
                a[0] = ur + vr;
                a[1] = ui + vi;
                b[0] = ur - vr;
                b[1] = ui - vi;
            }
            for (std::size_t k = 1; k < half; ++k) {
                const double xr = b[2 * k], xi = b[2 * k + 1];
                const double vr = xr * wr[k] - xi * wi[k];
                const double vi = xr * wi[k] + xi * wr[k];
                const double ur = a[2 * k], ui = a[2 * k + 1];
                a[2 * k] = ur + vr;
                a[2 * k + 1] = ui + vi;
                b[2 * k] = ur - vr;
                b[2 * k + 1] = ui - vi;
            }
        }
    }
    // Even and odd samples' spectra, then one radix-2 step (odd = -i/2 (zk - conj z[m-k]),
    // written out: the library's complex product checks for infinities).
    for (std::size_t k = 0; k <= m; ++k) {
        const std::size_t p = k % m, q = (m - k) % m;
        const double even_re = 0.5 * (d[2 * p] + d[2 * q]);
        const double even_im = 0.5 * (d[2 * p + 1] - d[2 * q + 1]);
        const double odd_re = 0.5 * (d[2 * p + 1] + d[2 * q + 1]);
        const double odd_im = -0.5 * (d[2 * p] - d[2 * q]);
        const std::complex<double> tw = work.twiddles[k];
        const double re = even_re + (tw.real() * odd_re - tw.imag() * odd_im);
        const double im = even_im + (tw.real() * odd_im + tw.imag() * odd_re);
        power[k] = re * re + im * im + floor;
    }
}

// A tone that holds: per bin, the weakest over the frames within ridge_half of frame t of the
// strongest of its 3 bins; the frame's ridge is the bin where that is highest. `widened` holds
// the widened prominences of the last ridge_frames frames (frame u in row u % ridge_frames), up
// to t + ridge_half or the last frame.
void ridge(std::span<const double> widened, std::size_t t, std::size_t n, std::span<double> weakest,
           std::span<double> base) {
    const std::size_t tone_bins = weakest.size();
    const std::size_t lo = t > ridge_half ? t - ridge_half : 0;
    const std::size_t hi = std::min(n - 1, t + ridge_half);
    // Frame by frame over whole rows (contiguous, so the minimum runs in vector registers).
    std::copy_n(widened.begin() + static_cast<std::ptrdiff_t>((lo % ridge_frames) * tone_bins),
                tone_bins, weakest.begin());
    for (std::size_t u = lo + 1; u <= hi; ++u) {
        const double* w = widened.data() + (u % ridge_frames) * tone_bins;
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
    double* row = base.data() + t * lung_base_count;
    row[ridge_prominence] = best;
    row[ridge_khz] = static_cast<double>(tone_lo + best_k) * bin_hz / 1000.0;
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
    const lpc_tables lpc;
    spectrum_work spectrum;
    const std::size_t tone_bins = tone_hi - tone_lo + 1;
    // The tones' prominences widened to their neighbour bins, for the last ridge_frames frames:
    // a frame's ridge is found once the frames after it are in (a buffer for the recording
    // would cost more in fresh pages than the work done in it).
    std::vector<double> prom(tone_bins), widened(ridge_frames * tone_bins), weakest(tone_bins);
    std::array<double, bins> level_db{};
    std::array<double, lung_window> centred;  // the frame's samples less the recording's mean
    std::vector<double> totals(n);
    double median_residual = 0.0;

    for (std::size_t t = 0; t < n; ++t) {
        const double* x = samples.data() + t * lung_hop;
        for (std::size_t i = 0; i < lung_window; ++i) centred[i] = x[i] - mean;
        std::array<double, bins> power;  // every bin written below
        power_spectrum(centred.data(), spectrum, floor, power);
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

        prominence(level_db, prom);
        const auto top = std::max_element(prom.begin(), prom.end());
        row[peak_prominence] = *top;
        row[peak_khz] = static_cast<double>(tone_lo + (top - prom.begin())) * bin_hz / 1000.0;

        crackle_measures(power, centred.data(), lpc, median_residual, row);

        int full_scale = 0;
        for (std::size_t i = 0; i < lung_window; ++i)
            if (std::abs(x[i]) >= 0.999) ++full_scale;
        row[clipped] = static_cast<double>(full_scale) / static_cast<double>(lung_window);

        double* w = widened.data() + (t % ridge_frames) * tone_bins;
        w[0] = std::max(prom[0], prom[1]);
        for (std::size_t k = 1; k + 1 < tone_bins; ++k)  // no branch: vector registers
            w[k] = std::max(std::max(prom[k], prom[k - 1]), prom[k + 1]);
        w[tone_bins - 1] = std::max(prom[tone_bins - 1], prom[tone_bins - 2]);
        if (t >= ridge_half) ridge(widened, t - ridge_half, n, weakest, frames.base);
    }
    for (std::size_t t = n > ridge_half ? n - ridge_half : 0; t < n; ++t)
        ridge(widened, t, n, weakest, frames.base);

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

    return frames;
}

lung_inputs_state lung_inputs_start(std::span<const double> summary) {
    lung_inputs_state state;
    for (std::size_t f = 0; f < lung_base_count; ++f) state.median[f] = summary[6 * f + 3];
    return state;
}

lung_inputs_state lung_inputs_start(const lung_frames& frames) {
    const std::size_t n = frames.count;
    lung_inputs_state state;
    std::vector<double> column(n);
    for (std::size_t f = 0; f < lung_base_count; ++f) {
        for (std::size_t t = 0; t < n; ++t) column[t] = frames.base[t * lung_base_count + f];
        state.median[f] = lung_percentile(column, 0.5);
    }
    return state;
}

void lung_frame_inputs(const lung_frames& frames, lung_inputs_state& state, std::size_t first,
                       std::size_t last, std::span<float> rows) {
    const std::size_t n = frames.count;
    constexpr std::size_t half = 8;  // the context: 17 frames
    if (first >= last) return;
    // Running sums from frame state.summed to the last a row's context reaches, each taken as
    // lung_moving_mean takes them (one after the other from frame 0), so the means are the same.
    const std::size_t from = state.summed;
    const std::size_t to = std::min(n, last + half);  // sums[i - from] is the sum over [0, i)
    std::vector<double> sums(to - from + 1);
    const double* base = frames.base.data();
    for (std::size_t f = 0; f < lung_base_count; ++f) {
        sums[0] = state.sum[f];
        for (std::size_t i = from; i < to; ++i)
            sums[i - from + 1] = sums[i - from] + base[i * lung_base_count + f];
        for (std::size_t t = first; t < last; ++t) {
            const std::size_t lo = t > half ? t - half : 0;
            const std::size_t hi = std::min(n, t + half + 1);
            const double value = base[t * lung_base_count + f];
            float* row = rows.data() + (t - first) * lung_frame_input_count;
            row[f] = static_cast<float>(value);
            row[lung_base_count + f] = static_cast<float>((sums[hi - from] - sums[lo - from]) /
                                                          static_cast<double>(hi - lo));
            row[2 * lung_base_count + f] = static_cast<float>(value - state.median[f]);
        }
    }
    // The next block's first context starts at last - half.
    const std::size_t next = std::max(from, last > half ? last - half : 0);
    for (std::size_t f = 0; f < lung_base_count; ++f) {
        double sum = state.sum[f];
        for (std::size_t i = from; i < next; ++i) sum += base[i * lung_base_count + f];
        state.sum[f] = sum;
    }
    state.summed = next;
    for (std::size_t c = 0; c < lung_context_peaks.size(); ++c) {
        const std::size_t f = lung_context_peaks[c];
        for (std::size_t t = first; t < last; ++t) {
            const std::size_t lo = t > half ? t - half : 0;
            const std::size_t hi = std::min(n - 1, t + half);
            double largest = base[lo * lung_base_count + f];
            for (std::size_t u = lo + 1; u <= hi; ++u)
                largest = std::max(largest, base[u * lung_base_count + f]);
            rows[(t - first) * lung_frame_input_count + 3 * lung_base_count + c] =
                static_cast<float>(largest);
        }
    }
}

std::vector<float> lung_frame_inputs(const lung_frames& frames) {
    std::vector<float> inputs(frames.count * lung_frame_input_count);
    lung_inputs_state state = lung_inputs_start(frames);
    lung_frame_inputs(frames, state, 0, frames.count, inputs);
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
        // As lung_percentile takes them, each searched for only among the values the one before
        // left on its side (the values at those places are the same).
        const auto at = [n](double q) {
            return static_cast<std::size_t>(std::floor(q * static_cast<double>(n - 1)));
        };
        // The value at sorted place i, given that the places before `from` hold smaller values
        // and those from `to` on larger ones.
        const auto place = [&column](std::size_t from, std::size_t i, std::size_t to) {
            const auto begin = column.begin();
            std::nth_element(begin + static_cast<std::ptrdiff_t>(from),
                             begin + static_cast<std::ptrdiff_t>(i),
                             begin + static_cast<std::ptrdiff_t>(to));
            return column[i];
        };
        const std::size_t i10 = at(0.1), i50 = at(0.5), i90 = at(0.9), i98 = at(0.98);
        out[3] = place(0, i50, n);
        out[2] = place(0, i10, i50 + 1);
        out[4] = place(i50, i90, n);
        out[5] = place(i90, i98, n);
    }
    return summary;
}

}  // namespace auscora::analysis
