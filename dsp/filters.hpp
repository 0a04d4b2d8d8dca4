// Signal conditioning for recorded heart and lung sounds: a mains-hum notch and a Butterworth
// low-pass, each designed as a transfer function (b, a) and applied forward and backward so the
// filtered signal keeps its timing (zero phase). Double precision throughout; no clipping.
//
// The zero-phase routine pads the input with an odd extension of 3·L samples at each end
// (L = number of coefficients) and starts each pass from the filter's steady state, so results
// agree with scipy.signal.filtfilt(b, a, x) with its default settings.
#pragma once

#include <span>
#include <vector>

#include "dsp/conditioning.hpp"

namespace auscora::dsp {

// Transfer function b(z)/a(z), coefficients in ascending powers of z^-1.
struct iir_coefficients {
    std::vector<double> b;
    std::vector<double> a;
};

// Highest low-pass order accepted. Orders well above 8 at low cutoffs are numerically poor in
// transfer-function form; the recordings use order 6.
inline constexpr int max_lowpass_order = 20;

// The defaults below are the recordings' own settings (dsp/conditioning.hpp).
inline constexpr conditioning recording_defaults{};

// Second-order notch at `freq` Hz with quality factor Q (bandwidth freq/Q) for sample rate fs.
// Throws std::invalid_argument unless 0 < freq < fs/2, fs > 0 and Q > 0 (all finite).
iir_coefficients notch_design(double freq, double fs = recording_defaults.sample_rate_hz,
                              double Q = recording_defaults.notch_q);

// Digital Butterworth low-pass of the given order (bilinear transform with pre-warping), unit
// gain at 0 Hz and -3 dB at `cutoff`. Throws std::invalid_argument unless 0 < cutoff < fs/2,
// fs > 0 (finite) and 1 <= order <= max_lowpass_order.
iir_coefficients butterworth_lowpass_design(double cutoff,
                                            double fs = recording_defaults.sample_rate_hz,
                                            int order = recording_defaults.lowpass_order);

// Delay-line contents (transposed direct form II, L-1 values) the filter settles to under an
// unending input of 1.0; scale by a sample value to start a pass without a start-up transient.
// Throws std::invalid_argument for empty b or a, a[0] == 0, or a pole at z = 1.
std::vector<double> steady_state(const iir_coefficients& coeffs);

// One causal pass over `data` in place. `state` holds the L-1 delay-line values, is used as the
// starting state and is left holding the state after the last sample.
void filter_in_place(const iir_coefficients& coeffs, std::span<double> state,
                     std::span<double> data);

// Zero-phase filtering: odd extension by 3·L samples at each end, a forward and a backward pass
// each started from the steady state, extension removed. Returns data.size() samples; the same
// ones on every processor. Throws std::invalid_argument for data of 3·L samples or fewer, for
// empty b or a, a[0] == 0, or a pole at z = 1 (no steady state).
// Memory: the extended signal lives in a buffer that the calling thread keeps for its next call
// (up to 16 MB); a result of 2 MB or more may have up to 2 MB of spare capacity, so that its
// pages can be huge pages where the system offers them.
std::vector<double> filtfilt(const iir_coefficients& coeffs, std::span<const double> data);

// Removes mains hum at `freq` Hz without phase shift (notch_design + filtfilt).
std::vector<double> notch_filter(std::span<const double> data,
                                 double freq = recording_defaults.notch_frequency_hz,
                                 double fs = recording_defaults.sample_rate_hz,
                                 double Q = recording_defaults.notch_q);

// Zero-phase Butterworth low-pass (butterworth_lowpass_design + filtfilt); the two passes give
// -6 dB at `cutoff`.
std::vector<double> lowpass_filter(std::span<const double> data, double cutoff,
                                   double fs = recording_defaults.sample_rate_hz,
                                   int order = recording_defaults.lowpass_order);

// The same for a capture as it comes (32-bit float): each sample is widened to double where the
// filter reads it, so the result is exactly that of the widened samples, without a widened copy
// of the whole input.
std::vector<double> notch_filter(std::span<const float> data,
                                 double freq = recording_defaults.notch_frequency_hz,
                                 double fs = recording_defaults.sample_rate_hz,
                                 double Q = recording_defaults.notch_q);
std::vector<double> lowpass_filter(std::span<const float> data, double cutoff,
                                   double fs = recording_defaults.sample_rate_hz,
                                   int order = recording_defaults.lowpass_order);

}  // namespace auscora::dsp
