// The work between the end of a capture and the "Saved" dialog: both filters on a 60-second
// recording and both files written (flushed to disk) into a temporary folder, with the heap set
// up as the program sets it up at start-up.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <thread>

#include "app/memory.hpp"
#include "dsp/filters.hpp"
#include "recording/wav_file.hpp"

namespace {

void condition_and_save(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "auscora-bench-job";
    std::filesystem::create_directories(folder);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> audio(480000);
    for (float& s : audio) s = noise(random);

    for (auto _ : state) {
        const std::vector<double> samples(audio.begin(), audio.end());
        const auto notched = auscora::dsp::notch_filter(samples, 50, 8000);
        const auto filtered =
            auscora::dsp::lowpass_filter(notched, static_cast<double>(state.range(0)), 8000);
        const auto names =
            auscora::recording::save_pair(folder, "Bench_Heart_20250314_093005", audio, filtered);
        benchmark::DoNotOptimize(names);
        state.PauseTiming();
        std::filesystem::remove(folder / names.raw_name);
        std::filesystem::remove(folder / names.filtered_name);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(condition_and_save)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
int main(int argc, char** argv) {
    auscora::app::keep_job_memory_resident();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the background warm-up
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
