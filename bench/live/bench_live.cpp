// Costs of the live monitor's hot paths: one chart redraw of the 40,000-sample window at the
// section's real size (GUI thread, every frame) and its parts, the heart-rate readout's update (GUI
// thread, once a second) and the audio callback on one 256-frame block (real-time thread, every
// block).
#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "live/chart.hpp"
#include "live/envelope.hpp"
#include "live/live_stream.hpp"
#include "live/sample_window.hpp"
#ifdef AUSCORA_BENCH_STETHOSCOPE
#include "support/heart_sound.hpp"
#endif

namespace live = auscora::live;

namespace {

constexpr int chart_width = 680;
constexpr int chart_height = 500;

enum signal_kind : int { silence = 0, heart_sounds = 1, loud_noise = 2, stethoscope = 3 };

// Windows of a kind of input, a few different ones so that every redraw has new values:
// silence; heart-sound bursts over faint noise (most pixel columns span a few pixels); full-scale
// noise in every column (the most pixels a redraw can draw); the simulated stethoscope of the
// demonstration and of bench/measure_program (heart sounds, breath noise and 50 Hz hum, cut at
// the range's edges: most columns span dozens of pixels).
std::vector<std::vector<float>> make_windows(signal_kind kind) {
    std::vector<std::vector<float>> windows(8, std::vector<float>(live::window_samples, 0.0f));
#ifdef AUSCORA_BENCH_STETHOSCOPE
    if (kind == stethoscope) {
        const std::vector<float> sound = auscora::test::synthetic_heart_sound(15.0);
        for (std::size_t w = 0; w < windows.size(); ++w) {
            const auto first = sound.begin() + std::ptrdiff_t(w * 1111);
            std::copy(first, first + std::ptrdiff_t(live::window_samples), windows[w].begin());
        }
        return windows;
    }
#endif
    std::uint32_t random = 12345;
    auto uniform = [&random] {  // -1 ... 1
        random = random * 1664525u + 1013904223u;
        return double(random >> 8) / double(1u << 23) - 1.0;
    };
    for (std::size_t w = 0; w < windows.size(); ++w) {
        for (std::size_t i = 0; i < live::window_samples; ++i) {
            double v = 0.0;
            if (kind == heart_sounds) {
                // ~70 beats a minute: a 45 Hz burst for 100 ms, another 300 ms later.
                const double t = double(i + w * 1111) / auscora::dsp::fs;
                const double in_beat = std::fmod(t, 0.86);
                const double s1 = in_beat < 0.1 ? std::sin(std::numbers::pi * in_beat / 0.1) : 0.0;
                const double s2 = in_beat > 0.3 && in_beat < 0.38
                                      ? std::sin(std::numbers::pi * (in_beat - 0.3) / 0.08)
                                      : 0.0;
                v = 0.04 * s1 * std::sin(2 * std::numbers::pi * 45 * t) +
                    0.025 * s2 * std::sin(2 * std::numbers::pi * 70 * t) + 0.0015 * uniform();
            } else if (kind == loud_noise) {
                v = 0.05 * uniform();
            }
            windows[w][i] = float(v);
        }
    }
    return windows;
}

struct chart_fixture {
    QWidget section;
    live::live_chart* plot = nullptr;
    chart_fixture() {
        plot = new live::live_chart(&section);
        section.layout()->setContentsMargins(0, 0, 0, 0);
        section.resize(chart_width, chart_height);
        section.show();
        QApplication::processEvents();
        plot->replot();
    }
};

// Made in main after the QApplication and destroyed before it.
chart_fixture* chart = nullptr;

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(fraction * double(values.size() - 1));
    return values[at];
}

// One frame per iteration: the next window into live_buffer (untimed), then the chart's redraw
// (copy under the lock, the line's picture painted, replot of the line's layer) and, with `paint`,
// putting the composed layers on the widget (what the screen update adds).
void redraw_frames(benchmark::State& state, bool paint) {
    const auto windows = make_windows(signal_kind(state.range(0)));
    std::size_t frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto& window = windows[++frame % windows.size()];
        live::push_block_locked(live::live_buffer, window.data(), window.size());
        state.ResumeTiming();
        chart->plot->redraw();
        if (paint) chart->plot->repaint();
    }
    state.counters["width"] = chart->plot->width();
    state.counters["height"] = chart->plot->height();
}

void BM_redraw_chart(benchmark::State& state) {
    redraw_frames(state, false);
}
BENCHMARK(BM_redraw_chart)
    ->ArgName("signal")
    ->Arg(silence)
    ->Arg(heart_sounds)
    ->Arg(loud_noise)
#ifdef AUSCORA_BENCH_STETHOSCOPE
    ->Arg(stethoscope)
#endif
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_redraw_chart_and_paint(benchmark::State& state) {
    redraw_frames(state, true);
}
BENCHMARK(BM_redraw_chart_and_paint)
    ->ArgName("signal")
    ->Arg(heart_sounds)
    ->Arg(loud_noise)
#ifdef AUSCORA_BENCH_STETHOSCOPE
    ->Arg(stethoscope)
