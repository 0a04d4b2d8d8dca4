// Sample-rate conversion for inputs that cannot deliver 8000 Hz themselves: a thin wrapper around
// libsoxr, used by the recording's capture and by the live stream. No Qt, no PortAudio.
//
// The quality is fixed for both: linear phase (the waveform keeps its shape), flat within 0.01 dB
// up to 91 % of the output's Nyquist frequency (3652 Hz at 8000 Hz), and at least 120 dB of
// attenuation from the output's Nyquist frequency on, so nothing above 4 kHz folds back into the
// recording. The filter's delay is compensated: output sample 0 is the input's sample 0.
//
// How to use: make_resampler(in, out), then resample() with each piece of input as it comes and
// finish_resampling() once it has ended. Neither allocates nor frees memory in a way the caller can
// bound, so neither belongs in an audio callback. resample_signal() converts a whole signal.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

struct soxr;

namespace auscora::audio {

struct soxr_deleter {
    void operator()(soxr* state) const noexcept;
};

struct resampler {
    std::unique_ptr<soxr, soxr_deleter> state;
    double input_rate = 0;
    double output_rate = 0;
};

// `low_latency` trades a little speed for small output bursts (for a live display: output every
// few tens of milliseconds instead of every ~150 ms); the conversion itself is the same. Throws
// std::runtime_error with libsoxr's message when the rates are not usable.
resampler make_resampler(double input_rate, double output_rate, bool low_latency = false);

struct resample_step {
    std::size_t consumed = 0;  // input samples taken
    std::size_t produced = 0;  // output samples written
};

// Converts as much of `input` as fits: all of it unless `output` fills up first. The converter
// keeps the input it cannot convert yet (the filter's length); finish_resampling() releases it.
resample_step resample(resampler& converter, std::span<const float> input, std::span<float> output);

// The end of the input: writes what the converter still holds, up to output.size(); returns the
// number of samples written.
std::size_t finish_resampling(resampler& converter, std::span<float> output);

// The input length that yields `output_frames` samples once converted, each of them computed from
// real input (25 ms more than their span: the filter looks ahead).
std::size_t input_frames_for(std::size_t output_frames, double input_rate, double output_rate);

// A whole signal: exactly `output_frames` samples at `output_rate` (zeros after the end of a
// too-short input).
std::vector<float> resample_signal(std::span<const float> input, double input_rate,
                                   double output_rate, std::size_t output_frames);

}  // namespace auscora::audio
