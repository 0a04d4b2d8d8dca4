// Recording pairs for the review tests, written with the recorder's own WAV writer into
// temporary folders, and the odd files a folder can hold (not a WAV, cut short, stereo).
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/heart_sounds.hpp"
#include "analysis/lung_sounds.hpp"
#include "analysis/murmurs.hpp"

namespace auscora::test {

// A sine of `hz` at `amplitude`, `seconds` long at `rate`.
std::vector<float> tone(double hz, double amplitude, double seconds, double rate = 8000);

// Seeded noise within +-amplitude, non-zero at sample 0.
std::vector<float> noise(std::size_t n, float amplitude, unsigned seed);

struct fixture_pair {
    std::string base;  // "{name}_{organ}_{timestamp}"
    std::filesystem::path raw;
    std::filesystem::path filtered;
    std::filesystem::path sidecar;  // empty when none was written
};

// Writes "{name}_{organ}_{timestamp}_raw.wav" and "_filtered.wav" (the filtered one is the raw
// times 0.5 unless given) and, when `with_sidecar`, "{base}.json" with the cutoff and the marks.
fixture_pair write_pair(const std::filesystem::path& folder, const std::string& name,
                        const std::string& organ, const std::string& timestamp,
                        const std::vector<float>& raw, bool with_sidecar,
                        std::optional<analysis::heart_sounds> heart = std::nullopt,
                        const std::vector<float>* filtered = nullptr, int cutoff_hz = 500);

// Writes the pair's sidecar again with a murmur or lung sounds (as the recorder writes them).
void add_findings(const fixture_pair& pair, std::optional<analysis::murmur_finding> murmur,
                  std::optional<analysis::lung_sounds> lung);

// Changes the pair's sidecar as JSON (to damage it as another program or a disk might).
void edit_sidecar(const fixture_pair& pair, const std::function<void(nlohmann::json&)>& change);

// The marks of a steady rhythm: an S1 of 0.12 s every `period_s` from `first_s`, and an S2 of
// 0.10 s at 0.35 s after each S1, up to `duration_s`.
analysis::heart_sounds steady_marks(double duration_s, double period_s = 0.8, double first_s = 0.2);

// A 16-bit PCM or stereo WAV through libsndfile (foreign files the program must open or refuse).
void write_sndfile(const std::filesystem::path& path, const std::vector<float>& interleaved,
                   int channels, int format, int rate = 8000);

// A copy of `from` cut to `bytes` bytes.
void write_truncated(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::size_t bytes);

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

}  // namespace auscora::test
