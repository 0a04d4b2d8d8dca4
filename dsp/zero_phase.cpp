// Zero-phase application of the filters (filtfilt) and the single causal pass it is made of.
//
// Speed: a recursive filter is one long dependency chain, so a plain loop waits on the latency
// of every multiply-add. For the notch (L = 3) and the order-6 low-pass (L = 7) the extended
// signal is cut into P chunks that run side by side as independent chains in vector lanes, each
// with the plain recursion in the reference operation order. What a chunk needs from before it
// is its start state, found in one of two ways (see chunk_start): a short warm-up over the end
// of the previous chunk when the filter forgets quickly (the low-pass), or a first sweep from a
// zero state chained through A^rows when it does not (the mains notch). Results agree with one
// sequential pass to the rounding noise of the recursion itself (about 1e-13 of the signal
// scale; ~5e-11 for the 200 Hz order-6 low-pass, whose poles crowd z = 1). The extended buffer
// is kept lane-interleaved (row r holds sample r of every chunk) so each step loads and stores
// P neighbouring values.
//
// Memory: the extended signal and the result come from dsp/work_memory.hpp, which keeps the
// former for the thread's next call and prepares fresh pages in one step.
#include "dsp/filters.hpp"
#include "dsp/work_memory.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace auscora::dsp {
namespace {

// ---- Filtering ----

// b and a padded to a common length L and divided by a[0].
iir_coefficients normalised(const iir_coefficients& coeffs, const char* who) {
    if (coeffs.b.empty()) throw std::invalid_argument(std::string(who) + ": numerator b is empty");
    if (coeffs.a.empty())
        throw std::invalid_argument(std::string(who) + ": denominator a is empty");
    const double a0 = coeffs.a[0];
    if (a0 == 0 || !std::isfinite(a0))
        throw std::invalid_argument(std::string(who) + ": a[0] must be finite and non-zero");
    const std::size_t length = std::max(coeffs.b.size(), coeffs.a.size());
    iir_coefficients result{std::vector<double>(length, 0.0), std::vector<double>(length, 0.0)};
    for (std::size_t i = 0; i < coeffs.b.size(); ++i) result.b[i] = coeffs.b[i] / a0;
    for (std::size_t i = 0; i < coeffs.a.size(); ++i) result.a[i] = coeffs.a[i] / a0;
    return result;
}

// Steady state zi of normalised coefficients: solves (I - A)·zi = B by Gaussian elimination with
// partial pivoting, A being the delay line's transition matrix (first column -a[1..], ones above
// the diagonal) and B = b[1..] - a[1..]·b[0].
std::vector<double> solve_steady_state(const iir_coefficients& c) {
    const std::size_t n = c.a.size() - 1;
    std::vector<double> m(n * n, 0.0);
    std::vector<double> rhs(n);
    for (std::size_t i = 0; i < n; ++i) {
        m[i * n + i] = 1.0;
        m[i * n] += c.a[i + 1];
        if (i + 1 < n) m[i * n + i + 1] = -1.0;
        rhs[i] = c.b[i + 1] - c.a[i + 1] * c.b[0];
    }
    for (std::size_t j = 0; j < n; ++j) {
        std::size_t pivot = j;
        for (std::size_t i = j + 1; i < n; ++i)
            if (std::fabs(m[i * n + j]) > std::fabs(m[pivot * n + j])) pivot = i;
        if (pivot != j) {
            for (std::size_t k = 0; k < n; ++k) std::swap(m[j * n + k], m[pivot * n + k]);
            std::swap(rhs[j], rhs[pivot]);
        }
        // A zero pivot means a pole at z = 1: no steady state exists.
        if (m[j * n + j] == 0)
            throw std::invalid_argument(
                "the filter has a pole at z = 1, so no steady state to start from");
        const double inverse = 1.0 / m[j * n + j];
        for (std::size_t i = j + 1; i < n; ++i) m[i * n + j] *= inverse;
        for (std::size_t i = j + 1; i < n; ++i)
            for (std::size_t k = j + 1; k < n; ++k) m[i * n + k] -= m[i * n + j] * m[j * n + k];
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < i; ++k) rhs[i] -= rhs[k] * m[i * n + k];
    for (std::size_t k = n; k-- > 0;) {
        rhs[k] /= m[k * n + k];
        for (std::size_t i = 0; i < k; ++i) rhs[i] -= rhs[k] * m[i * n + k];
    }
    return rhs;
}

// One causal pass of the transposed direct form II over `count` samples spaced `stride` apart,
// for any L. The operation order is the reference one: z[i] = (z[i+1] + x·b[i+1]) - y·a[i+1].
void filter_strided(const iir_coefficients& c, double* z, double* data, std::ptrdiff_t stride,
                    std::size_t count) {
    const std::size_t length = c.b.size();
    const double* b = c.b.data();
    const double* a = c.a.data();
    if (length == 1) {
        for (std::size_t k = 0; k < count; ++k, data += stride) *data = *data * b[0];
        return;
    }
    for (std::size_t k = 0; k < count; ++k, data += stride) {
        const double x = *data;
        const double y = z[0] + b[0] * x;
        for (std::size_t i = 1; i + 1 < length; ++i) z[i - 1] = z[i] + x * b[i] - y * a[i];
        z[length - 2] = b[length - 1] * x - a[length - 1] * y;
        *data = y;
    }
}

// Writes samples [first, last) of the odd extension of x by `edge` samples at each end to
// dst, dst + stride, ... Samples of any type are widened first, so float input gives exactly
// what the same values as double give.
template <typename Sample>
void write_extended(std::span<const Sample> x, std::size_t edge, std::size_t first,
                    std::size_t last, double* dst, std::ptrdiff_t stride) {
    const std::size_t n = x.size();
    const double front = 2 * static_cast<double>(x[0]);
    const double back = 2 * static_cast<double>(x[n - 1]);
    std::size_t i = first;
    for (; i < last && i < edge; ++i, dst += stride) *dst = front - x[edge - i];
    for (; i < last && i < edge + n; ++i, dst += stride) *dst = x[i - edge];
    for (; i < last; ++i, dst += stride) *dst = back - x[n - 2 - (i - edge - n)];
}

// Copies the samples of [first, last) that belong to the original signal (extended index
// edge .. edge+n-1), read from src, src + stride, ..., to their place in out.
void read_unextended(const double* src, std::ptrdiff_t stride, std::size_t first, std::size_t last,
                     std::size_t edge, std::size_t n, double* out) {
    const std::size_t begin = std::max(first, edge);
    const std::size_t end = std::min(last, edge + n);
    src += static_cast<std::ptrdiff_t>(begin - first) * stride;
    for (std::size_t i = begin; i < end; ++i, src += stride) out[i - edge] = *src;
}

template <typename Sample>
std::vector<double> filtfilt_generic(const iir_coefficients& c, std::span<const Sample> x,
                                     const std::vector<double>& zi) {
    const std::size_t length = c.b.size();
    const std::size_t edge = 3 * length;
    const std::size_t total = x.size() + 2 * edge;
    const work_lease work(total);
    double* ext = work.data;
    write_extended(x, edge, 0, total, ext, 1);
    std::vector<double> z(length - 1);
    for (std::size_t i = 0; i + 1 < length; ++i) z[i] = zi[i] * ext[0];
    filter_strided(c, z.data(), ext, 1, total);
    for (std::size_t i = 0; i + 1 < length; ++i) z[i] = zi[i] * ext[total - 1];
    filter_strided(c, z.data(), ext + total - 1, -1, total);
    std::vector<double> out;
    out.reserve(x.size());
    prepare_pages(out.data(), x.size() * sizeof(double), x.size() * sizeof(double));
    out.assign(ext + edge, ext + edge + x.size());
    return out;
}

// ---- Fixed-length filters run as P side-by-side chunks ----

// A lane sweep advances P independent delay lines (state[i·P + p] is value i of lane p) over
// `rows` rows of P interleaved samples, starting at `row` and moving `stride` doubles per row,
// and overwrites the samples with the outputs if it stores. All versions round identically.
using lane_sweep = void (*)(const double* b, const double* a, double* state, double* row,
                            std::ptrdiff_t stride, std::size_t rows);

template <int L, int P, bool Store>
void sweep_scalar(const double* b, const double* a, double* state, double* row,
                  std::ptrdiff_t stride, std::size_t rows) {
    // Private copies: the stores through `row` cannot alias them, so they stay in registers.
    double bb[L];
    double aa[L];
    double z[L - 1][P];
    std::copy(b, b + L, bb);
    std::copy(a, a + L, aa);
    for (int i = 0; i < L - 1; ++i)
        for (int p = 0; p < P; ++p) z[i][p] = state[i * P + p];
    for (std::size_t r = 0; r < rows; ++r, row += stride) {
        double x[P];
        double y[P];
        for (int p = 0; p < P; ++p) x[p] = row[p];
        for (int p = 0; p < P; ++p) y[p] = z[0][p] + bb[0] * x[p];
        for (int i = 1; i < L - 1; ++i)
            for (int p = 0; p < P; ++p) z[i - 1][p] = z[i][p] + x[p] * bb[i] - y[p] * aa[i];
        for (int p = 0; p < P; ++p) z[L - 2][p] = bb[L - 1] * x[p] - aa[L - 1] * y[p];
        if constexpr (Store) {
            for (int p = 0; p < P; ++p) row[p] = y[p];
        }
    }
    for (int i = 0; i < L - 1; ++i)
        for (int p = 0; p < P; ++p) state[i * P + p] = z[i][p];
}

struct lane_kernels {
    lane_sweep run;            // only advances the states
    lane_sweep run_and_store;  // also writes the outputs
};

#if defined(__GNUC__)
// GCC and Clang: the lanes as explicit vectors of four doubles, so the delay lines stay in
// vector registers. The same code is compiled for plain x86-64 (two SSE2 instructions per
// vector) and, chosen at run time, for AVX2 (one instruction).
#define AUSCORA_DSP_VECTOR_LANES 1

typedef double double4 __attribute__((vector_size(32)));

// Every loop below has a constant trip count; unrolling them all lets the compiler keep the
// arrays of vectors in registers.
#define AUSCORA_DSP_UNROLL _Pragma("GCC unroll 32")

template <int L, int V, bool Store>
[[gnu::always_inline]] inline void sweep_vectors(const double* b, const double* a, double* state,
                                                 double* row, std::ptrdiff_t stride,
                                                 std::size_t rows) {
    constexpr int P = 4 * V;
    double4 bb[L];
    double4 aa[L];
    double4 z[L - 1][V];
    AUSCORA_DSP_UNROLL for (int i = 0; i < L; ++i) {
        bb[i] = double4{b[i], b[i], b[i], b[i]};
        aa[i] = double4{a[i], a[i], a[i], a[i]};
    }
    AUSCORA_DSP_UNROLL for (int i = 0; i < L - 1; ++i) {
        AUSCORA_DSP_UNROLL for (int v = 0; v < V; ++v) {
            std::memcpy(&z[i][v], state + i * P + 4 * v, sizeof(double4));
        }
    }
    for (std::size_t r = 0; r < rows; ++r, row += stride) {
        double4 x[V];
        double4 y[V];
        AUSCORA_DSP_UNROLL for (int v = 0; v < V; ++v) {
            std::memcpy(&x[v], row + 4 * v, sizeof(double4));
            y[v] = z[0][v] + bb[0] * x[v];
        }
        AUSCORA_DSP_UNROLL for (int i = 1; i < L - 1; ++i) {
            AUSCORA_DSP_UNROLL for (int v = 0; v < V; ++v) {
                z[i - 1][v] = z[i][v] + x[v] * bb[i] - y[v] * aa[i];
            }
        }
        AUSCORA_DSP_UNROLL for (int v = 0; v < V; ++v) {
            z[L - 2][v] = bb[L - 1] * x[v] - aa[L - 1] * y[v];
            if constexpr (Store) std::memcpy(row + 4 * v, &y[v], sizeof(double4));
        }
    }
    AUSCORA_DSP_UNROLL for (int i = 0; i < L - 1; ++i) {
        AUSCORA_DSP_UNROLL for (int v = 0; v < V; ++v) {
            std::memcpy(state + i * P + 4 * v, &z[i][v], sizeof(double4));
        }
    }
}
#undef AUSCORA_DSP_UNROLL

template <int L, int V, bool Store>
void sweep_baseline(const double* b, const double* a, double* state, double* row,
                    std::ptrdiff_t stride, std::size_t rows) {
    sweep_vectors<L, V, Store>(b, a, state, row, stride, rows);
}

#if defined(__x86_64__) || defined(__i386__)
#define AUSCORA_DSP_AVX2_LANES 1

template <int L, int V, bool Store>
[[gnu::target("avx2")]] void sweep_avx2(const double* b, const double* a, double* state,
                                        double* row, std::ptrdiff_t stride, std::size_t rows) {
    sweep_vectors<L, V, Store>(b, a, state, row, stride, rows);
}

bool cpu_has_avx2() {
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    return has_avx2;
}
#endif
#endif

template <std::size_t N>
using square_matrix = std::array<std::array<double, N>, N>;

template <std::size_t N>
square_matrix<N> matrix_product(const square_matrix<N>& x, const square_matrix<N>& y) {
    square_matrix<N> result{};
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t k = 0; k < N; ++k)
            for (std::size_t j = 0; j < N; ++j) result[i][j] += x[i][k] * y[k][j];
    return result;
}

