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
    // Of a murmur at this site, 0 to 1: the model's score (learned with the classes balanced,
    // so present is called from about 0.1); no evidence either way when the call is unknown, and
    // 0 when fewer than three cycles could be measured.
    double probability;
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
//
// The method: each cycle the heart sounds mark is cut into S1, three thirds of systole, S2 and
// three thirds of diastole, and each part's spectrum measured in twelve bands from 31 Hz to
// 2 kHz; the parts' levels (relative to the S1s'), systole's and diastole's contrasts with each
// other and with the sounds, how steady they are over the cycles, and figures of the recording
// (analysis/murmur_features.hpp) go to gradient-boosted trees learned from the CirCor children's
// recordings (analysis/murmur_model.hpp, written by scripts/train). present: P(murmur) at or
// above the threshold that best separated the training folds' recordings; otherwise unknown
// when a second model, learned from the patients whose murmur the annotator could not call,
// finds the recording too poor, else absent. The timing of a present murmur is learned from the
// patients' timing labels (nearly all systolic). A screening aid, not a diagnosis.
murmur_finding find_murmur(std::span<const double> samples, double fs, const heart_sounds& heart);

// The patient's call from the findings at each of its sites (in any order; none gives unknown):
// present when a site is confidently present (its probability at or above the patient threshold,
// which may be above a site's own); else unknown when at least the share of sites the training
// chose does not rule a murmur out (called present or unknown); else absent
// (analysis/murmur_model.hpp). The probability is the highest site's.
patient_murmur patient_murmur_call(std::span<const murmur_finding> sites);

}  // namespace auscora::analysis
