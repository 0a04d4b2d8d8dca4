// Which of the two alternating sounds is S1. The decoding puts S1 before the shorter of the two
// spacings (systole is the shorter in a resting heart); at a child's fast rate systole takes
// about half the cycle and that choice is a coin toss. Then the sounds and their timing beat by
// beat decide, each cue as a paired t statistic over the cycles:
// - pitch: S2 (the semilunar valves closing) is higher pitched than S1;
// - length: S1 (mitral and tricuspid closure, two components) lasts longer than S2;
// - steadiness: a change of rate from beat to beat lives mostly in diastole (respiratory sinus
//   arrhythmia lengthens and shortens the filling time; ejection time follows the rate only
//   weakly), so the interval that follows the cycle's length less is systole.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "analysis/heart_sounds.hpp"

namespace auscora::analysis {

struct sound_character {
    // median S1-to-S2 centre spacing / (that + median S2-to-S1); 0 when unknown
    double systole_share = 0.0;
    // log RMS frequency of the decoded S2 less the S1 of its cycle: > 0 when S2 is higher pitched
    double pitch_t = 0.0;
    // energy spread in time of the decoded S2 less its S1: < 0 when S2 is the shorter
    double length_t = 0.0;
    // (1/2 - slope of S1-to-S2 against the cycle) / its standard error: > 0 when the decoded
    // systole is the steadier interval (the two slopes add up to 1)
    double steadiness_t = 0.0;
    std::size_t cycles = 0;  // S1, S2, next S1 triples measured
};

// Measures the cues on `band` (the conditioned heart-sound band at fs) for the decoded sounds.
sound_character measure_sound_character(std::span<const double> band, double fs,
                                        std::span<const sound_interval> s1,
                                        std::span<const sound_interval> s2);

// True when the labels should be swapped: the spacings too near equal for timing alone to tell
// (systole between 45 and 55 % of the cycle) and the cues together say the decoded S2s are the
// first sounds.
bool s1_s2_swapped(const sound_character& character);

// What decides the order learned from annotated recordings: the frame network's preference for
// the decoding over its swap (mean log likelihood per frame), the three cues above, systole's
// share less 1/2, and the rate / 100 bpm.
inline constexpr std::size_t identity_input_count = 6;
using identity_inputs = std::array<double, identity_input_count>;
inline constexpr std::array<const char*, identity_input_count> identity_input_names{
    "id_network", "id_pitch", "id_length", "id_steadiness", "id_share", "id_bpm"};

identity_inputs identity_evidence(double network_margin, const sound_character& character,
                                  double rate_bpm);

// A logistic model of the probability that the decoded S1s are the second sounds.
struct identity_model {
    identity_inputs mean{};  // inputs are standardised: (value - mean) / scale
    identity_inputs scale{};
    identity_inputs weight{};
    double bias = 0.0;
};

// The model's log odds that the labels should be swapped.
double swap_log_odds(const identity_inputs& inputs, const identity_model& model);

// S1 <-> S2 and systole <-> diastole.
void swap_sound_labels(std::vector<int>& states);

}  // namespace auscora::analysis
