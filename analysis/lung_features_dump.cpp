// The lung-sound features of recordings, for training (training/lungs/train.py): reads records
// from standard input, each a little-endian uint32 sample count and that many float32 samples at
// 8000 Hz, and writes for each to standard output a uint32 frame count, the frame model's inputs
// (frames x lung_frame_input_count float32) and the recording's summary (lung_summary_count
// float32). The program computes the same features from the same code.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "analysis/lung_features.hpp"

namespace analysis = auscora::analysis;

int main() {
    std::uint32_t count = 0;
    std::vector<float> raw;
    while (std::fread(&count, sizeof count, 1, stdin) == 1) {
        raw.resize(count);
        if (std::fread(raw.data(), sizeof(float), count, stdin) != count) return 1;
        const std::vector<double> samples(raw.begin(), raw.end());
        const analysis::lung_frames frames = analysis::lung_frame_features(samples);
        const std::vector<float> inputs = analysis::lung_frame_inputs(frames);
        const std::vector<double> summary = analysis::lung_summary(frames);
        const std::vector<float> summary_out(summary.begin(), summary.end());
        const auto frame_count = static_cast<std::uint32_t>(frames.count);
        std::fwrite(&frame_count, sizeof frame_count, 1, stdout);
        std::fwrite(inputs.data(), sizeof(float), inputs.size(), stdout);
        std::fwrite(summary_out.data(), sizeof(float), summary_out.size(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