// Largest |entry|; infinite if any entry is not finite (an unstable filter's powers overflow).
template <std::size_t N>
double largest_magnitude(const square_matrix<N>& x) {
    double largest = 0;
    for (const auto& row : x)
        for (double v : row) {
            if (!std::isfinite(v)) return std::numeric_limits<double>::infinity();
            largest = std::max(largest, std::fabs(v));
        }
    return largest;
}

// How the start state of each chunk is found.
enum class chunk_start {
    // Each chunk's lane first runs from a zero state over the last `warm_rows` samples of the
    // chunk before it; the filter forgets its state that fast (|A^warm_rows| < 1e-20), so the
    // lane arrives at the true start state, rounding aside. Cheap and always accurate.
    warm_up,
    // A first sweep runs every chunk from a zero state; chunk p then starts from
    // A^rows · (start of chunk p-1) + (zero-start end state of chunk p-1). Used when the filter
    // remembers longer than a chunk (the mains notch); accurate only if powers of A stay small.
    jump,
    // Neither is accurate (slow decay and large transient growth of A^k): one sequential pass.
    sequential,
};

template <int L>
struct chunk_plan {
    chunk_start start = chunk_start::sequential;
    std::size_t warm_rows = 0;
    square_matrix<L - 1> transition{};  // A^rows, for jump
};

