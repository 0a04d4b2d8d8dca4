// The names of the recording files, written and read back, in one place: the base
// "{name}_{organ}_{timestamp}" and its number suffix ("{base}_2", ...), the pair's files
// "{base}_raw.wav" and "{base}_filtered.wav", the sidecar "{base}.json" and the marks
// "{base}.tsv"; the checks on the patient's name, which becomes part of a path; and the parser
// that turns a file name back into its parts. Pure.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace auscora::recording {

// The longest file name most file systems accept, in bytes.
inline constexpr std::size_t max_file_name_bytes = 255;

inline constexpr std::string_view raw_suffix = "_raw.wav";
inline constexpr std::string_view filtered_suffix = "_filtered.wav";
inline constexpr std::string_view sidecar_extension = ".json";
inline constexpr std::string_view marks_extension = ".tsv";

// A pair whose names are taken moves on to "{base}_2", "{base}_3", ... up to this number.
inline constexpr int max_name_attempts = 10000;

// Why `name` (UTF-8, already trimmed) cannot name a recording of `organ`, or nothing when it can:
// a path separator, a control character, or a name that would make a file name too long (room is
// left for the largest number a taken name can get).
std::optional<std::string> name_problem(std::string_view name, std::string_view organ);

// "%Y%m%d_%H%M%S" of a local time.
std::string format_timestamp(const std::tm& local_time);

// "{name}_{organ}_{timestamp}".
std::string make_base(std::string_view name, std::string_view organ, const std::tm& local_time);

// The base of the n-th attempt to find free file names: n = 1 is the base itself, then
// "{base}_2", "{base}_3", ...
std::string numbered_base(std::string_view base, int attempt);

// The file names that belong to a base.
std::string raw_file_name(std::string_view base);
std::string filtered_file_name(std::string_view base);
std::string sidecar_file_name(std::string_view base);
// "{base}.tsv" for n = 1, else "{base}_{n}.tsv".
std::string marks_file_name(std::string_view base, int n = 1);

// The longest file name a pair with this base can get: "{base}_10000_filtered.wav".
std::string longest_file_name(std::string_view base);

// The characters of `base` that drives formatted for other systems (memory sticks, Windows)
// refuse in file names, each listed once in order of appearance: " * : < > ? |
std::string refused_elsewhere(std::string_view base);

// Bases to keep a recording under when its own cannot be claimed, best first: the base with
// every character that some file system refuses (the above, controls, anything beyond ASCII)
// replaced by '_', then a short "recording_{timestamp}" (the last 15 bytes of the base, made
// safe the same way). Both are never longer than the base.
std::vector<std::string> fallback_bases(std::string_view base);

// Reading a file name of the pair back: "{name}_{organ}_{YYYYmmdd_HHMMSS}[_N]_raw.wav" and
// "..._filtered.wav", where the patient's name may itself hold underscores and spaces.
enum class pair_member { raw, filtered };

struct pair_name {
    std::string base;          // "{name}_{organ}_{timestamp}[_N]": the pair's common part
    std::string patient_name;  // UTF-8, as written
    std::string organ;         // "Heart", "Lungs", or whatever word stood there
    std::string timestamp;     // "YYYYmmdd_HHMMSS"
    std::uint64_t number = 1;  // N of a "_N" suffix (a pair whose base was taken); 1 without one
    pair_member member = pair_member::raw;
};

// The parts of a recording's file name (without the folder), or nothing when the name does not
// have the recorder's layout. A number suffix has any number of digits (no leading zero, 2 or
// more, within 64 bits).
std::optional<pair_name> parse_pair_name(std::string_view file_name);

// "YYYY-MM-DD HH:MM:SS" of a "YYYYmmdd_HHMMSS" timestamp, or of the local time part of an ISO
// 8601 time ("2025-03-14T09:29:55+01:00", as sidecars hold it); empty when it is neither.
std::string display_time(std::string_view timestamp_or_iso);

}  // namespace auscora::recording
