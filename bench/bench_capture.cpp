// The capture's costs: converting a whole 60-second capture from a 48 kHz device (as a fresh
// caller meets it: the converter made, fed, finished), what is left to convert once the last
// block is in, and the stream callback per 256-frame block, each call timed (p99).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "audio/resampler.hpp"
#include "recording/capture.hpp"

namespace {

using namespace auscora;

std::vector<float> device_signal(double rate, double seconds) {
    std::vector<float> s(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / rate;
        s[i] = float(0.3 * std::sin(2 * std::numbers::pi * (50 + 40 * t) * t) +
                     0.1 * std::sin(double(i) * 0.7));
    }
    return s;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * double(v.size() - 1))];
}

// A whole 60-second capture, converted in one go into a buffer allocated beforehand (as the
// capture allocates its result before the stream opens).
void BM_resample_60s(benchmark::State& state) {
    const double rate = double(state.range(0));
    const std::vector<float> input =
        device_signal(rate, double(audio::input_frames_for(480000, rate, 8000)) / rate);
    std::vector<float> out(480000);
    for (auto _ : state) {
        audio::resampler converter = audio::make_resampler(rate, 8000);
        std::size_t produced = audio::resample(converter, input, out).produced;
        produced += audio::finish_resampling(converter, std::span(out).subspan(produced));
        benchmark::DoNotOptimize(produced);
    }
}
// The same, once, as the first conversion of the process (it runs first): nothing warmed up.
BENCHMARK(BM_resample_60s)
    ->Name("BM_resample_60s_first_in_process")
    ->Arg(48000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_resample_60s)
    ->ArgName("from_hz")
    ->Arg(48000)
    ->Arg(44100)
    ->Unit(benchmark::kMillisecond);

// The capture converts while it runs (every 100 ms); after the last block it converts the last
// tenth of a second and empties the converter.
void BM_conversion_after_the_last_block(benchmark::State& state) {
    constexpr double rate = 48000;
    const std::vector<float> input = device_signal(rate, 60.01);
    const std::size_t tail = static_cast<std::size_t>(rate / 10);
    std::vector<float> out(480000);
    for (auto _ : state) {
        state.PauseTiming();
        audio::resampler converter = audio::make_resampler(rate, 8000);
        const auto head = std::span(input).first(input.size() - tail);
        std::size_t produced = audio::resample(converter, head, out).produced;
        state.ResumeTiming();
        produced += audio::resample(converter, std::span(input).last(tail),
                                    std::span(out).subspan(produced))
                        .produced;
        produced += audio::finish_resampling(converter, std::span(out).subspan(produced));
        benchmark::DoNotOptimize(produced);
    }
}
// Each run first converts 60 s untimed: a few dozen runs are enough.
BENCHMARK(BM_conversion_after_the_last_block)->Unit(benchmark::kMicrosecond)->Iterations(40);

// The capture callback on 256-frame blocks of 1 or 2 channels, into a 60-second buffer at
// 48 kHz; every call timed (the clock's own ~20-40 ns included).
void BM_capture_callback_p99(benchmark::State& state) {
    const int channels = int(state.range(0));
    constexpr std::size_t block = 256;
    std::vector<float> samples(48000 * 60);
    std::vector<float> in(block * std::size_t(channels));
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(std::sin(double(i)));
    std::vector<double> us;
    us.reserve(samples.size() / block + 1);
    for (auto _ : state) {
        recording::capture_sink sink;
        sink.samples = samples.data();
        sink.wanted = samples.size();
        sink.channels = channels;
        us.clear();
        int result = paContinue;
        while (result == paContinue) {
            const auto start = std::chrono::steady_clock::now();
            result = recording::capture_callback(in.data(), nullptr, block, nullptr, 0, &sink);
            const auto end = std::chrono::steady_clock::now();
            us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
        benchmark::DoNotOptimize(samples.data());
    }
    double sum = 0;
    for (double u : us) sum += u;
    state.counters["mean_us"] = sum / double(us.size());
    state.counters["p99_us"] = percentile(us, 0.99);
    state.counters["max_us"] = *std::max_element(us.begin(), us.end());
}
BENCHMARK(BM_capture_callback_p99)
    ->ArgName("channels")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
