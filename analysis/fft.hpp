// A small radix-2 FFT, enough for the analytic signals the envelopes need.
#pragma once

#include <complex>
#include <span>
#include <vector>

namespace auscora::analysis {

// The smallest power of two >= n.
std::size_t fft_size(std::size_t n);

// The forward twiddles of every stage of an n-point transform (n a power of two) side by side:
// stage len's k-th, exp(-2 pi i k / len), at len / 2 + k. Each is computed directly rather than by
// repeated multiplication so the error stays flat.
struct fft_twiddles {
    std::vector<double> re, im;
};
fft_twiddles fft_stage_twiddles(std::size_t n);

// exp(-2 pi i k / n) for k = 0 to n/2: the twiddles of real_fft's last radix-2 step.
std::vector<std::complex<double>> real_fft_twiddles(std::size_t n);

// In-place FFT of a power-of-two length; `inverse` computes the unscaled inverse transform.
void fft_in_place(std::span<std::complex<double>> data, bool inverse);

// Spectrum bins 0 to n/2 of `x` zero-padded to the power of two n (>= 2), by one complex FFT
// of half the length.
std::vector<std::complex<double>> real_fft(std::span<const double> x, std::size_t n);

}  // namespace auscora::analysis
