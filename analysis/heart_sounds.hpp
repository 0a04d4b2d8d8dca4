// Heart sounds in a phonocardiogram: the first (S1) and second (S2) heart sounds found and timed,
// the heart rate, and whether the signal was good enough to trust either. Pure computation on a
// recording; no Qt, no PortAudio.
#pragma once

#include <span>
#include <vector>

namespace auscora::analysis {

struct sound_interval {
    double start_s;  // seconds from the first sample
    double end_s;
};

struct heart_sounds {
    std::vector<sound_interval> s1;  // first heart sounds, in time order
    std::vector<sound_interval> s2;  // second heart sounds, in time order
    double heart_rate_bpm;           // NaN when no steady rhythm was found
    bool reliable;                   // false: too poor a signal to trust the marks and the rate
};

// Finds the heart sounds in a raw recording (any level; mains hum, breath and handling noise
// included) sampled at `fs` Hz (1000 to 48000), 2 to 120 seconds long. Throws
// std::invalid_argument for a recording shorter than 2 seconds, a rate out of range or a sample
// that is not a finite number.
//
// The method: a duration-dependent hidden semi-Markov model of the cycle S1 -> systole -> S2 ->
// diastole over envelope features at 50 Hz (after Springer, Tarassenko and Clifford 2016), its
// durations following the local heart rate (40 to 200 beats per minute, tracked in windows), its
// emissions from a small network learned on annotated children's recordings (reading a window of
// about a second of features around each frame) together with Gaussians fitted to the recording
// itself. The rhythm's candidates are the autocorrelation peaks of the network's probability of a
// sound; each is decoded over the clearest stretch and a learned model over how well the network
// agrees with that decoding, how p(S1) - p(S2) repeats at the cycle and at half of it, and how
// many heard sounds the decoding leaves out picks the one decoded (a half or double rate fits the
// sounds worse); a learned model over the network's preference, the sounds' pitch and length and
// the intervals' steadiness decides which sound is S1.
// heart_rate_bpm is the mean spacing of the S1s found (spacings more than 25 % off the median left
// out). reliable: the envelope repeats at the chosen cycle and a logistic model over figures of
// the analysis (how the envelope swings, how sure the network is of the decoded states and of the
// S1/S2 order, how evenly the beats come, ...) gives a probability of the marks and the rate being
// right at or above a threshold chosen so that 1 % of the training recordings called reliable are
// wrong (rate off by more than 5 bpm, or S1 and S2 swapped; on patients held out 76 % called
// reliable, 1.6 % of those wrong, training/heart/cross_validation.txt); marks and rate are given
// even when not reliable, for what they are worth.
// analysis/trained_models.cpp holds the models (scripts/train). Safe to call from several
// threads at once.
heart_sounds find_heart_sounds(std::span<const double> samples, double fs);

}  // namespace auscora::analysis
