#include "app/analyze_cli.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace auscora::app {

namespace {

// Insertion order: the fields come out in the order the help text gives them.
using json = nlohmann::ordered_json;

constexpr std::string_view program_name = "auscora-analyze";

analyze_command usage_error(std::string problem) {
    analyze_command command;
    command.action = analyze_action::usage_error;
    command.problem = std::string(program_name) + ": " + problem + "\nTry '" +
                      std::string(program_name) + " --help' for more information.\n";
    return command;
}

json intervals_json(const std::vector<analysis::sound_interval>& intervals) {
    json list = json::array();
    for (const analysis::sound_interval& i : intervals) list.push_back({i.start_s, i.end_s});
    return list;
}

bool valid_utf8(std::string_view text) {
    try {
        static_cast<void>(json(text).dump());
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

std::string hex_bytes(std::string_view text) {
    constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}

// The line's start: the name, and its bytes when the name alone cannot say which file it was.
json named(std::string_view file) {
    json line = {{"file", file}};
    if (!valid_utf8(file)) line["file_hex"] = hex_bytes(file);
    return line;
}

std::string dumped(const json& line) {
    // UTF-8 as it is (not \u escapes); invalid bytes, in the name or a message, become U+FFFD.
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

analyze_command parse_analyze_arguments(std::span<const std::string_view> arguments) {
    analyze_command command;
    bool options_ended = false;
    for (const std::string_view argument : arguments) {
        if (options_ended || argument == "-" || !argument.starts_with("-")) {
            command.files.emplace_back(argument);
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "--help") {
            return {analyze_action::help, {}, {}};
        } else if (argument == "--version") {
            return {analyze_action::version, {}, {}};
        } else if (argument.starts_with("--")) {
            return usage_error("unrecognized option '" + std::string(argument) + "'");
        } else {
            return usage_error("invalid option -- '" + std::string(argument.substr(1, 1)) + "'");
        }
    }
    if (command.files.empty()) return usage_error("missing file operand");
    return command;
}

std::string analyze_help_text() {
    return R"(Usage: auscora-analyze [OPTION]... FILE...
Find the first and second heart sounds (S1, S2) and the heart rate in heart recordings, with
the analysis the recorder gives every heart recording it saves.

Each FILE may be in any format libsndfile reads (WAV, FLAC, Ogg, AIFF, ...) at any sample rate;
of several channels, the first is analysed. A file at another rate than 8000 Hz is converted to
8000 Hz first, as the recorder converts the sound of an input device, so that a recording gets
the same figures whichever way it was made. The analysis needs at least 2 s; of a file longer
than 120 s, the first 120 s are analysed ("analysed_s" says how much was). Only regular files
are read (not pipes or devices).

For each FILE, in the order given, one line of JSON (UTF-8) on standard output:
  {"file": NAME, "duration_s": S, "sample_rate_hz": HZ, "analysed_s": S,
   "heart_rate_bpm": BPM or null, "reliable": true or false,
   "s1": [[START_S, END_S], ...], "s2": [[START_S, END_S], ...]}
or, when FILE cannot be read or analysed:
  {"file": NAME, "error": MESSAGE}
NAME is FILE as given; times are in seconds from the file's first sample; "reliable" is false
when the signal is too poor to trust the marks and the rate, which are given all the same. A
NAME that is not valid UTF-8 has each invalid byte replaced by U+FFFD, and its line gains
"file_hex": the bytes of FILE in hexadecimal. Later versions may add fields.

      --help     display this help and exit
      --version  output version information and exit
      --         end the options: every argument after it is a FILE

Exit status: 0 when every FILE was analysed, 1 when any could not be, 2 for a usage error.
)";
}

std::string analyze_version_text(std::string_view version) {
    return std::string(program_name) + " (Auscora) " + std::string(version) +
           "\nLicense GPL-3.0-or-later: GNU GPL version 3 or later "
           "<https://gnu.org/licenses/gpl.html>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

std::string analysis_line(std::string_view file, const file_analysis& found) {
    json line = named(file);
    const double bpm = found.heart.heart_rate_bpm;
    line["duration_s"] = found.duration_s;
    line["sample_rate_hz"] = found.sample_rate_hz;
    line["analysed_s"] = found.analysed_s;
    line["heart_rate_bpm"] = std::isfinite(bpm) ? json(bpm) : json(nullptr);
    line["reliable"] = found.heart.reliable;
    line["s1"] = intervals_json(found.heart.s1);
    line["s2"] = intervals_json(found.heart.s2);
    return dumped(line);
}

std::string error_line(std::string_view file, std::string_view message) {
    json line = named(file);
    line["error"] = message;
    return dumped(line);
}

}  // namespace auscora::app
