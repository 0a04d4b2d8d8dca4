#include "app/analyze_cli.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include "recording/findings_json.hpp"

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
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string_view argument = arguments[at];
        if (options_ended || argument == "-" || !argument.starts_with("-")) {
            command.files.emplace_back(argument);
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "--help") {
            return {analyze_action::help, {}, {}};
        } else if (argument == "--version") {
            return {analyze_action::version, {}, {}};
        } else if (argument == "--patient") {
            command.patient = true;
        } else if (argument == "--organ" || argument.starts_with("--organ=")) {
            std::string_view value;
            if (argument != "--organ") {
                value = argument.substr(argument.find('=') + 1);
            } else if (at + 1 < arguments.size()) {
                value = arguments[++at];
            } else {
                return usage_error("option '--organ' requires an argument");
            }
            if (value == "heart") {
                command.organ = organ_choice::heart;
            } else if (value == "lungs") {
                command.organ = organ_choice::lungs;
            } else {
                return usage_error("invalid argument '" + std::string(value) +
                                   "' for '--organ'\nValid arguments are: 'heart', 'lungs'");
            }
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
Analyse heart and lung recordings with the analysis the recorder gives every recording it saves:
of a heart recording, the first and second heart sounds (S1, S2), the heart rate and whether a
murmur is heard; of a lung recording, whether wheezes or crackles are heard, and where.

Each FILE may be in any format libsndfile reads (WAV, FLAC, Ogg, AIFF, ...) at any sample rate
from 1000 Hz; of several channels, the first is analysed. A file at another rate than 8000 Hz is converted to
8000 Hz first, as the recorder converts the sound of an input device, so that a recording gets
the same figures whichever way it was made. The analysis needs at least 2 s of a heart recording
and 1 s of a lung recording; of a file longer than 120 s, the first 120 s are analysed
("analysed_s" says how much was). Only regular files are read (not pipes or devices).

What a FILE is a recording of: what --organ says; else what the recorder's sidecar beside it
says (FILE named as the recorder names its pairs, "{name}_{organ}_{time}_raw.wav", and the
sidecar "{name}_{organ}_{time}.json" in the same folder); else the organ in such a name; else
the heart.

For each FILE, in the order given, one line of JSON (UTF-8) on standard output; of a heart
recording:
  {"file": NAME, "duration_s": S, "sample_rate_hz": HZ, "analysed_s": S,
   "heart_rate_bpm": BPM or null, "reliable": true or false,
   "s1": [[START_S, END_S], ...], "s2": [[START_S, END_S], ...],
   "murmur": {"call": MURMUR, "probability": P, "timing": TIMING or null}}
of a lung recording:
  {"file": NAME, "duration_s": S, "sample_rate_hz": HZ, "analysed_s": S,
   "lung": {"breathing_rate_per_min": RATE or null, "call": CALL,
            "events": [{"end_s": END_S, "start_s": START_S, "type": TYPE}, ...],
            "probability": {"cas": P, "cas_das": P, "das": P, "normal": P,
                            "poor_quality": P}}}
or, when FILE cannot be read or analysed:
  {"file": NAME, "error": MESSAGE}
NAME is FILE as given; times are in seconds from the file's first sample; "reliable" is false
when the signal is too poor to trust the marks and the rate, which are given all the same.
MURMUR is "present", "absent" or "unknown" (the signal is too poor to hear a murmur or to rule
one out), P its probability; TIMING, of a murmur present, "systolic", "diastolic" or "both".
CALL is "normal", "cas" (continuous adventitious sounds: wheezes, rhonchi), "das"
(discontinuous ones: crackles), "cas_das" (both) or "poor_quality" (too poor to judge); the
five P are scores that sum to 1, the call's the largest, to rank by rather than calibrated
probabilities; TYPE is "wheeze", "rhonchi", "stridor", "fine_crackle", "coarse_crackle" or
"wheeze_crackle"; RATE, breaths per minute from the loudness's rhythm, is unvalidated. The
"murmur" and "lung" objects are those the recorder writes into the sidecar. They are a
screening aid, not a diagnosis. A NAME that is not valid UTF-8 has each invalid byte replaced
by U+FFFD, and its line gains "file_hex": the bytes of FILE in hexadecimal. Later versions may
add fields.

      --organ=ORGAN  analyse every FILE as a recording of ORGAN: heart or lungs
      --patient      the FILEs are one patient's recordings at several sites: after their
                     lines, one more line,
                       {"patient": true, "files": N, "murmur": {"call": MURMUR,
                        "probability": P}},
                     the patient's murmur from the N heart recordings analysed (lung
                     recordings and files that could not be analysed are left out; with
                     none, MURMUR is "unknown")
      --help         display this help and exit
      --version      output version information and exit
      --             end the options: every argument after it is a FILE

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
    line["duration_s"] = found.duration_s;
    line["sample_rate_hz"] = found.sample_rate_hz;
    line["analysed_s"] = found.analysed_s;
    if (found.heart) {
        const double bpm = found.heart->heart_rate_bpm;
        line["heart_rate_bpm"] = std::isfinite(bpm) ? json(bpm) : json(nullptr);
        line["reliable"] = found.heart->reliable;
        line["s1"] = intervals_json(found.heart->s1);
        line["s2"] = intervals_json(found.heart->s2);
    }
    // The sidecar's own objects, keys and all in its order: the same bytes in both.
    if (found.murmur) line["murmur"] = json(recording::murmur_json(*found.murmur));
    if (found.lung) line["lung"] = json(recording::lung_json(*found.lung));
    return dumped(line);
}

std::string patient_line(std::size_t files, const analysis::patient_murmur& murmur) {
    json line = {{"patient", true}, {"files", files}};
    line["murmur"] = json(recording::patient_murmur_json(murmur));
    return dumped(line);
}

std::string error_line(std::string_view file, std::string_view message) {
    json line = named(file);
    line["error"] = message;
    return dumped(line);
}

}  // namespace auscora::app
