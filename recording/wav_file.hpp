// The recording files: mono 32-bit float WAV files with a fixed 58-byte header (RIFF, an 18-byte
// "fmt " chunk of the IEEE-float kind, "fact", "data"), written so that a file under its final
// name is always complete and an existing recording is never replaced.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace auscora::recording {

inline constexpr std::size_t wav_header_size = 58;

// A path from UTF-8 text, and back: the form's texts are UTF-8, which is not what a narrow
// string means to std::filesystem everywhere (Windows reads it in the ANSI code page).
std::filesystem::path utf8_path(std::string_view text);
std::string path_text(const std::filesystem::path& path);

std::array<std::uint8_t, wav_header_size> wav_header(std::uint32_t frames,
                                                     std::uint32_t sample_rate = 8000);

// Throws std::runtime_error with the file system's message unless `folder` (empty: the current
// working directory) is an existing folder in which a file can be created.
void check_folder_writable(const std::filesystem::path& folder);

// Writes a complete WAV file under a fresh temporary name in `folder`, flushed to the disk, and
// returns its path. Double samples are rounded to single precision; nothing is scaled or
// clipped. On failure it removes what it wrote and throws std::runtime_error.
std::filesystem::path write_temporary_wav(const std::filesystem::path& folder,
                                          std::span<const float> samples);
std::filesystem::path write_temporary_wav(const std::filesystem::path& folder,
                                          std::span<const double> samples);

// Moves `from` to `to` in one atomic step unless `to` exists. Returns false, and leaves both
// alone, when `to` exists; throws std::runtime_error on any other failure.
bool move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// File names (without the folder) of a saved pair.
struct saved_pair {
    std::string raw_name;
    std::string filtered_name;
};

// Writes "{base}_raw.wav" and "{base}_filtered.wav" into `folder`. When either name is taken, the
// pair takes the first free base of "{base}_2", "{base}_3", ... When the filtered file cannot be
// written, the complete raw file is still put in place before the failure is thrown.
saved_pair save_pair(const std::filesystem::path& folder, std::string_view base,
                     std::span<const float> raw, std::span<const double> filtered);

}  // namespace auscora::recording
