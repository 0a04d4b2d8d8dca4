/*
 * Turns a heart recording and its located S1 and S2 sounds into one fixed row of murmur-model
 * inputs. band_spectrogram cuts the signal into Hann-windowed frames and sums FFT power into
 * bands; measurable_cycles pairs each S1 with the following S2 and S1. murmur_inputs splits each
 * kept cycle into parts (the two sounds, and thirds of systole and of diastole), averages the
 * frames in each part with stretch_power, and converts the result to dB. From these come per-band
 * levels as medians over cycles relative to the median S1 level, contrasts between systole,
 * diastole and the sounds, timing figures and spectral centroids. Entries that need two or more
 * cycles keep the missing value otherwise.
 */
#include "analysis/murmur_features.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

#include "analysis/fft.hpp"

namespace auscora::analysis {

namespace {

constexpr std::size_t frame_length = 256;  // 32 ms: bins of 31.25 Hz
constexpr std::size_t hop = 80;            // 10 ms
// Band edges in bins: about half an octave each from 31 Hz to 2 kHz, where the recordings the
// model learned from end (they were made at 4000 Hz).
constexpr std::array<std::size_t, murmur_band_count + 1> band_edges = {1,  2,  3,  4,  6,  8, 11,
                                                                       15, 20, 27, 36, 48, 64};
// Systole and diastole are measured this far from the sounds that bound them, clear of the
// sounds' own energy spread by the frame.
constexpr double margin_s = 0.015;
constexpr float missing = -100.0f;  // stands in for cycle figures when no cycle was measured
constexpr double contrast_db = 6.0;

using band_powers = std::array<double, murmur_band_count>;

struct spectrogram {
    std::vector<band_powers> frames;  // linear power per band, frame j centred at (j*hop+128)/fs
};

// Only whole frames are taken. For example, 1000 samples give (1000 - 256) / 80 + 1 = 10 frames,
// the last covering samples 720 to 975.
spectrogram band_spectrogram(std::span<const double> x) {
    spectrogram s;
    if (x.size() < frame_length) return s;
    const std::size_t count = (x.size() - frame_length) / hop + 1;
    s.frames.resize(count);
    std::array<double, frame_length> window{};
    for (std::size_t i = 0; i < frame_length; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * static_cast<double>(i) /
                                         static_cast<double>(frame_length));
    }
    std::array<double, frame_length> frame{};
    for (std::size_t j = 0; j < count; ++j) {
        const double* at = x.data() + j * hop;
        double mean = 0;
        for (std::size_t i = 0; i < frame_length; ++i) mean += at[i];
        mean /= static_cast<double>(frame_length);
        // The frame's mean is removed before windowing so that an offset does not spread into the
        // lowest bands; bin 0 lies in no band.
        for (std::size_t i = 0; i < frame_length; ++i) frame[i] = (at[i] - mean) * window[i];
        const std::vector<std::complex<double>> spectrum = real_fft(frame, frame_length);
        for (std::size_t b = 0; b < murmur_band_count; ++b) {
            double p = 0;
            // Band b sums bins from band_edges[b] up to but not including band_edges[b + 1]. Band
            // 0 is therefore bin 1 alone, and the top band is bins 48 to 63.
            for (std::size_t k = band_edges[b]; k < band_edges[b + 1]; ++k)
                p += std::norm(spectrum[k]);
            s.frames[j][b] = p;
        }
    }
    return s;
}

// Centre of frame j in seconds; stretch_power's position lambda is its inverse.
double frame_time(std::size_t j) {
    return (static_cast<double>(j * hop) + frame_length / 2.0) / murmur_fs_hz;
}

// Mean power of the frames centred in [a, b]; the frame nearest the middle when none is.
band_powers stretch_power(const spectrogram& s, double a, double b) {
    const auto n = static_cast<std::ptrdiff_t>(s.frames.size());
    const auto position = [](double t) {
        return (t * murmur_fs_hz - frame_length / 2.0) / static_cast<double>(hop);
    };
    // A stretch takes the frames whose centres lie inside it. At 8000 Hz, with a = 0.1 s and b =
    // 0.2 s, the positions are (800 - 128) / 80 = 8.4 and (1600 - 128) / 80 = 18.4, so frames 9 to
    // 18 are averaged.
    const auto first =
        std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(std::ceil(position(a))));
    const auto last =
        std::min<std::ptrdiff_t>(n - 1, static_cast<std::ptrdiff_t>(std::floor(position(b))));
    if (first > last) {
        // When no frame centre falls inside a short stretch, the frame nearest its midpoint,
        // clamped to the ends of the spectrogram, stands for it.
        const auto j = std::clamp<std::ptrdiff_t>(std::lround(position((a + b) / 2)), 0, n - 1);
        return s.frames[static_cast<std::size_t>(j)];
    }
    band_powers sum{};
    for (std::ptrdiff_t j = first; j <= last; ++j) {
        for (std::size_t k = 0; k < murmur_band_count; ++k) {
            sum[k] += s.frames[static_cast<std::size_t>(j)][k];
        }
    }
    for (double& v : sum) v /= static_cast<double>(last - first + 1);
    return sum;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    // Linear interpolation between sorted neighbours. For 4 values and q = 0.25, at = 0.75, giving
    // v[0] + 0.75 · (v[1] - v[0]).
    const double at = q * static_cast<double>(v.size() - 1);
    const auto i = static_cast<std::size_t>(std::floor(at));
    const std::size_t j = std::min(i + 1, v.size() - 1);
    return v[i] + (at - static_cast<double>(i)) * (v[j] - v[i]);
}