// A state decayed below this fraction is forgotten: even the ~1e5 gain from state to output of
// the narrowest low-pass leaves it far below double rounding of the signal.
constexpr double forgotten_state = 1e-20;
// Chaining start states multiplies rounding by about the largest |A^k|, squared.
constexpr double max_jump_growth = 100;

// A is the delay line's transition over one sample of zero input: first column -a[1..],
// ones above the diagonal. Its powers by repeated squaring give how fast the filter forgets
// (rounding inflates the small powers of ill-conditioned A, which only makes this cautious).
template <int L>
chunk_plan<L> plan_chunks(const double (&a)[L], std::size_t rows) {
    constexpr std::size_t n = L - 1;
    std::vector<square_matrix<n>> squares(1);  // squares[j] = A^(2^j)
    for (std::size_t i = 0; i < n; ++i) {
        squares[0][i][0] = -a[i + 1];
        if (i + 1 < n) squares[0][i][i + 1] = 1.0;
    }
    while ((std::size_t{1} << (squares.size() - 1)) < rows &&
           largest_magnitude(squares.back()) >= forgotten_state)
        squares.push_back(matrix_product(squares.back(), squares.back()));

    chunk_plan<L> plan;
    const std::size_t last = squares.size() - 1;
    if (largest_magnitude(squares[last]) < forgotten_state) {
        // Forgotten within 2^last samples; find the count more closely.
        std::size_t forget_rows = 1;
        if (last > 0) {
            forget_rows = std::size_t{1} << (last - 1);
            square_matrix<n> power = squares[last - 1];
            for (std::size_t j = last - 1; j-- > 0;) {
                const square_matrix<n> longer = matrix_product(power, squares[j]);
                if (largest_magnitude(longer) >= forgotten_state) {
                    power = longer;
                    forget_rows += std::size_t{1} << j;
                }
            }
            forget_rows += forget_rows / 8 + 8;  // margin: |A^k| is not monotonic
        }
        if (forget_rows < rows) {
            plan.start = chunk_start::warm_up;
            plan.warm_rows = forget_rows;
            return plan;
        }
    }
    double growth = 0;
    for (std::size_t j = 0; j < squares.size() && (std::size_t{1} << j) <= rows; ++j)
        growth = std::max(growth, largest_magnitude(squares[j]));
    if (growth > max_jump_growth) return plan;

    plan.start = chunk_start::jump;
    for (std::size_t i = 0; i < n; ++i) plan.transition[i][i] = 1.0;
    for (std::size_t j = 0; (rows >> j) != 0; ++j) {
        if (j == squares.size()) squares.push_back(matrix_product(squares.back(), squares.back()));
        if ((rows >> j) & 1) plan.transition = matrix_product(plan.transition, squares[j]);
    }
    return plan;
}

