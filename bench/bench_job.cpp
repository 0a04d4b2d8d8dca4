// The work between the end of a capture and the "Saved" dialog for a 60-second heart recording,
// as the program does it: on a new thread per job, the heart sounds and the murmur found on a
// second thread beside both filters, both files written (flushed to disk) into a temporary
// folder; "Saved" comes once the analysis is done too, and the sidecar is written while it shows;
// the heap set up as the program sets it up at start-up (recording/job_memory.hpp). Pass
// --stock-heap to leave the C library's heap as it is, which shows what that set-up buys.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "analysis/heart_sounds.hpp"
#include "analysis/murmurs.hpp"
#include "dsp/conditioning.hpp"
#include "recording/atomic_files.hpp"
#include "recording/job_memory.hpp"
#include "recording/naming.hpp"
#include "recording/pair_saver.hpp"
#include "recording/sidecar.hpp"
#include "support/heart_sound.hpp"

namespace {

void condition_and_save(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "auscora-bench-job";
    std::filesystem::create_directories(folder);
    const std::vector<float> audio = auscora::test::synthetic_heart_sound(60);
    auscora::dsp::conditioning conditioning;
    conditioning.lowpass_cutoff_hz = static_cast<int>(state.range(0));

    for (auto _ : state) {
        using clock = std::chrono::steady_clock;
        auscora::recording::saved_pair names;
        const clock::time_point capture_ended = clock::now();
        clock::time_point saved_shown;
        std::thread job([&] {
            auto found = std::async(std::launch::async, [&] {
                const std::vector<double> samples(audio.begin(), audio.end());
                auscora::recording::recording_sidecar s;
                s.heart = auscora::analysis::find_heart_sounds(samples, 8000);
                s.murmur = auscora::analysis::find_murmur(samples, 8000, *s.heart);
                return s;
            });
            const auto filtered = auscora::dsp::condition(audio, conditioning);
            names = auscora::recording::save_pair(folder, "Bench_Heart_20250314_093005", audio,
                                                  filtered);
            // "Saved" says what the analysis found, so it waits for it; then it is shown, and the
            // sidecar is written while it shows.
            auscora::recording::recording_sidecar sidecar = found.get();
            saved_shown = clock::now();
            sidecar.conditioning = conditioning;
            auscora::recording::write_new_text_file(
                folder, auscora::recording::sidecar_file_name(names.base),
                auscora::recording::sidecar_json(sidecar));
        });
        job.join();
        state.SetIterationTime(std::chrono::duration<double>(saved_shown - capture_ended).count());
        std::filesystem::remove(folder / names.raw_name);
        std::filesystem::remove(folder / names.filtered_name);
        std::filesystem::remove(folder / auscora::recording::sidecar_file_name(names.base));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

// The time to "Saved"; the whole job (sidecar included) runs in each iteration all the same.
BENCHMARK(condition_and_save)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv) {
    bool stock_heap = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stock-heap") == 0) {
            stock_heap = true;
            for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
            --argc;
            break;
        }
    }
    if (!stock_heap) {
        auscora::recording::keep_job_memory_resident();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its background warm-up
    }
    benchmark::AddCustomContext("heap",
                                stock_heap ? "the C library's own" : "set up as the program does");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
