// The recording files' format: mono 32-bit float WAV with a fixed 58-byte header (RIFF, an
// 18-byte "fmt " chunk of the IEEE-float kind, "fact", "data") and the samples as they are,
// neither scaled nor clipped. Written under a temporary name (recording/atomic_files.hpp); the
// pair saver (recording/pair_saver.hpp) gives them their names.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

namespace auscora::recording {

inline constexpr std::size_t wav_header_size = 58;

std::array<std::uint8_t, wav_header_size> wav_header(std::uint32_t frames,
                                                     std::uint32_t sample_rate = 8000);

// The size of a recording file of `frames` samples: the header and 4 bytes a sample.
constexpr std::uintmax_t wav_file_bytes(std::uintmax_t frames) {
    return wav_header_size + 4 * frames;
}

// The free space a recording of `duration_s` seconds needs before it is made: its two files, room
// for its sidecar, and a margin for what the file system spends on them (blocks, entries). A
// 60-second recording needs about 5 MB.
constexpr std::uintmax_t bytes_to_save_recording(int duration_s, std::uint32_t sample_rate = 8000) {
    constexpr std::uintmax_t sidecar_room = 64 * 1024;
    constexpr std::uintmax_t margin = 1024 * 1024;
    const std::uintmax_t frames = static_cast<std::uintmax_t>(duration_s) * sample_rate;
    return 2 * wav_file_bytes(frames) + sidecar_room + margin;
}

// A RIFF or "data" size that stands for "as long as the file": what a writer puts in when it
// cannot go back to fill the size in (writing down a pipe): 0, 0xFFFFFFFF, or sox's, 0x7FFFF000
// rounded down to whole frames (0x7FFFEFFF for 24-bit mono). A reader takes the file's own length
// instead and cannot tell such a file cut short.
constexpr bool is_unknown_wav_size(std::uint32_t size) {
    return size == 0 || size == 0xFFFFFFFFu || (size >= 0x7FFFE000u && size < 0x80000000u);
}

// Whether `path` holds a whole recording file: our header, and exactly as many samples as it
// announces.
bool is_complete_recording(const std::filesystem::path& path);

// Writes a complete WAV file under a fresh temporary name in `folder`, flushed to the disk, and
// returns its path. Double samples are rounded to single precision; nothing is scaled or
// clipped. On failure it removes what it wrote and throws std::runtime_error.
std::filesystem::path write_temporary_wav(const std::filesystem::path& folder,
                                          std::span<const float> samples);
std::filesystem::path write_temporary_wav(const std::filesystem::path& folder,
                                          std::span<const double> samples);

// The same under `path`, a temporary_name chosen beforehand.
void write_temporary_wav_as(const std::filesystem::path& path, std::span<const double> samples);

}  // namespace auscora::recording