// Lane `to` := transition · lane `from` + lane `to` (which holds a zero-start end state).
template <int L, int P>
void chain_start_state(const square_matrix<L - 1>& transition, double* state, int from, int to) {
    double start[L - 1];
    for (int i = 0; i < L - 1; ++i) {
        double sum = 0;
        for (int k = 0; k < L - 1; ++k) sum += transition[i][k] * state[k * P + from];
        start[i] = sum + state[i * P + to];
    }
    for (int i = 0; i < L - 1; ++i) state[i * P + to] = start[i];
}

template <int L, int P>
void copy_lane(double* state, int to, const double* from, int from_lane, int from_lanes) {
    for (int i = 0; i < L - 1; ++i) state[i * P + to] = from[i * from_lanes + from_lane];
}

// Extended sample i of the odd extension of x by `edge` samples at each end.
template <typename Sample>
inline double extended_sample(std::span<const Sample> x, std::size_t edge, std::size_t i) {
    const std::size_t n = x.size();
    if (i < edge) return 2 * static_cast<double>(x[0]) - static_cast<double>(x[edge - i]);
    if (i < edge + n) return static_cast<double>(x[i - edge]);
    return 2 * static_cast<double>(x[n - 1]) - static_cast<double>(x[n - 2 - (i - edge - n)]);
}

