// libFuzzer target: any bytes as a sound file, read through the review program's reader from a
// real file. It must return or throw std::runtime_error; what it returns stays within the
// reader's limits, and the spectrogram, the envelope and the playback renderer take it.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "review/playback_render.hpp"
#include "review/stft.hpp"
#include "review/wav_reader.hpp"
#include "review/waveform_envelope.hpp"

namespace {

std::filesystem::path input_file() {
    const char* dir = std::getenv("TMPDIR");
    return std::filesystem::path(dir ? dir : "/tmp") /
           ("fuzz_wav_reader_" + std::to_string(getpid()) + ".wav");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace auscora::review;
    static const std::filesystem::path path = input_file();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    wav_info info;
    std::vector<float> samples;
    try {
        const wav_info header = read_wav_info(path);
        samples = read_wav_samples(path, &info);
        if (header.frames != info.frames || header.sample_rate != info.sample_rate) std::abort();
    } catch (const std::runtime_error&) {
        return 0;
    }
    if (static_cast<std::int64_t>(samples.size()) != info.frames || info.frames > max_frames ||
        info.sample_rate < min_sample_rate_hz || info.sample_rate > max_sample_rate_hz) {
        std::abort();
    }
    if (samples.size() <= 200000) {
        const spectrogram s = compute_spectrogram(samples, info.sample_rate);
        if (!std::isfinite(s.max_db)) std::abort();
    }
    std::vector<wave_point> points;
    waveform_envelope(samples, info.sample_rate, 0, samples.size() / info.sample_rate, 300, points);
    render_state state{samples, 0, 0.75, 48000, 4, 4, 1};
    std::vector<float> out(512);
    for (int block = 0; block < 8 && render_block(state, out) > 0; ++block) {
        for (const float x : out) {
            if (!(std::fabs(x) < 1.0f)) std::abort();
        }
    }
    return 0;
}