double spread(const std::vector<double>& v) {
    double mean = 0;
    for (double x : v) mean += x;
    mean /= static_cast<double>(v.size());
    double ss = 0;
    for (double x : v) ss += (x - mean) * (x - mean);
    // Population standard deviation: divides by the count, not by the count minus 1.
    return std::sqrt(ss / static_cast<double>(v.size()));
}

struct cycle {
    double s1_start, s1_end, s2_start, s2_end, next_s1_start;
};

// Cycles S1 -> S2 -> next S1 whose systole and diastole are of a plausible length.
std::vector<cycle> measurable_cycles(const heart_sounds& heart) {
    std::vector<cycle> out;
    std::size_t j = 0;
    // The S2 index only moves forward, so both lists are taken to be in time order. Once no S2
    // starts after an S1 ends, the loop stops.
    for (std::size_t i = 0; i + 1 < heart.s1.size(); ++i) {
        const sound_interval& a = heart.s1[i];
        const sound_interval& next = heart.s1[i + 1];
        while (j < heart.s2.size() && heart.s2[j].start_s < a.end_s) ++j;
        if (j == heart.s2.size()) break;
        const sound_interval& s2 = heart.s2[j];
        // An S2 that ends after the next S1 begins gives no cycle, and this S1 is skipped.
        if (s2.end_s > next.start_s) continue;
        const double systole = s2.start_s - a.end_s;
        const double diastole = next.start_s - s2.end_s;
        if (systole < 0.04 || systole > 0.6 || diastole < 0.04 || diastole > 2.0) continue;
        out.push_back({a.start_s, a.end_s, s2.start_s, s2.end_s, next.start_s});
    }
    return out;
}

double db(double p, double floor) {
    // The floor keeps zero power finite instead of minus infinity.
    return 10.0 * std::log10(p + floor);
}

}  // namespace