// Fills rows [first, last) of the lane-interleaved layout (row r holds extended samples r,
// rows + r, ..., (P-1)·rows + r), row by row so that both sides move through memory in order.
template <int P, typename Sample>
void write_interleaved(std::span<const Sample> x, std::size_t edge, std::size_t rows,
                       std::size_t first, std::size_t last, double* data) {
    const std::size_t n = x.size();
    data += first * P;
    for (std::size_t r = first; r < last; ++r, data += P) {
        if (r >= edge && (P - 1) * rows + r < edge + n) {  // all P samples are original ones
            const Sample* source = x.data() + (r - edge);
            for (int p = 0; p < P; ++p) data[p] = source[p * rows];
        } else {
            for (int p = 0; p < P; ++p) data[p] = extended_sample(x, edge, p * rows + r);
        }
    }
}

// Copies the original-signal samples among rows [first, last) of the interleaved layout to out.
template <int P>
void read_interleaved(const double* data, std::size_t edge, std::size_t rows, std::size_t first,
                      std::size_t last, std::size_t n, double* out) {
    data += first * P;
    for (std::size_t r = first; r < last; ++r, data += P) {
        if (r >= edge && (P - 1) * rows + r < edge + n) {
            double* target = out + (r - edge);
            for (int p = 0; p < P; ++p) target[p * rows] = data[p];
        } else {
            for (int p = 0; p < P; ++p) {
                const std::size_t i = p * rows + r;
                if (i >= edge && i < edge + n) out[i - edge] = data[p];
            }
        }
    }
}

// Rows are filled, and copied out, a block at a time right before the first sweep reads them
// and right after the last sweep writes them, while they are still in cache.
constexpr std::size_t block_doubles = 16384;  // 128 KB

