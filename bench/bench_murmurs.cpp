// What the murmur call adds to the analysis of a whole 60 s recording at 8000 Hz: find_murmur on
// the samples and their heart sounds (found once, outside the timing), first in a fresh process
// and then warm. The budget is 50 ms.
#include <benchmark/benchmark.h>

#include "analysis/heart_sounds.hpp"
#include "analysis/murmurs.hpp"
#include "synthetic_pcg.hpp"

namespace {

namespace analysis = auscora::analysis;
namespace synthetic = auscora::analysis::synthetic;

struct recording {
    std::vector<double> samples;
    analysis::heart_sounds heart;
};

const recording& sixty_seconds() {
    static const recording r = [] {
        synthetic::options o;
        o.fs = 8000.0;
        o.seconds = 60.0;
        o.rate_bpm = 80.0;
        o.murmur = 0.3;
        o.breath = 0.3;
        o.hum = 0.2;
        recording out{synthetic::make_pcg(o).samples, {}};
        out.heart = analysis::find_heart_sounds(out.samples, 8000.0);
        return out;
    }();
    return r;
}

// Registered first so it runs first: FFT tables built on first use are in its time.
void first_call_60s(benchmark::State& state) {
    const recording& r = sixty_seconds();
    for (auto _ : state) {
        auto found = analysis::find_murmur(r.samples, 8000.0, r.heart);
        benchmark::DoNotOptimize(found);
    }
}

void warm_60s(benchmark::State& state) {
    const recording& r = sixty_seconds();
    for (auto _ : state) {
        auto found = analysis::find_murmur(r.samples, 8000.0, r.heart);
        benchmark::DoNotOptimize(found);
    }
}

}  // namespace

BENCHMARK(first_call_60s)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(warm_60s)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
