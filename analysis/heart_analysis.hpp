// find_heart_sounds with its models given and its workings shown: what the training tool runs
// to score models not yet compiled in, and to learn the reliability from the quality figures.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "analysis/frame_network.hpp"
#include "analysis/heart_rate.hpp"
#include "analysis/heart_sounds.hpp"
#include "analysis/identity.hpp"
#include "analysis/reliability.hpp"

namespace auscora::analysis {

struct heart_models {
    const frame_network* network = nullptr;
    const reliability_model* reliability = nullptr;
    const identity_model* identity = nullptr;  // which sound is S1, once decoded
    // which candidate rhythm is decoded (without one: the network's best fit)
    const rhythm_choice_model* rhythm = nullptr;
};

// The models compiled into the program (analysis/trained_models.cpp, written by scripts/train).
const heart_models& trained_heart_models();

struct heart_analysis {
    heart_sounds found;
    recording_quality quality{};
    identity_inputs identity{};      // what the S1/S2 order was decided on (before any swap)
    double reliability_score = 0.0;  // reliability_score() of quality
    bool may_be_reliable = false;    // a rate was found and the envelope repeats at the cycle
    double cycle_bpm = 0.0;          // the rhythm chosen for the decoding (0 when none)
    // every candidate rhythm's rate and evidence (with a network)
    std::vector<std::pair<double, rhythm_evidence>> candidates;
};

// find_heart_sounds with these models (and the same input checks).
heart_analysis analyse_heart_sounds(std::span<const double> samples, double fs,
                                    const heart_models& models);

}  // namespace auscora::analysis