// Zero-phase filtering with the extended signal cut into P chunks of `rows` samples (the
// remainder, fewer than P samples, follows the last chunk). Extended sample p·rows + r is kept
// at data[r·P + p]; the remainder is kept in place at the end. P == 1 is the plain sequential
// algorithm and ignores the plan and the kernels.
template <int L, int P, typename Sample>
std::vector<double> filtfilt_lanes(const iir_coefficients& c, std::span<const Sample> x,
                                   const std::vector<double>& zi, const chunk_plan<L>& plan,
                                   const lane_kernels& lanes) {
    constexpr std::size_t edge = 3 * L;
    const std::size_t n = x.size();
    const std::size_t total = n + 2 * edge;
    const std::size_t rows = total / P;
    const std::size_t tail_begin = rows * P;
    const std::size_t tail = total - tail_begin;
    const std::size_t block = std::max<std::size_t>(1, block_doubles / P);
    const double* b = c.b.data();
    const double* a = c.a.data();

    // Every element is written before it is read.
    const work_lease work(total);
    double* data = work.data;
    write_extended(x, edge, tail_begin, total, data + tail_begin, 1);

    double state[(L - 1) * P] = {};
    double known[L - 1];  // the true state where a pass or the remainder starts
    const lane_sweep run_single = sweep_scalar<L, 1, true>;
    const lane_sweep run_and_store = P > 1 ? lanes.run_and_store : run_single;

    // Fills rows [first, last) block by block, each block just before `sweep` runs over it.
    auto sweep_filling = [&](lane_sweep sweep, std::size_t first, std::size_t last) {
        for (std::size_t r = first; r < last; r += block) {
            const std::size_t end = std::min(last, r + block);
            write_interleaved<P>(x, edge, rows, r, end, data);
            sweep(b, a, state, data + r * P, P, end - r);
        }
    };

    // Forward pass, from the steady state for the first sample.
    for (int i = 0; i < L - 1; ++i) known[i] = zi[i] * extended_sample(x, edge, 0);
    if (P > 1 && plan.start == chunk_start::warm_up) {
        // Lane p warms up on the end of chunk p-1 (column p-1); lane 0 reads the column before
        // (row rows-w-1 onwards), harmlessly, and is then set to the known state.
        const std::size_t w = plan.warm_rows;
        write_interleaved<P>(x, edge, rows, rows - w - 1, rows, data);
        lanes.run(b, a, state, data + (rows - w) * P - 1, P, w);
        copy_lane<L, P>(state, 0, known, 0, 1);
        sweep_filling(run_and_store, 0, rows - w);
        run_and_store(b, a, state, data + (rows - w) * P, P, w);
    } else if (P > 1) {
        copy_lane<L, P>(state, 0, known, 0, 1);
        sweep_filling(lanes.run, 0, rows);
        // Lane p holds the end state of chunk p from a zero start (lane 0: the true one).
        for (int p = P - 1; p >= 1; --p) copy_lane<L, P>(state, p, state, p - 1, P);
        for (int p = 2; p < P; ++p) chain_start_state<L, P>(plan.transition, state, p - 1, p);
        copy_lane<L, P>(state, 0, known, 0, 1);
        run_and_store(b, a, state, data, P, rows);
    } else {
        copy_lane<L, P>(state, 0, known, 0, 1);
        sweep_filling(run_single, 0, rows);
    }
    for (int i = 0; i < L - 1; ++i) known[i] = state[i * P + P - 1];
    run_single(b, a, known, data + tail_begin, 1, tail);

    // Backward pass, from the steady state for the last forward output (extended sample
    // total-1 sits at data[total-1] in both parts of the layout); the remainder comes first.
    for (int i = 0; i < L - 1; ++i) known[i] = zi[i] * data[total - 1];
    run_single(b, a, known, data + total - 1, -1, tail);
    if constexpr (P > 1) {
        std::fill(state, state + (L - 1) * P, 0.0);
        if (plan.start == chunk_start::warm_up) {
            // Lane p warms up on the start of chunk p+1, running backwards; lane P-1 reads a
            // neighbouring column instead, harmlessly, and is then set to the known state.
            const std::size_t w = plan.warm_rows;
            lanes.run(b, a, state, data + (w - 1) * P + 1, -P, w);
        } else {
            copy_lane<L, P>(state, P - 1, known, 0, 1);
            lanes.run(b, a, state, data + (rows - 1) * P, -P, rows);
            // Lane p holds the state before chunk p from a zero start (lane P-1: the true one).
            for (int p = 0; p < P - 1; ++p) copy_lane<L, P>(state, p, state, p + 1, P);
            for (int p = P - 3; p >= 0; --p)
                chain_start_state<L, P>(plan.transition, state, p + 1, p);
        }
    }
    copy_lane<L, P>(state, P - 1, known, 0, 1);
    std::vector<double> out = make_result(n);
    read_unextended(data + tail_begin, 1, tail_begin, total, edge, n, out.data());
    // The last sweep, copying each block out as soon as it is done.
    for (std::size_t end = rows; end > 0;) {
        const std::size_t first = end > block ? end - block : 0;
        run_and_store(b, a, state, data + (end - 1) * P, -P, end - first);
        read_interleaved<P>(data, edge, rows, first, end, n, out.data());
        end = first;
    }
    return out;
}

// Chunks shorter than this gain nothing from running side by side.
constexpr std::size_t min_rows_per_lane = 64;