std::vector<float> murmur_inputs(std::span<const double> samples, const heart_sounds& heart) {
    // Every entry starts as missing; the path for fewer than two cycles fills only a few scalars.
    std::vector<float> row(murmur_input_count, missing);
    const double seconds = static_cast<double>(samples.size()) / murmur_fs_hz;
    const spectrogram s = band_spectrogram(samples);
    double mean_power = 0;
    for (const band_powers& f : s.frames) {
        for (double p : f) mean_power += p;
    }
    // Mean over frames of each frame's summed band power; the max keeps an empty spectrogram from
    // dividing by zero.
    mean_power /= std::max<double>(1.0, static_cast<double>(s.frames.size()));
    // Powers are compared in dB above a floor far below the recording's level, so digital
    // silence gives finite numbers.
    const double floor = 1e-12 * mean_power / murmur_band_count + 1e-30;

    std::vector<cycle> cycles;
    for (const cycle& c : measurable_cycles(heart)) {
        // Only cycles whose next S1 starts no later than the last frame's centre are kept, so each
        // part lies within the frames.
        if (c.next_s1_start <= frame_time(s.frames.empty() ? 0 : s.frames.size() - 1)) {
            cycles.push_back(c);
        }
    }
    constexpr std::size_t b_count = murmur_band_count;
    const std::size_t scalars = murmur_cycle_count_input;
    row[scalars] = static_cast<float>(cycles.size());
    row[scalars + 1] = heart.reliable ? 1.0f : 0.0f;
    row[scalars + 4] =
        std::isfinite(heart.heart_rate_bpm) ? static_cast<float>(heart.heart_rate_bpm) : -1.0f;
    row[scalars + 7] = static_cast<float>(seconds);
    // With fewer than two cycles, only the count, reliability, heart rate, length, cycles per
    // second and zero coverage are set. The band and contrast entries stay missing.
    if (cycles.size() < 2) {
        row[scalars + 2] = static_cast<float>(static_cast<double>(cycles.size()) / seconds);
        row[scalars + 3] = 0.0f;
        return row;
    }

    // Per cycle, each part's band powers in dB.
    const std::size_t n = cycles.size();
    std::vector<std::array<band_powers, murmur_part_count>> parts_db(n);
    std::vector<std::array<double, murmur_part_count>> totals_db(n);
    std::vector<double> sys_centroid(n), dia_centroid(n), systoles(n), diastoles(n);
    double covered = 0;
    for (std::size_t c = 0; c < n; ++c) {
        const cycle& y = cycles[c];
        std::array<band_powers, murmur_part_count> p;
        p[0] = stretch_power(s, y.s1_start, y.s1_end);
        p[4] = stretch_power(s, y.s2_start, y.s2_end);
        for (int half = 0; half < 2; ++half) {
            double a = (half == 0 ? y.s1_end : y.s2_end) + margin_s;
            double b = (half == 0 ? y.s2_start : y.next_s1_start) - margin_s;
            // When the sounds lie closer than twice the margin, both edges collapse to the
            // midpoint, and all three thirds take the frame nearest it.
            if (b < a) a = b = (a + b) / 2;
            for (int third = 0; third < 3; ++third) {
                // Systole's thirds go to parts 1 to 3 and diastole's to parts 5 to 7, with the
                // sounds at parts 0 and 4.
                p[static_cast<std::size_t>(1 + half * 4 + third)] =
                    stretch_power(s, a + (b - a) * third / 3.0, a + (b - a) * (third + 1) / 3.0);
            }
        }
        for (std::size_t k = 0; k < murmur_part_count; ++k) {
            double total = 0;
            for (std::size_t b = 0; b < b_count; ++b) {
                parts_db[c][k][b] = db(p[k][b], floor);
                total += p[k][b];
            }
            // A total sums every band's power, so its floor is the per-band floor times the band
            // count.
            totals_db[c][k] = db(total, floor * b_count);
        }
        // Power-weighted mean band centre in Hz over three consecutive parts. Band 0's centre is,
        // for example, 31.25 · 1.5 ≈ 47 Hz. The result is 0 when there is no power.
        const auto centroid = [&](std::size_t first) {
            double weighted = 0, total = 0;
            for (std::size_t b = 0; b < b_count; ++b) {
                const double centre =
                    31.25 * 0.5 * static_cast<double>(band_edges[b] + band_edges[b + 1]);
                const double power = p[first][b] + p[first + 1][b] + p[first + 2][b];
                weighted += power * centre;
                total += power;
            }
            return total > 0 ? weighted / total : 0.0;
        };
        sys_centroid[c] = centroid(1);
        dia_centroid[c] = centroid(5);
        systoles[c] = y.s2_start - y.s1_end;
        diastoles[c] = y.next_s1_start - y.s2_end;
        covered += y.next_s1_start - y.s1_start;
    }
    std::vector<double> values(n);
    for (std::size_t c = 0; c < n; ++c) values[c] = totals_db[c][0];
    const double ref = quantile(values, 0.5);  // the S1s' level: every level is relative to it

    for (std::size_t k = 0; k < murmur_part_count; ++k) {
        for (std::size_t b = 0; b < b_count; ++b) {
            for (std::size_t c = 0; c < n; ++c) values[c] = parts_db[c][k][b];
            // Part k's block: for each band, the median over cycles of its level minus the S1
            // reference.
            row[k * b_count + b] = static_cast<float>(quantile(values, 0.5) - ref);
        }
    }
    // Power-averaged parts: systole's and diastole's three thirds, the two sounds.
    const auto mean_db = [&](std::size_t c, std::size_t b, std::initializer_list<std::size_t> ks) {
        double sum = 0;
        for (std::size_t k : ks) sum += std::pow(10.0, parts_db[c][k][b] / 10.0);
        // Averages power, not dB: parts at 0 and -10 dB average 1 and 0.1 to 0.55, about -2.6 dB.
        return 10.0 * std::log10(sum / static_cast<double>(ks.size()));
    };
    // After the per-part blocks come nine blocks of one value per band, filled band by band.
    std::size_t at = murmur_part_count * b_count;
    std::vector<double> sys_dia(n), sys_sounds(n), dia_sounds(n);
    for (std::size_t b = 0; b < b_count; ++b) {
        int over = 0;
        for (std::size_t c = 0; c < n; ++c) {
            const double sys = mean_db(c, b, {1, 2, 3});
            const double dia = mean_db(c, b, {5, 6, 7});
            const double sounds = mean_db(c, b, {0, 4});
            sys_dia[c] = sys - dia;
            sys_sounds[c] = sys - sounds;
            dia_sounds[c] = dia - sounds;
            // Counts the cycles in which systole is more than 6 dB above diastole in this band;
            // block 5 stores their share.
            over += sys_dia[c] > contrast_db ? 1 : 0;
        }
        row[at + b] = static_cast<float>(quantile(sys_dia, 0.5));
        row[at + b_count + b] = static_cast<float>(quantile(sys_dia, 0.25));
        // Block 2 is the interquartile range of the systole-to-diastole contrast across cycles.
        row[at + 2 * b_count + b] =
            static_cast<float>(quantile(sys_dia, 0.75) - quantile(sys_dia, 0.25));
        row[at + 3 * b_count + b] = static_cast<float>(quantile(sys_sounds, 0.5));
        row[at + 4 * b_count + b] = static_cast<float>(quantile(dia_sounds, 0.5));
        row[at + 5 * b_count + b] =
            static_cast<float>(static_cast<double>(over) / static_cast<double>(n));
        // Mid-systole against mid-diastole, and early systole (where most children's murmurs
        // are) against it: the parts farthest from the sounds' spread energy.
        for (std::size_t c = 0; c < n; ++c) {
            // sys_dia and sys_sounds are reused here for single-part contrasts: part 2 is
            // mid-systole, part 6 mid-diastole and part 1 early systole.
            sys_dia[c] = parts_db[c][2][b] - parts_db[c][6][b];
            sys_sounds[c] = parts_db[c][1][b] - parts_db[c][6][b];
        }
        row[at + 7 * b_count + b] = static_cast<float>(quantile(sys_dia, 0.5));
        row[at + 8 * b_count + b] = static_cast<float>(quantile(sys_sounds, 0.5));
        // Block 6 ignores the cycles: it is the median level of every frame in this band, relative
        // to the S1 reference.
        std::vector<double> all(s.frames.size());
        for (std::size_t j = 0; j < s.frames.size(); ++j) all[j] = db(s.frames[j][b], floor);
        row[at + 6 * b_count + b] = static_cast<float>(quantile(all, 0.5) - ref);
    }

    row[scalars + 2] = static_cast<float>(static_cast<double>(n) / seconds);
    // Share of the recording spanned by the kept cycles, each counted from its S1 start to the
    // next S1 start.
    row[scalars + 3] = static_cast<float>(covered / seconds);
    row[scalars + 5] = static_cast<float>(quantile(systoles, 0.5));
    row[scalars + 6] = static_cast<float>(quantile(diastoles, 0.5));
    std::vector<double> sys_total(n), dia_total(n);
    for (std::size_t c = 0; c < n; ++c) {
        const auto mean_total = [&](std::initializer_list<std::size_t> ks) {
            double sum = 0;
            // Each part's total is converted back to power before averaging, as in mean_db.
            for (std::size_t k : ks) sum += std::pow(10.0, totals_db[c][k] / 10.0);
            return 10.0 * std::log10(sum / static_cast<double>(ks.size()));
        };
        sys_total[c] = mean_total({1, 2, 3});
        dia_total[c] = mean_total({5, 6, 7});
        sys_dia[c] = sys_total[c] - dia_total[c];
        // Systole is set against that cycle's own S1 total, while diastole is set against ref, the
        // median S1 level over cycles.
        sys_sounds[c] = sys_total[c] - totals_db[c][0];
        dia_sounds[c] = dia_total[c] - ref;
    }
    row[scalars + 8] = static_cast<float>(quantile(sys_dia, 0.5));
    row[scalars + 9] = static_cast<float>(quantile(sys_dia, 0.25));
    row[scalars + 10] = static_cast<float>(quantile(sys_dia, 0.75));
    row[scalars + 11] = static_cast<float>(quantile(sys_sounds, 0.5));
    row[scalars + 12] = static_cast<float>(quantile(dia_sounds, 0.5));
    // Beat-to-beat spread, in dB, of the systole and diastole totals.
    row[scalars + 13] = static_cast<float>(spread(sys_total));
    row[scalars + 14] = static_cast<float>(spread(dia_total));
    // Median over cycles of the systolic and diastolic centroids, in Hz.
    row[scalars + 15] = static_cast<float>(quantile(sys_centroid, 0.5));
    row[scalars + 16] = static_cast<float>(quantile(dia_centroid, 0.5));
    return row;
}

}  // namespace auscora::analysis
