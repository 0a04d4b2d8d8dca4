// Heart murmurs: whether one is heard in a heart recording, with its timing in the cycle, and
// whether one is heard in a patient from the recordings of several sites. Pure computation on a
// recording and its heart sounds; no Qt, no PortAudio.
#pragma once

#include <span>
#include <string_view>

#include "analysis/heart_sounds.hpp"

namespace auscora::analysis {

// unknown: the signal is too poor to hear a murmur or to rule one out.
enum class murmur_call { present, absent, unknown };

// Where in the cycle the murmur is heard; none unless the call is present.
enum class murmur_timing { none, systolic, diastolic, both };

struct murmur_finding {
    murmur_call call;
    double probability;  // of a murmur at this site, 0 to 1
    murmur_timing timing;
};

struct patient_murmur {
    murmur_call call;
    double probability;  // of a murmur in the patient, 0 to 1
};

// Lower-case names as the files and the command line use them: "present", "absent", "unknown";
// "systolic", "diastolic", "both" (none has no name: it is written as null).
std::string_view murmur_call_name(murmur_call c);
std::string_view murmur_timing_name(murmur_timing t);

// Whether a murmur is heard in a recording sampled at `fs` = 8000 Hz (the recorder's rate), 2 to
// 120 seconds long, whose heart sounds `heart` are find_heart_sounds' of the same samples.
// Throws std::invalid_argument for another rate, a length out of range or a sample that is not
// a finite number. Deterministic; safe to call from several threads at once.
murmur_finding find_murmur(std::span<const double> samples, double fs, const heart_sounds& heart);

// The patient's call from the findings at each of its sites (in any order; none gives unknown).
patient_murmur patient_murmur_call(std::span<const murmur_finding> sites);

}  // namespace auscora::analysis
