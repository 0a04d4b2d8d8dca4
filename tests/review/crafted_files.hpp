// Files made to break a reader: sidecars nested 100000 deep, numbers no field can hold, wrong
// types; FIFOs and devices under a recording's name, symbolic-link loops; WAV headers with forged
// rates and lengths, FLAC bytes under a ".wav" name, files cut short or empty; NaN and infinite
// samples. Each case writes what it needs into an empty folder and says what opening its file
// must give, so the core's tests and the window's run the same table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace auscora::test {

// The pair every case that needs one starts from: 1 s of a tone at 8000 Hz, with a sidecar.
inline constexpr std::string_view crafted_base = "Crafted_Heart_20250101_100000";

struct crafted_case {
    std::string name;  // what the file is, for the test's output
    // Writes the case into an empty folder and returns the file to open.
    std::function<std::filesystem::path(const std::filesystem::path& folder)> make;
    bool opens;  // false: opening it is refused with a message
    // Part of the refusal's message, or of the notes when it opens; empty: it opens without a
    // note.
    std::string says;
    std::size_t damaged_samples = 0;  // what the first track counts as NaN or infinite
};

// Every case; those that need FIFOs, device files or symbolic links only where they exist.
std::vector<crafted_case> crafted_cases();

// "[[[...]]]" (or "{"a":{"a":...}}" with `objects`), `depth` deep.
std::string deeply_nested_json(std::size_t depth, bool objects = false);

// A valid sidecar of crafted_base with `key` set to `raw_json` (written as it is, so it may be
// any text: a number no type holds, a wrong type, a nested monster).
std::string sidecar_with(std::string_view key, std::string_view raw_json);

// The pair of crafted_base in `folder` (1 s tone, with a sidecar unless told not to).
void write_crafted_pair(const std::filesystem::path& folder, bool with_sidecar = true);

// A 32-bit float WAV of our layout at any rate (the header's fields as given, however absurd).
void write_float_wav(const std::filesystem::path& path, const std::vector<float>& samples,
                     std::uint32_t sample_rate = 8000);

// Our WAV layout with its "data" chunk announcing `announced_bytes` while holding `samples`.
void write_wav_announcing(const std::filesystem::path& path, const std::vector<float>& samples,
                          std::uint32_t announced_bytes);

// FLAC bytes (as libsndfile writes them) whose STREAMINFO announces `announced_frames` (up to
// 2^36 - 1) while the file holds `samples`.
void write_flac_announcing(const std::filesystem::path& path, const std::vector<float>& samples,
                           std::uint64_t announced_frames);

// A FIFO at `path` (POSIX only); throws when it cannot be made.
void make_fifo(const std::filesystem::path& path);

}  // namespace auscora::test
