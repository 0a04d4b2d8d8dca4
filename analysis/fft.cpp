#include "analysis/fft.hpp"

#include <cmath>
#include <map>
#include <numbers>
#include <utility>

namespace auscora::analysis {

std::size_t fft_size(std::size_t n) {
    std::size_t size = 1;
    while (size < n) size <<= 1;
    return size;
}

fft_twiddles fft_stage_twiddles(std::size_t n) {
    fft_twiddles t{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        for (std::size_t k = 0; k < half; ++k) {
            const double angle =
                -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(len);
            t.re[half + k] = std::cos(angle);
            t.im[half + k] = std::sin(angle);
        }
    }
    return t;
}

std::vector<std::complex<double>> real_fft_twiddles(std::size_t n) {
    std::vector<std::complex<double>> w(n / 2 + 1);
    for (std::size_t k = 0; k < w.size(); ++k) {
        const double angle =
            -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        w[k] = {std::cos(angle), std::sin(angle)};
    }
    return w;
}

void fft_in_place(std::span<std::complex<double>> data, bool inverse) {
    const std::size_t n = data.size();
    if (n < 2) return;
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    // The twiddles kept per thread, one table per size (powers of two: a handful at most): the
    // trigonometry costs as much as the transform.
    thread_local std::map<std::size_t, fft_twiddles> tables;
    fft_twiddles& table = tables[n];
    if (table.re.size() != n) table = fft_stage_twiddles(n);
    const std::vector<double>& tw_re = table.re;
    const std::vector<double>& tw_im = table.im;
    const double sign = inverse ? -1.0 : 1.0;            // the inverse uses the conjugates
    double* d = reinterpret_cast<double*>(data.data());  // re, im interleaved
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        const double* wr = tw_re.data() + half;
        const double* wi = tw_im.data() + half;
        for (std::size_t i = 0; i < n; i += len) {
            double* a = d + 2 * i;
            double* b = d + 2 * (i + half);
            // Written out: the library's complex product checks for infinities on every call.
            for (std::size_t k = 0; k < half; ++k) {
                const double xr = b[2 * k], xi = b[2 * k + 1];
                const double w_im = sign * wi[k];
                const double vr = xr * wr[k] - xi * w_im;
                const double vi = xr * w_im + xi * wr[k];
                const double ur = a[2 * k], ui = a[2 * k + 1];
                a[2 * k] = ur + vr;
                a[2 * k + 1] = ui + vi;
                b[2 * k] = ur - vr;
                b[2 * k + 1] = ui - vi;
            }
        }
    }
}

std::vector<std::complex<double>> real_fft(std::span<const double> x, std::size_t n) {
    const std::size_t m = n / 2;
    std::vector<std::complex<double>> z(m);
    for (std::size_t i = 0; i < m; ++i) {
        const double re = 2 * i < x.size() ? x[2 * i] : 0.0;
        const double im = 2 * i + 1 < x.size() ? x[2 * i + 1] : 0.0;
        z[i] = {re, im};
    }
    fft_in_place(z, false);
    thread_local std::map<std::size_t, std::vector<std::complex<double>>> tables;
    auto& w_table = tables[n];
    if (w_table.size() != m + 1) w_table = real_fft_twiddles(n);
    // Even and odd samples' spectra from z, then one radix-2 step.
    std::vector<std::complex<double>> out(m + 1);
    for (std::size_t k = 0; k <= m; ++k) {
        const std::complex<double> zk = z[k % m];
        const std::complex<double> zc = std::conj(z[(m - k) % m]);
        const std::complex<double> even = 0.5 * (zk + zc);
        const std::complex<double> odd = std::complex<double>(0.0, -0.5) * (zk - zc);
        const std::complex<double> w = w_table[k];
        out[k] = even + std::complex<double>(w.real() * odd.real() - w.imag() * odd.imag(),
                                             w.real() * odd.imag() + w.imag() * odd.real());
    }
    return out;
}

}  // namespace auscora::analysis
