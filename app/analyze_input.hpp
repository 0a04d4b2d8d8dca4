// What auscora-analyze analyses of a sound file: its first channel, at most its first 120 s, at
// the recorder's 8000 Hz (libsndfile reads it, the recorder's resampler converts other rates).
#pragma once

#include <string>
#include <vector>

namespace auscora::app {

struct analysis_input {
    double duration_s = 0;        // the whole file
    int sample_rate_hz = 0;       // the file's own rate
    std::vector<double> samples;  // at dsp::fs; of an 8000 Hz file, its samples as stored
};

// Reads only regular files, and never more than the analysed stretch needs, so neither a pipe nor
// a file of hours can hold the program up or fill its memory. Throws std::runtime_error with a
// sentence saying why when the file cannot be used: missing, not a regular file, not sound, cut
// short or damaged, empty, or holding a sample that is not a finite number.
analysis_input read_analysis_input(const std::string& path);

// What the recording at `path` is of, as the recorder left it: the organ its sidecar gives
// ("{base}.json" beside a file named like one of the recorder's pairs), else the organ in that
// name; "Heart", "Lungs", or empty when neither says. A sidecar that cannot be read (missing,
// not a regular file, damaged) says nothing.
std::string recorded_organ(const std::string& path);

}  // namespace auscora::app
