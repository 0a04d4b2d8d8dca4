#include "audio/resampler.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace auscora::audio {

namespace {

// Fed in pieces: soxr copies its whole input into a growing internal buffer first, and one
// 60-second piece makes that buffer page-fault its way to 11 MB (several times slower).
constexpr std::size_t piece = 16384;

std::runtime_error soxr_failure(soxr_error_t error) {
    return std::runtime_error(std::string("Sample-rate conversion failed: ") + error);
}

}  // namespace

void soxr_deleter::operator()(soxr* state) const noexcept {
    soxr_delete(state);
}

resampler make_resampler(double input_rate, double output_rate, bool low_latency) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // High quality: 20-bit precision, linear phase, passband to 0.913 of the output's Nyquist
    // frequency with at most 0.01 dB of roll-off, stopband from the Nyquist frequency on.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    if (low_latency) {
        // Smaller FFT blocks: the output comes in pieces of ~60 ms instead of ~150 ms.
        runtime.log2_min_dft_size = 8;
        runtime.log2_large_dft_size = 8;
    }
    soxr_error_t error = nullptr;
    soxr_t state = soxr_create(input_rate, output_rate, 1, &error, &io, &quality, &runtime);
    if (error != nullptr || state == nullptr) {
        soxr_delete(state);
        throw soxr_failure(error ? error : "cannot create the converter");
    }
    return {std::unique_ptr<soxr, soxr_deleter>(state), input_rate, output_rate};
}

resample_step resample(resampler& converter, std::span<const float> input,
                       std::span<float> output) {
    resample_step step;
    while (step.consumed < input.size() && step.produced < output.size()) {
        const std::size_t n = std::min(piece, input.size() - step.consumed);
        std::size_t taken = 0;
        std::size_t written = 0;
        if (soxr_error_t error = soxr_process(converter.state.get(), input.data() + step.consumed,
                                              n, &taken, output.data() + step.produced,
                                              output.size() - step.produced, &written)) {
            throw soxr_failure(error);
        }
        step.consumed += taken;
        step.produced += written;
        if (taken == 0 && written == 0) break;
    }
    return step;
}

std::size_t finish_resampling(resampler& converter, std::span<float> output) {
    std::size_t produced = 0;
    while (produced < output.size()) {
        std::size_t written = 0;
        if (soxr_error_t error =
                soxr_process(converter.state.get(), nullptr, 0, nullptr, output.data() + produced,
                             output.size() - produced, &written)) {
            throw soxr_failure(error);
        }
        if (written == 0) break;
        produced += written;
    }
    return produced;
}

std::size_t input_frames_for(std::size_t output_frames, double input_rate, double output_rate) {
    // The filter looks about 10 ms ahead: without input there, the last samples would be computed
    // as if the signal stopped dead (errors of up to -40 dB in the last ~80 at 8000 Hz).
    constexpr double look_ahead_s = 0.025;
    const double ratio = input_rate / output_rate;
    return static_cast<std::size_t>(
        std::ceil((static_cast<double>(output_frames) + look_ahead_s * output_rate) * ratio));
}

std::vector<float> resample_signal(std::span<const float> input, double input_rate,
                                   double output_rate, std::size_t output_frames) {
    std::vector<float> output(output_frames);
    resampler converter = make_resampler(input_rate, output_rate);
    const std::size_t produced = resample(converter, input, output).produced;
    finish_resampling(converter, std::span(output).subspan(produced));
    return output;
}

}  // namespace auscora::audio
