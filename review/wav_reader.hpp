// Reading mono sound files with libsndfile (WAV of any sample format, and whatever else it reads),
// with a readable message for every file that cannot be used: not a sound file, cut short, more
// than one channel, empty, a sample rate or a length beyond what can be opened, not a regular
// file. Nothing a header announces is believed before the file's size and contents bear it out:
// memory and time grow with what the file really holds. Read-only: nothing on disk changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace auscora::review {

// The sample rates that open: telephone-band recordings to studio ones. Beyond them a header is
// more likely damaged than true, and the views' sizes follow the rate.
inline constexpr int min_sample_rate_hz = 1000;
inline constexpr int max_sample_rate_hz = 384000;

// The most samples a file may hold: 256 MB as floats, 140 minutes at 8000 Hz, 23 at 48 kHz.
inline constexpr std::int64_t max_frames = std::int64_t{1} << 26;

struct wav_info {
    double sample_rate = 0;
    std::int64_t frames = 0;
    int channels = 0;
};

// The header of a mono sound file. Throws std::runtime_error with a message that names the file
// when it cannot be read, is truncated, is not mono, holds no samples, or announces a sample rate
// or a length beyond the limits above.
wav_info read_wav_info(const std::filesystem::path& path);

// The samples of a mono sound file in full-scale units (-1 to +1 for integer formats; float files
// as stored, NaN and infinities too). Throws as read_wav_info does, and when fewer samples than
// announced can be read.
std::vector<float> read_wav_samples(const std::filesystem::path& path, wav_info* info = nullptr);

}  // namespace auscora::review
