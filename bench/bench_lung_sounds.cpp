// The lung-sound analysis of a 60-second recording at 8000 Hz (synthetic breath noise with
// wheezes and crackles): the first call of the process (tables not yet built) and warm calls.
// The budget is 50 ms per 60 s.
#include <benchmark/benchmark.h>

#include <vector>

#include "analysis/lung_sounds.hpp"
#include "synthetic_lung.hpp"

namespace {

namespace synthetic = auscora::analysis::synthetic;

const std::vector<double>& minute() {
    static const std::vector<double> x = [] {
        std::vector<double> v = synthetic::breath_noise(60.0, 1);
        for (double t = 0.0; t < 60.0; t += 9.0)
            synthetic::add_tone(v, t + 0.2, t + 1.0, 400.0, 0.01);
        for (double t = 3.0; t < 60.0; t += 9.0)
            synthetic::add_clicks(v, t + 0.2, t + 1.0, 60.0, 300.0, 0.06, 2);
        return v;
    }();
    return x;
}

void BM_LungSoundsFirstCall(benchmark::State& state) {
    const auto& x = minute();
    for (auto _ : state) benchmark::DoNotOptimize(auscora::analysis::find_lung_sounds(x, 8000.0));
}
// Registered first and run once: the process's first analysis.
BENCHMARK(BM_LungSoundsFirstCall)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LungSoundsWarm(benchmark::State& state) {
    const auto& x = minute();
    for (auto _ : state) benchmark::DoNotOptimize(auscora::analysis::find_lung_sounds(x, 8000.0));
}
BENCHMARK(BM_LungSoundsWarm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
