// Whether a recording's marks and rate can be believed: a logistic model over figures of the
// analysis itself (how the envelope swings and repeats, how sure the frame network is of the
// decoded states and of which sound is S1, how far the rhythm's runner-up lags behind, how
// evenly the S1s come, how many cycles' own frames prefer the other order), learned from
// annotated recordings where the truth is known.
#pragma once

#include <array>
#include <cstddef>

namespace auscora::analysis {

enum quality_index : std::size_t {
    spread_quality = 0,     // standard deviation of the log homomorphic envelope
    periodicity_quality,    // envelope autocorrelation at the chosen cycle
    variation_quality,      // S1 spacing standard deviation / mean (1 when unknown)
    rejected_quality,       // share of S1 spacings more than 25 % off their median
    confidence_quality,     // mean network probability of each frame's decoded state
    emission_quality,       // mean scaled log likelihood of the decoded states
    identity_quality,       // mean log likelihood of the decoding less its S1/S2 swap, per frame
    lock_quality,           // the chosen rhythm's score less the best other rhythm's
    agreement_quality,      // |rate of the S1s - rate of the chosen cycle| / rate of the cycle
    rate_quality,           // the rate of the S1s / 100 bpm
    equal_spacing_quality,  // |systole's share of the cycle - 1/2|
    stretch_quality,        // share of the recording the clearest stretch covers
    weak_sound_quality,     // share of decoded sounds the network gives under 1/2 on average
    uneven_beat_quality,    // share of S1 spacings more than 10 % off their median
    identity_certainty_quality,  // |log odds| of the identity model's S1/S2 decision
    unsure_frame_quality,        // share of frames the network gives their state under 1/2
    worst_stretch_quality,       // the lowest mean probability of the decoded states in 3 s
    beat_count_quality,          // log(1 + the number of S1s)
    rhythm_choice_quality,       // the rhythm-choice model's probability for the chosen rhythm
    s1_cycle_quality,            // autocorrelation of p(S1) - p(S2) at the chosen cycle
    s1_half_quality,             // the same at half the cycle
    missed_sound_quality,        // share of frames the network calls sounds, decoded as silence
    flipped_cycle_quality,       // share of cycles whose own frames prefer S1 and S2 swapped
};
inline constexpr std::size_t quality_count = 23;
inline constexpr std::array<const char*, quality_count> quality_names{
    "spread",        "periodicity",   "variation",     "rejected",      "confidence",
    "emission",      "identity",      "lock",          "agreement",     "bpm",
    "equal_spacing", "stretch",       "weak_sounds",   "uneven_beats",  "identity_certainty",
    "unsure_frames", "worst_stretch", "beats",         "rhythm_choice", "s1_cycle",
    "s1_half",       "missed_sounds", "flipped_cycles"};

using recording_quality = std::array<double, quality_count>;

struct reliability_model {
    recording_quality mean{};  // each figure is standardised: (value - mean) / scale
    recording_quality scale{};
    recording_quality weight{};  // logistic weights of the standardised figures
    double bias = 0.0;
    double threshold = 0.5;  // reliable when the probability of being right reaches it
};

// The model's probability that the marks and the rate are right.
double reliability_score(const recording_quality& quality, const reliability_model& model);

}  // namespace auscora::analysis
