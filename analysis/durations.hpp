// How long each state of the heart cycle lasts, given the local rhythm: Gaussian durations in
// frames (after Schmidt et al. 2010), bounded to three standard deviations.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "analysis/heart_rate.hpp"

namespace auscora::analysis {

enum cycle_state : int { s1_state = 0, systole_state = 1, s2_state = 2, diastole_state = 3 };
inline constexpr int state_count = 4;

struct duration_model {
    double mean = 1.0;  // frames
    double sd = 1.0;    // frames
    int min = 1;        // frames, >= 1
    int max = 1;        // frames, >= min
    // Beyond this many standard deviations above the mean the log density falls linearly, not
    // quadratically (0: Gaussian throughout).
    double tail_z = 0.0;
};

using cycle_durations = std::array<duration_model, state_count>;

// The four states' durations for one rhythm at `rate_hz` frames per second.
cycle_durations durations_for(const rhythm& r, double rate_hz);

// durations_for at every frame.
std::vector<cycle_durations> durations_per_frame(std::span<const rhythm> rhythms, double rate_hz);

}  // namespace auscora::analysis
