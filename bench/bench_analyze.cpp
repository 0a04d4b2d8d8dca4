// auscora-analyze on one 60-second heart recording, as a fresh process each time (posix_spawn,
// then waitpid): start-up, reading, conversion, the analysis (heart sounds and murmur), the line
// and exit, in wall time. The recorder's own file (8000 Hz float WAV, written by its WAV writer)
// and a 16-bit WAV at 44100 Hz, which is converted to 8000 Hz first; and a 60-second lung
// recording, the recorder's own file, analysed for its lung sounds. The budget: 150 ms for the 60 s
// file. Beside the wall time, the program's CPU time (program_cpu_ms).
//   build/bench/bench_analyze
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "recording/wav_file.hpp"
#include "run_program.hpp"
#include "support/temp_dir.hpp"
#include "synthetic_lung.hpp"
#include "synthetic_pcg.hpp"

namespace {

namespace fs = std::filesystem;

fs::path folder;
std::map<int, fs::path> files;  // by sample rate

std::vector<double> heart_recording(double fs) {
    auscora::analysis::synthetic::options o;
    o.fs = fs;
    o.seconds = 60.0;
    o.rate_bpm = 80.0;
    o.murmur = 0.3;
    o.breath = 0.3;
    o.hum = 0.2;
    return auscora::analysis::synthetic::make_pcg(o).samples;
}

// Breath with a wheeze and crackles in each breath, as a lung recording's events.
std::vector<double> lung_recording() {
    namespace synthetic = auscora::analysis::synthetic;
    std::vector<double> x = synthetic::breath_noise(60, 21);
    for (double t = 0; t + synthetic::breath_period_s <= 60; t += synthetic::breath_period_s) {
        synthetic::add_tone(x, t + 0.2, t + 0.9, 400, 0.01);
        synthetic::add_clicks(x, t + 1.5, t + 2.4, 40, 300, 0.06,
                              static_cast<std::uint32_t>(t + 5));
    }
    return x;
}

fs::path lungs_file;

void make_files() {
    folder = auscora::test::make_temp_dir("bench-analyze");
    lungs_file = folder / "lungs_raw.wav";
    fs::rename(auscora::recording::write_temporary_wav(folder, lung_recording()), lungs_file);
    files[8000] = folder / "heart_raw.wav";
    fs::rename(auscora::recording::write_temporary_wav(folder, heart_recording(8000)), files[8000]);

    files[44100] = folder / "heart_44100.wav";
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(files[44100].c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("cannot write " + files[44100].string());
    const std::vector<double> samples = heart_recording(44100);
    sf_write_double(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

// The CPU time of the children waited for so far, in milliseconds.
double children_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void analyze_60s_file(benchmark::State& state) {
    const fs::path& file = files.at(static_cast<int>(state.range(0)));
    const double cpu_before = children_cpu_ms();
    for (auto _ : state) {
        if (auscora::test::run_program_quietly(AUSCORA_ANALYZE, {file.string()}) != 0) {
            state.SkipWithError("auscora-analyze failed");
            break;
        }
    }
    // The program's own CPU time (user and system), which other work on the machine does not
    // stretch as it does the wall time.
    state.counters["program_cpu_ms"] = benchmark::Counter((children_cpu_ms() - cpu_before) /
                                                          static_cast<double>(state.iterations()));
}

// The same for a lung recording (the recorder's own file, 8000 Hz float), --organ lungs.
void analyze_60s_lungs(benchmark::State& state) {
    const double cpu_before = children_cpu_ms();
    for (auto _ : state) {
        if (auscora::test::run_program_quietly(AUSCORA_ANALYZE,
                                               {"--organ", "lungs", lungs_file.string()}) != 0) {
            state.SkipWithError("auscora-analyze failed");
            break;
        }
    }
    state.counters["program_cpu_ms"] = benchmark::Counter((children_cpu_ms() - cpu_before) /
                                                          static_cast<double>(state.iterations()));
}

double slowest(const std::vector<double>& runs) {
    return *std::max_element(runs.begin(), runs.end());
}

}  // namespace

BENCHMARK(analyze_60s_file)
    ->ArgName("rate")
    ->Arg(8000)
    ->Arg(44100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)  // each repetition one process: the slowest of them is the worst start
    ->Repetitions(30)
    ->ComputeStatistics("max", slowest)
    ->DisplayAggregatesOnly();

BENCHMARK(analyze_60s_lungs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("max", slowest)
    ->DisplayAggregatesOnly();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    make_files();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(folder);
}
