// The lung-sound features of recordings, for training (training/lungs/train.py): reads records
// from standard input, each a little-endian uint32 sample count and that many float32 samples at
// 8000 Hz, and writes for each to standard output a uint32 frame count, the frame model's inputs
// (frames x lung_frame_input_count float32) and the recording's summary (lung_summary_count
// float32). The program computes the same features from the same code.
//
// With --analyse it writes the whole analysis of each record instead (for
// training/lungs/check_runtime.py): the five probabilities and the breathing rate (float64), a
// uint32 event count and per event its start and end (float64) and type (uint32).
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "analysis/lung_features.hpp"
#include "analysis/lung_sounds.hpp"

namespace analysis = auscora::analysis;

namespace {

void write_features(const std::vector<double>& samples) {
    const analysis::lung_frames frames = analysis::lung_frame_features(samples);
    const std::vector<float> inputs = analysis::lung_frame_inputs(frames);
    const std::vector<double> summary = analysis::lung_summary(frames);
    const std::vector<float> summary_out(summary.begin(), summary.end());
    const auto frame_count = static_cast<std::uint32_t>(frames.count);
    std::fwrite(&frame_count, sizeof frame_count, 1, stdout);
    std::fwrite(inputs.data(), sizeof(float), inputs.size(), stdout);
    std::fwrite(summary_out.data(), sizeof(float), summary_out.size(), stdout);
}

void write_analysis(const std::vector<double>& samples) {
    const analysis::lung_sounds found = analysis::find_lung_sounds(samples, analysis::lung_fs_hz);
    std::fwrite(found.probabilities.data(), sizeof(double), found.probabilities.size(), stdout);
    std::fwrite(&found.breathing_rate_per_min, sizeof(double), 1, stdout);
    const auto count = static_cast<std::uint32_t>(found.events.size());
    std::fwrite(&count, sizeof count, 1, stdout);
    for (const auto& e : found.events) {
        const auto type = static_cast<std::uint32_t>(e.type);
        std::fwrite(&e.start_s, sizeof(double), 1, stdout);
        std::fwrite(&e.end_s, sizeof(double), 1, stdout);
        std::fwrite(&type, sizeof type, 1, stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool analyse = argc > 1 && std::string_view(argv[1]) == "--analyse";
    std::uint32_t count = 0;
    std::vector<float> raw;
    while (std::fread(&count, sizeof count, 1, stdin) == 1) {
        raw.resize(count);
        if (std::fread(raw.data(), sizeof(float), count, stdin) != count) return 1;
        const std::vector<double> samples(raw.begin(), raw.end());
        if (analyse) {
            write_analysis(samples);
        } else {
            write_features(samples);
        }
        std::fflush(stdout);
    }
    return 0;
}
