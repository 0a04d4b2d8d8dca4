// Speed of the recording's filter chain: 50 Hz notch then low-pass, both zero-phase, on a
// 60-second recording at 8000 Hz (480,000 samples), for each low-pass cutoff offered.
//
// Each call allocates its working buffer and its result (3.8 MB each here). In a small program
// like this one glibc hands freed memory straight back to the kernel, so every iteration would
// mostly time page faults of fresh memory (about 14 ms per 3.8 MB on some virtual machines).
// main() therefore keeps freed memory in the process, as a long-running program's heap does;
// pass --fresh-memory to measure with the allocator's default behaviour instead.
#include "dsp/filters.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr double fs = 8000;
constexpr std::size_t recording_samples = 60 * 8000;

// Noise plus mains hum, roughly what a stethoscope recording looks like to the filters.
const std::vector<double>& recording() {
    static const std::vector<double> samples = [] {
        std::mt19937_64 random(1);
        std::normal_distribution<double> noise(0.0, 0.2);
        std::vector<double> x(recording_samples);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = noise(random) +
                   0.3 * std::sin(2 * std::numbers::pi * 50 * static_cast<double>(i) / fs);
        return x;
    }();
    return samples;
}

void notch_then_lowpass(benchmark::State& state) {
    const std::vector<double>& x = recording();
    const double cutoff = static_cast<double>(state.range(0));
    for (auto _ : state) {
        std::vector<double> y = auscora::dsp::lowpass_filter(auscora::dsp::notch_filter(x), cutoff);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}
BENCHMARK(notch_then_lowpass)->Arg(200)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

void notch_only(benchmark::State& state) {
    const std::vector<double>& x = recording();
    for (auto _ : state) {
        std::vector<double> y = auscora::dsp::notch_filter(x);
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(notch_only)->Unit(benchmark::kMillisecond);

void lowpass_only(benchmark::State& state) {
    const std::vector<double>& x = recording();
    const double cutoff = static_cast<double>(state.range(0));
    for (auto _ : state) {
        std::vector<double> y = auscora::dsp::lowpass_filter(x, cutoff);
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(lowpass_only)->Arg(500)->Unit(benchmark::kMillisecond);

// Order 4 has no fixed-length kernel: the general sequential code path.
void lowpass_general_order(benchmark::State& state) {
    const std::vector<double>& x = recording();
    for (auto _ : state) {
        std::vector<double> y = auscora::dsp::lowpass_filter(x, 500, fs, 4);
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(lowpass_general_order)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bool fresh_memory = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fresh-memory") == 0) {
            fresh_memory = true;
            for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
            --argc;
            break;
        }
    }
#if defined(__GLIBC__)
    if (!fresh_memory) {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc accepts
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
#endif
    benchmark::AddCustomContext("freed memory",
                                fresh_memory ? "returned to the kernel" : "kept in the process");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
