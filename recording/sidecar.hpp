// The sidecar of a recording pair, "{base}.json": what the file names do not say (who, when, how
// it was captured and conditioned) and what the analyses found in it: for a heart recording the
// heart sounds and the murmur, for a lung recording its sounds. Pure: text in, text out. Read by
// the review program, written by the recording job.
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
// Version 3 adds "murmur" to a heart recording and "lung" to a lung recording (findings_json.hpp
// gives their layout); what version 2 had is unchanged.
inline constexpr int sidecar_version = 3;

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
    // Lung recordings only. Its breathing rate ("breathing_rate_per_min", null when none) is
    // unvalidated: no reference rates were at hand to check it against.
    std::optional<analysis::lung_sounds> lung;
};

// The sidecar as pretty-printed JSON (UTF-8, ends with a newline). A NaN heart rate or breathing
// rate is null; "murmur" and "lung" are written as findings_json.hpp writes them, when present.
std::string sidecar_json(const recording_sidecar& sidecar);

// Reads a sidecar written by sidecar_json, or by a later version that added fields. Throws
// std::runtime_error with a readable message ("The sidecar cannot be read: ...") when the text
// is not such a sidecar, is larger or nests deeper than the limits above, or a field has the
// wrong type. A number out of its field's range reads as if the field were absent. So do a
// murmur or lung call this version does not know, or a probability beyond [0, 1] (the whole
// "murmur" or "lung" is then absent); a lung event out of range or of an unknown kind is left
// out, an unknown murmur timing reads as none.
recording_sidecar parse_sidecar(std::string_view json);

// ISO 8601 local time with its UTC offset, e.g. "2025-03-14T09:29:55+01:00".
std::string iso8601_local(const std::tm& local_time, long utc_offset_s);

// The same for a moment on the system clock, in the computer's time zone.
std::string iso8601_local(std::time_t moment);

}  // namespace auscora::recording
