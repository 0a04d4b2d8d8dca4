// Names of the recording pair: the checks on the patient's name, which becomes part of a path,
// and the base name "{name}_{organ}_{timestamp}".
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace auscora::recording {

// The longest file name most file systems accept, in bytes.
inline constexpr std::size_t max_file_name_bytes = 255;

inline constexpr std::string_view raw_suffix = "_raw.wav";
inline constexpr std::string_view filtered_suffix = "_filtered.wav";

// Why `name` (UTF-8, already trimmed) cannot name a recording of `organ`, or nothing when it can:
// a path separator, a control character, or a name that would make a file name too long.
std::optional<std::string> name_problem(std::string_view name, std::string_view organ);

// "%Y%m%d_%H%M%S" of a local time.
std::string format_timestamp(const std::tm& local_time);

// "{name}_{organ}_{timestamp}".
std::string make_base(std::string_view name, std::string_view organ, const std::tm& local_time);

// The base of the n-th attempt to find free file names: n = 1 is the base itself, then
// "{base}_2", "{base}_3", ...
std::string numbered_base(std::string_view base, int attempt);

}  // namespace auscora::recording
