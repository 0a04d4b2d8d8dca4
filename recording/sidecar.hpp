// The sidecar of a recording pair, "{base}.json": what the file names do not say (who, when, how
// it was captured and conditioned) and, for a heart recording, the heart sounds found in it.
// Pure: text in, text out. Read by the review program, written by the recording job.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/heart_sounds.hpp"
#include "analysis/lung_sounds.hpp"
#include "analysis/murmurs.hpp"
#include "dsp/conditioning.hpp"

namespace auscora::recording {

// The "format" value every sidecar carries; "version" grows when fields change meaning.
inline constexpr std::string_view sidecar_format = "auscora-recording";
// Version 2: the heart's "reliable" is the analysis's calibrated call (about 2 % of recordings
// called reliable are wrong) rather than a fixed rule; the fields are the same as version 1's.
inline constexpr int sidecar_version = 2;

// What a sidecar can be: the largest the recorder writes (60 s at 200 beats a minute, marks and
// all) is about 30 KB, and it nests 4 deep. Text beyond either is refused before it is read into
// a tree, so that no file can exhaust memory or the stack.
inline constexpr std::size_t max_sidecar_bytes = 256 * 1024;
inline constexpr int max_sidecar_depth = 16;

struct recording_sidecar {
    std::string patient_name;  // UTF-8, as in the file names
    std::string organ;         // "Heart" or "Lungs"
    std::string start_time;    // local time of the capture's start, ISO 8601 with UTC offset
    double duration_s = 0;
    dsp::conditioning conditioning;  // its rate is that of both files
    std::string input_device;        // the device's name as PortAudio lists it
    int device_sample_rate_hz = 0;   // the rate the device was opened at
    bool resampled = false;          // true when that rate was converted to the files' rate
    std::string raw_file;            // file names, without the folder
    std::string filtered_file;
    std::string program_version;
    std::optional<analysis::heart_sounds> heart;     // heart recordings only
    std::optional<analysis::murmur_finding> murmur;  // heart recordings only
    std::optional<analysis::lung_sounds> lung;       // lung recordings only
};

// The sidecar as pretty-printed JSON (UTF-8, ends with a newline). A NaN heart rate is null.
std::string sidecar_json(const recording_sidecar& sidecar);

// Reads a sidecar written by sidecar_json, or by a later version that added fields. Throws
// std::runtime_error with a readable message ("The sidecar cannot be read: ...") when the text
// is not such a sidecar, is larger or nests deeper than the limits above, or a field has the
// wrong type. A number out of its field's range reads as if the field were absent.
recording_sidecar parse_sidecar(std::string_view json);

// ISO 8601 local time with its UTC offset, e.g. "2025-03-14T09:29:55+01:00".
std::string iso8601_local(const std::tm& local_time, long utc_offset_s);

// The same for a moment on the system clock, in the computer's time zone.
std::string iso8601_local(std::time_t moment);

}  // namespace auscora::recording
