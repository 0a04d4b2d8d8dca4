#include "review/stft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>

#include "review/wav_reader.hpp"

namespace auscora::review {

namespace {

struct fftw_freer {
    void operator()(void* p) const { fftwf_free(p); }
};

// One plan per transform size for the whole program: planning costs more than transforming a
// minute of sound. FFTW's planner is not thread-safe, executing a plan is; the plan is run on
// buffers from fftwf_alloc_*, aligned as the ones it was made with.
struct plan_cache {
    std::mutex lock;
    std::map<int, fftwf_plan> plans;
    ~plan_cache() {
        for (auto& [size, plan] : plans) {
            if (plan) fftwf_destroy_plan(plan);
        }
    }
};

fftwf_plan plan_for(int size) {
    static plan_cache cache;
    std::lock_guard hold(cache.lock);
    fftwf_plan& plan = cache.plans[size];
    if (!plan) {
        std::unique_ptr<float, fftw_freer> in(fftwf_alloc_real(static_cast<std::size_t>(size)));
        std::unique_ptr<fftwf_complex, fftw_freer> out(
            fftwf_alloc_complex(static_cast<std::size_t>(size / 2 + 1)));
        plan = fftwf_plan_dft_r2c_1d(size, in.get(), out.get(), FFTW_ESTIMATE);
    }
    return plan;
}

// 10 log10(power) for a normal positive power, to within 1e-4 dB, ten times faster than std::log10:
// the exponent from the float's bits, the logarithm of the mantissa m in [1, 2) from the series ln
// m = 2 artanh((m - 1) / (m + 1)), whose fourth term is below 1e-5 there.
inline float power_db(float power) {
    const auto bits = std::bit_cast<std::uint32_t>(power);
    const auto exponent = static_cast<float>(static_cast<int>(bits >> 23) - 127);
    const float m = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u);
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float ln_m = 2.0f * t * (1.0f + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7))));
    constexpr float db_per_octave = 3.0102999566f;  // 10 log10(2)
    constexpr float octaves_per_neper = 1.4426950409f;
    return db_per_octave * (exponent + ln_m * octaves_per_neper);
}

}  // namespace

spectrogram compute_spectrogram(std::span<const float> samples, double sample_rate) {
    // The window's and the result's sizes follow the rate and the length: both are bounded here,
    // whatever a file's header said.
    if (!(sample_rate >= min_sample_rate_hz && sample_rate <= max_sample_rate_hz)) {
        throw std::invalid_argument("The spectrogram needs a sample rate of " +
                                    std::to_string(min_sample_rate_hz) + " to " +
                                    std::to_string(max_sample_rate_hz) + " Hz.");
    }
    if (samples.size() > static_cast<std::size_t>(max_frames)) {
        throw std::invalid_argument("The signal is too long for a spectrogram.");
    }
    const int window =
        std::max(8, static_cast<int>(std::lround(spectrogram_window_s * sample_rate)));
    const int hop = std::max(1, static_cast<int>(std::lround(spectrogram_hop_s * sample_rate)));
    const int size = window;
    spectrogram s;
    s.bins = size / 2 + 1;
    s.frames = static_cast<int>(samples.size() / static_cast<std::size_t>(hop)) + 1;
    s.time_step_s = hop / sample_rate;
    s.bin_hz = sample_rate / size;
    s.db.resize(static_cast<std::size_t>(s.frames) * static_cast<std::size_t>(s.bins));

    std::vector<float> taper(static_cast<std::size_t>(window));
    double taper_sum = 0;
    for (int i = 0; i < window; ++i) {
        taper[i] =
            static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / window));
        taper_sum += taper[i];
    }
    // A sine of amplitude A peaks at A * sum / 2 in its bin: scale so that it reads A^2.
    const float power_scale = static_cast<float>(4.0 / (taper_sum * taper_sum));

    std::unique_ptr<float, fftw_freer> in(fftwf_alloc_real(static_cast<std::size_t>(size)));
    std::unique_ptr<fftwf_complex, fftw_freer> out(
        fftwf_alloc_complex(static_cast<std::size_t>(s.bins)));
    if (!in || !out) throw std::bad_alloc();
    std::fill(in.get(), in.get() + size, 0.0f);
    const fftwf_plan plan = plan_for(size);
    if (!plan) throw std::runtime_error("FFTW cannot plan the spectrogram.");

    const auto count = static_cast<std::ptrdiff_t>(samples.size());
    float max_db = spectrogram_floor_db;
    for (int f = 0; f < s.frames; ++f) {
        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(f) * hop - window / 2;
        float* frame_in = in.get();
        for (int i = 0; i < window; ++i) {
            const std::ptrdiff_t at = first + i;
            // A NaN or an infinity would spread over its frames' every bin and set the scale.
            const float x = (at >= 0 && at < count) ? samples[static_cast<std::size_t>(at)] : 0.0f;
            frame_in[i] = std::isfinite(x) ? x * taper[i] : 0.0f;
        }
        fftwf_execute_dft_r2c(plan, in.get(), out.get());
        float* row = s.db.data() + static_cast<std::size_t>(f) * static_cast<std::size_t>(s.bins);
        const fftwf_complex* bins = out.get();
        for (int k = 0; k < s.bins; ++k) {
            // Samples near the float range square past it (or sum to inf - inf, NaN, in the
            // transform): the loudest power stands for them.
            float power = (bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1]) * power_scale;
            if (!(power <= std::numeric_limits<float>::max()))
                power = std::numeric_limits<float>::max();
            row[k] = std::max(power_db(power), spectrogram_floor_db);
        }
        max_db = std::max(max_db, *std::max_element(row, row + s.bins));
    }
    s.max_db = max_db;
    return s;
}

double spectrogram_colour_top_db(const spectrogram& s) {
    return std::max(std::ceil(static_cast<double>(s.max_db) / 10) * 10,
                    spectrogram_floor_db + spectrogram_colour_span_db);
}

}  // namespace auscora::review
