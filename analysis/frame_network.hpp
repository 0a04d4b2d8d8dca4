// Emission scores learned from annotated recordings: a small network (one hidden layer) reads a
// window of envelope features around each frame and gives the probability of each state of the
// cycle. Divided by the states' shares in the training frames, those probabilities are the
// likelihoods (up to a factor common to all states) that the HSMM decodes, as in hybrid
// network/HMM recognisers.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "analysis/durations.hpp"
#include "analysis/features.hpp"
#include "analysis/hsmm.hpp"

namespace auscora::analysis {

struct frame_network {
    // The frames read for frame t: t + offsets[k], each giving its feature_count features
    // (frames before the first or after the last read as 0, the recording's mean).
    std::span<const int> offsets;
    std::size_t hidden = 0;
    std::span<const float> hidden_weights;        // hidden x inputs, row by row
    std::span<const float> hidden_bias;           // hidden
    std::span<const float> output_weights;        // state_count x hidden, row by row
    std::span<const float> output_bias;           // state_count
    std::array<double, state_count> log_prior{};  // log share of each state in training
    // What the scaled log likelihoods are multiplied by against the duration model's terms:
    // neighbouring frames' windows overlap, so their evidence is not independent.
    double emission_weight = 1.0;
    // Then Gaussians fitted to the network's decoding of the recording itself are added in,
    // with this weight, and the recording decoded again: a recording unlike the training ones
    // (another stethoscope, a rate rarely seen) is still read by its own sounds.
    double self_fit_weight = 0.0;
};

// Inputs per frame: offsets x feature_count.
std::size_t network_inputs(const frame_network& net);

// log p(state | window) for every frame (a log-softmax per frame).
std::vector<state_scores> state_log_posteriors(std::span<const feature_frame> frames,
                                               const frame_network& net);

// log p(state | window) - log p(state): the scaled log likelihood the decoder takes.
std::vector<state_scores> network_emissions(std::span<const state_scores> log_posteriors,
                                            const frame_network& net);

}  // namespace auscora::analysis