template <int L, int P, typename Sample>
std::vector<double> filtfilt_fixed(const iir_coefficients& c, std::span<const Sample> x,
                                   const std::vector<double>& zi, const lane_kernels& lanes) {
    const std::size_t rows = (x.size() + 6 * L) / P;
    if (rows >= min_rows_per_lane) {
        double a[L];
        std::copy(c.a.begin(), c.a.end(), a);
        const chunk_plan<L> plan = plan_chunks<L>(a, rows);
        if (plan.start != chunk_start::sequential)
            return filtfilt_lanes<L, P>(c, x, zi, plan, lanes);
    }
    return filtfilt_lanes<L, 1>(c, x, zi, chunk_plan<L>{}, lanes);
}

// Lanes per filter length: enough independent chains to keep the vector units busy through
// the latency of each step (the notch's short delay line needs more of them). The count, and so
// the result, is the same whichever kernel the processor gets.
template <int L, typename Sample>
std::vector<double> filtfilt_fixed_length(const iir_coefficients& c, std::span<const Sample> x,
                                          const std::vector<double>& zi) {
    constexpr int vectors = L <= 3 ? 4 : 2;  // of four doubles
    constexpr int lanes = 4 * vectors;
#if defined(AUSCORA_DSP_AVX2_LANES)
    if (cpu_has_avx2()) {
        const lane_kernels avx2{sweep_avx2<L, vectors, false>, sweep_avx2<L, vectors, true>};
        return filtfilt_fixed<L, lanes>(c, x, zi, avx2);
    }
#endif
#if defined(AUSCORA_DSP_VECTOR_LANES)
    const lane_kernels baseline{sweep_baseline<L, vectors, false>,
                                sweep_baseline<L, vectors, true>};
#else
    const lane_kernels baseline{sweep_scalar<L, lanes, false>, sweep_scalar<L, lanes, true>};
#endif
    return filtfilt_fixed<L, lanes>(c, x, zi, baseline);
}

}  // namespace

std::vector<double> steady_state(const iir_coefficients& coeffs) {
    return solve_steady_state(normalised(coeffs, "steady_state"));
}

void filter_in_place(const iir_coefficients& coeffs, std::span<double> state,
                     std::span<double> data) {
    const iir_coefficients c = normalised(coeffs, "filter_in_place");
    if (state.size() != c.b.size() - 1)
        throw std::invalid_argument("filter_in_place: state must hold " +
                                    std::to_string(c.b.size() - 1) + " values, got " +
                                    std::to_string(state.size()));
    filter_strided(c, state.data(), data.data(), 1, data.size());
}

namespace {

// filtfilt for input samples of either precision.
template <typename Sample>
std::vector<double> zero_phase(const iir_coefficients& coeffs, std::span<const Sample> data) {
    const iir_coefficients c = normalised(coeffs, "filtfilt");
    const std::size_t length = c.b.size();
    if (data.size() <= 3 * length)
        throw std::invalid_argument("filtfilt: input has " + std::to_string(data.size()) +
                                    " samples; a filter with " + std::to_string(length) +
                                    " coefficients needs more than " + std::to_string(3 * length));
    const std::vector<double> zi = solve_steady_state(c);
    switch (length) {
        case 3:
            return filtfilt_fixed_length<3>(c, data, zi);
        case 7:
            return filtfilt_fixed_length<7>(c, data, zi);
        default:
            return filtfilt_generic(c, data, zi);
    }
}

}  // namespace

std::vector<double> filtfilt(const iir_coefficients& coeffs, std::span<const double> data) {
    return zero_phase(coeffs, data);
}

std::vector<double> notch_filter(std::span<const double> data, double freq, double fs, double Q) {
    return filtfilt(notch_design(freq, fs, Q), data);
}

std::vector<double> lowpass_filter(std::span<const double> data, double cutoff, double fs,
                                   int order) {
    return filtfilt(butterworth_lowpass_design(cutoff, fs, order), data);
}

std::vector<double> notch_filter(std::span<const float> data, double freq, double fs, double Q) {
    return zero_phase(notch_design(freq, fs, Q), data);
}

std::vector<double> lowpass_filter(std::span<const float> data, double cutoff, double fs,
                                   int order) {
    return zero_phase(butterworth_lowpass_design(cutoff, fs, order), data);
}

}  // namespace auscora::dsp
