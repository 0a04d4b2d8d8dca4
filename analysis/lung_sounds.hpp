// Lung sounds in a recording: the recording's call (normal, continuous or discontinuous
// adventitious sounds, both, or too poor to judge) and the wheezes and crackles found in it, each
// timed and named. Pure computation on a recording; no Qt, no PortAudio.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace auscora::analysis {

// CAS: continuous adventitious sounds (wheeze, rhonchi, stridor); DAS: discontinuous ones
// (crackles).
enum class lung_record_class { normal, cas, das, cas_das, poor_quality };

enum class lung_event_type {
    wheeze,
    rhonchi,
    stridor,
    fine_crackle,
    coarse_crackle,
    wheeze_crackle
};

struct lung_event {
    double start_s;  // seconds from the first sample
    double end_s;
    lung_event_type type;
};

struct lung_sounds {
    lung_record_class record;
    // Indexed by lung_record_class, summing to 1: the record model's probabilities with the class
    // weights of the call applied (the call is the largest). Scores to rank by, not calibrated
    // probabilities.
    std::array<double, 5> probabilities;
    std::vector<lung_event> events;  // in time order; only of the kinds the call names
    // Breaths per minute from the loudness envelope's periodicity, NaN when it has none.
    // Unvalidated: no breathing-rate reference was available to check it against.
    double breathing_rate_per_min;
};

// Lower-case names as the files and the command line use them: "normal", "cas", "das",
// "cas_das", "poor_quality"; "wheeze", "rhonchi", "stridor", "fine_crackle", "coarse_crackle",
// "wheeze_crackle".
std::string_view lung_record_name(lung_record_class c);
std::string_view lung_event_name(lung_event_type t);

inline constexpr double lung_min_seconds = 1.0;
inline constexpr double lung_max_seconds = 120.0;

// Finds the lung sounds in a recording sampled at `fs` = 8000 Hz (the recorder's rate; samples
// at any level), 1 to 120 seconds long. Throws std::invalid_argument for another rate, a length
// out of range or a sample that is not a finite number.
//
// The method: every 16 ms a frame of 64 ms is described by its band levels, its flatness, its
// tonal peaks and how long they hold at one pitch (wheezes), and how impulsive its differenced
// signal is (crackles); two frame models (gradient-boosted trees) give each frame a probability
// of a continuous and of a discontinuous sound; a record model (trees on the frames' summary,
// those probabilities' summaries and what events they would give: the highest tenth, the longest
// stretch, both at once) gives the call. Events are the stretches where the smoothed
// probabilities stay above their thresholds (at least 0.1 s, gaps under 0.15 s bridged), named by
// pitch (rhonchi below the learned pitch) and by spectral centroid (coarse crackles), and both at
// once as wheeze_crackle; stridor is never named (one example to learn from). All models were
// learned from SPRSound (188 children, training/lungs/train.py). Deterministic; safe to call from
// several threads at once.
lung_sounds find_lung_sounds(std::span<const double> samples, double fs);

}  // namespace auscora::analysis
