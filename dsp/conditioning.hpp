// The conditioning every recording gets, written down once: the program's sample rate, the
// mains-hum notch and the Butterworth low-pass at the cutoff the user chose. The recording job
// applies it, the sidecar records it and the "Recording" dialog names its rate, all from one
// value of `conditioning`.
#pragma once

#include <span>
#include <vector>

namespace auscora::dsp {

// Samples per second of every capture, live stream, filter and recording file.
inline constexpr int fs = 8000;

struct conditioning {
    int sample_rate_hz = fs;
    double notch_frequency_hz = 50;  // mains hum
    double notch_q = 30;
    int lowpass_cutoff_hz = 0;  // the user's choice (200, 500 or 1000); 0: not chosen or not known
    int lowpass_order = 6;
};

// The conditioned signal of a capture: the notch, then the low-pass, each applied forward and
// backward (no phase shift). Throws std::invalid_argument for settings the filters refuse (a
// cutoff of 0 among them) and for signals too short to filter.
std::vector<double> condition(std::span<const float> audio, const conditioning& settings);

}  // namespace auscora::dsp