#endif
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// Median and p99 of 1000 individually timed redraws.
void BM_redraw_chart_each(benchmark::State& state) {
    const auto windows = make_windows(signal_kind(state.range(0)));
    constexpr std::size_t redraws = 1000;
    std::vector<double> ms;
    ms.reserve(redraws);
    for (auto _ : state) {
        ms.clear();
        for (std::size_t i = 0; i < redraws; ++i) {
            const auto& window = windows[i % windows.size()];
            live::push_block_locked(live::live_buffer, window.data(), window.size());
            const auto start = std::chrono::steady_clock::now();
            chart->plot->redraw();
            const auto end = std::chrono::steady_clock::now();
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
    }
    state.counters["median_ms"] = percentile(ms, 0.5);
    state.counters["p99_ms"] = percentile(ms, 0.99);
}
BENCHMARK(BM_redraw_chart_each)
    ->ArgName("signal")
    ->Arg(heart_sounds)
    ->Arg(loud_noise)
#ifdef AUSCORA_BENCH_STETHOSCOPE
    ->Arg(stethoscope)
#endif
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The reduction of the window to four points per pixel column alone (part of every redraw).
void BM_reduce_to_columns(benchmark::State& state) {
    const auto windows = make_windows(signal_kind(state.range(0)));
    const std::vector<double> window(windows[0].begin(), windows[0].end());
    const live::pixel_grid grid{-1999.95, 43998.9, 66, 591, -0.055, 0.11, 475, 436, 1};
    std::vector<live::line_point> points(live::envelope_size(grid, window.size()));
    for (auto _ : state) {
        live::reduce_to_columns(window, grid, points);
        benchmark::DoNotOptimize(points.data());
    }
}
BENCHMARK(BM_reduce_to_columns)
    ->ArgName("signal")
    ->Arg(heart_sounds)
    ->Unit(benchmark::kMicrosecond);

// The reduced line turned into each column's run of rows and painted row by row into a picture
// of the plotting area (part of every redraw whose picture changed).
void BM_paint_line(benchmark::State& state) {
    const auto windows = make_windows(signal_kind(state.range(0)));
    const std::vector<double> window(windows[0].begin(), windows[0].end());
    const live::pixel_grid grid{-1999.95, 43998.9, 66, 591, -0.055, 0.11, 475, 436, 1};
    std::vector<live::line_point> points(live::envelope_size(grid, window.size()));
    live::reduce_to_columns(window, grid, points);
    const live::device_area area = live::device_area_of(grid);
    std::vector<live::column_run> runs(std::size_t(area.width));
    std::vector<std::uint32_t> picture(std::size_t(area.width) * std::size_t(area.height));
    for (auto _ : state) {
        live::runs_of_line(points, grid, runs);
        live::paint_runs(runs, area.height, 0xff0000ffu, 0, picture.data(),
                         std::size_t(area.width));
        benchmark::DoNotOptimize(picture.data());
    }
}
BENCHMARK(BM_paint_line)
    ->ArgName("signal")
    ->Arg(heart_sounds)
    ->Arg(loud_noise)
    ->Unit(benchmark::kMicrosecond);

// The heart-rate readout's update, once a second on the GUI thread while the organ is "Heart":
// the analysis of the five-second window the chart draws and the readout's repaint.
void BM_heart_rate_readout(benchmark::State& state) {
    const auto windows = make_windows(heart_sounds);
    live::push_block_locked(live::live_buffer, windows[0].data(), windows[0].size());
    chart->plot->redraw();
    chart->plot->show_heart_rate(true);
    for (auto _ : state) chart->plot->update_heart_rate();
    state.SetLabel(chart->plot->heart_rate_readout());
    chart->plot->show_heart_rate(false);
}
BENCHMARK(BM_heart_rate_readout)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The audio callback on one 256-frame block: mean from the framework.
void BM_audio_callback(benchmark::State& state) {
    std::vector<float> block(256);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = float(std::sin(double(i)));
    for (auto _ : state) {
        live::audio_callback(block.data(), nullptr, block.size(), nullptr, 0, nullptr);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_audio_callback)->Unit(benchmark::kMicrosecond);

// 100,000 individually timed callbacks: mean and p99 (clock overhead included, ~20-40 ns).
void BM_audio_callback_p99(benchmark::State& state) {
    constexpr std::size_t calls = 100000;
    std::vector<float> block(256);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = float(std::sin(double(i)));
    std::vector<double> us(calls);
    for (auto _ : state) {
        for (std::size_t i = 0; i < calls; ++i) {
            const auto start = std::chrono::steady_clock::now();
            live::audio_callback(block.data(), nullptr, block.size(), nullptr, 0, nullptr);
            const auto end = std::chrono::steady_clock::now();
            us[i] = std::chrono::duration<double, std::micro>(end - start).count();
        }
    }
    double sum = 0;
    for (double u : us) sum += u;
    state.counters["mean_us"] = sum / double(calls);
    state.counters["p99_us"] = percentile(us, 0.99);
    state.counters["max_us"] = *std::max_element(us.begin(), us.end());
}
BENCHMARK(BM_audio_callback_p99)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        chart_fixture fixture;
        chart = &fixture;
        benchmark::RunSpecifiedBenchmarks();
        chart = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
