// The review program's computations on a 60-second recording at 8 kHz: its spectrogram, loading
// the pair, and listing a folder of 100 pairs. Run: bench_review (no display needed).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "review/demo_folder.hpp"
#include "review/fixtures.hpp"
#include "review/folder_list.hpp"
#include "review/recording.hpp"
#include "review/stft.hpp"
#include "support/heart_sound.hpp"
#include "support/sim_audio.hpp"

namespace {

namespace fs = std::filesystem;

// The signal is built once, outside the timed loop, so each iteration times only the spectrogram
// of 60 s at 8000 Hz.
void BM_Spectrogram60s(benchmark::State& state) {
    const std::vector<float> signal = auscora::test::synthetic_heart_sound(60);
    for (auto _ : state) {
        auscora::review::spectrogram s = auscora::review::compute_spectrogram(signal, 8000);
        // Passing the data pointer keeps the compiler from dropping the unused result.
        benchmark::DoNotOptimize(s.db.data());
    }
}
BENCHMARK(BM_Spectrogram60s)->Unit(benchmark::kMillisecond);

void BM_LoadPair60s(benchmark::State& state) {
    const fs::path folder = auscora::test::make_temp_dir("bench-review");
    // The path returned is the one load_recording opens in every iteration; the folder is written
    // before timing and removed after it.
    const fs::path raw = auscora::test::write_demo_folder(folder, 60);
    for (auto _ : state) {
        auscora::review::loaded_recording r = auscora::review::load_recording(raw);
        benchmark::DoNotOptimize(r.tracks.data());
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_LoadPair60s)->Unit(benchmark::kMillisecond);

void BM_ListFolderOf100Pairs(benchmark::State& state) {
    const fs::path folder = auscora::test::make_temp_dir("bench-review");
    const std::vector<float> ten_seconds = auscora::test::synthetic_heart_sound(10);
    for (int i = 0; i < 100; ++i) {
        char stamp[32];
        // Day and time vary with i so that names differ: i = 30 gives day 1 + 30 % 28 = 3 and the
        // stamp "20250303_100030".
        std::snprintf(stamp, sizeof stamp, "202503%02d_%06d", 1 + i % 28, 100000 + i);
        // Odd i writes a Heart pair and even i a Lungs pair, all from the same ten-second sound.
        auscora::test::write_pair(folder, "Patient " + std::to_string(i), i % 2 ? "Heart" : "Lungs",
                                  stamp, ten_seconds, i % 3 != 0, auscora::test::steady_marks(10));
    }
    for (auto _ : state) {
        // Only the listing is timed; the 100 pairs are written once before the loop.
        auto list = auscora::review::list_folder(folder);
        benchmark::DoNotOptimize(list.data());
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_ListFolderOf100Pairs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
