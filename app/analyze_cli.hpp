// The command line of auscora-analyze, apart from its files: the arguments it takes, its --help
// and --version texts, the one line of JSON it writes per file and the patient's line. Pure: no
// I/O.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/heart_sounds.hpp"
#include "analysis/lung_sounds.hpp"
#include "analysis/murmurs.hpp"

namespace auscora::app {

// Of a longer file, only the first this many seconds are analysed (the analysis takes 2 to 120).
inline constexpr double longest_analysed_s = 120;
// A file at a lower rate holds too little of the sounds to say anything of them (the heart's
// reach 400 Hz, the lungs' wheezes and crackles far above): it is refused.
inline constexpr int lowest_analysed_rate_hz = 1000;

enum class analyze_action { analyse, help, version, usage_error };

// What the files are recordings of: as each file's sidecar or recorder-style name says (else the
// heart), or as --organ says for all of them.
enum class organ_choice { as_recorded, heart, lungs };

struct analyze_command {
    analyze_action action = analyze_action::analyse;
    std::vector<std::string> files;  // in the order given
    std::string problem;             // usage_error: what to say on standard error
    organ_choice organ = organ_choice::as_recorded;
    bool patient = false;  // --patient: the files are one patient's sites
};

// The arguments after the program's name, GNU style: options may come anywhere before "--"
// (after it every argument is a file, "-" alone always is); "--organ heart" and "--organ=heart"
// alike; the first --help, --version or unknown option (or value of --organ) decides. No file is
// a usage error.
analyze_command parse_analyze_arguments(std::span<const std::string_view> arguments);

std::string analyze_help_text();
std::string analyze_version_text(std::string_view version);

// What was found in one file: a heart recording's heart sounds and murmur, or a lung
// recording's sounds.
struct file_analysis {
    double duration_s = 0;   // the whole file
    int sample_rate_hz = 0;  // the file's own rate
    double analysed_s = 0;   // from the start; less than duration_s for files beyond 120 s
    std::optional<analysis::heart_sounds> heart;
    std::optional<analysis::murmur_finding> murmur;
    std::optional<analysis::lung_sounds> lung;
};

// One line of JSON, ending in a newline: the fields in the order --help gives, those of what
// `found` holds; the heart rate null when none was found; "murmur" and "lung" as the sidecar
// writes them (recording/findings_json.hpp). `file` is the name as given; one that is not valid
// UTF-8 comes out with each invalid byte replaced by U+FFFD, and the line gains "file_hex", the
// name's bytes in lowercase hexadecimal, so that the file can still be found.
std::string analysis_line(std::string_view file, const file_analysis& found);

// {"file": ..., "error": message}, with the same treatment of the name.
std::string error_line(std::string_view file, std::string_view message);

// {"patient": true, "files": N, "murmur": {"call": ..., "probability": p}}: the call of the
// `files` heart recordings that gave `murmur`.
std::string patient_line(std::size_t files, const analysis::patient_murmur& murmur);

}  // namespace auscora::app
