// Heart rate and systolic interval from the autocorrelation of the envelope (after Schmidt et al.
// 2010 and Springer et al. 2016), over 40-200 beats per minute, globally and in windows so that a
// drifting rate is followed.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace auscora::analysis {

inline constexpr double min_heart_rate_bpm = 40.0;
inline constexpr double max_heart_rate_bpm = 200.0;

struct rhythm {
    double cycle_s = 0.0;      // one heart cycle (S1 onset to the next S1 onset)
    double systole_s = 0.0;    // S1 onset to S2 onset: the shorter of the two sound spacings
    double periodicity = 0.0;  // normalised autocorrelation at the cycle lag, -1 to 1
};

// The biased, normalised autocorrelation of `x` (mean removed) for lags 0 to max_lag.
std::vector<double> autocorrelation(std::span<const double> x, std::size_t max_lag);

// The weighted mean of the autocorrelations of windows of `window` samples overlapping by half,
// each normalised on its own (a loud burst of noise weighs no more than a quiet window) and
// weighted by the square of its highest peak at a heart-rate lag; the plain autocorrelation when
// x holds fewer than 1.5 windows.
std::vector<double> windowed_autocorrelation(std::span<const double> x, std::size_t window,
                                             std::size_t max_lag, double rate_hz);

// The rhythm of `envelope` (sampled at rate_hz), searching cycles between min_cycle_s and
// max_cycle_s. periodicity is 0 (and the times 0) when the envelope is too short or flat.
rhythm estimate_rhythm(std::span<const double> envelope, double rate_hz,
                       double min_cycle_s = 60.0 / max_heart_rate_bpm,
                       double max_cycle_s = 60.0 / min_heart_rate_bpm);

// Rhythms worth decoding: the strongest `strongest` autocorrelation peaks between 40 and 200
// beats per minute and the half of each (when systole and diastole are alike the envelope
// repeats twice a cycle), each refined to its own peak; duplicates (within 6 %) dropped.
std::vector<rhythm> rhythm_candidates(std::span<const double> envelope, double rate_hz,
                                      std::size_t strongest = 5);

// The rhythm at every frame: the global rhythm refined in overlapping windows (searching near the
// global cycle, so a window never jumps to a multiple), interpolated between window centres.
std::vector<rhythm> local_rhythm(std::span<const double> envelope, double rate_hz,
                                 const rhythm& global);

// What decides between candidate rhythms, each decoded over the clearest stretch with the frame
// network's emissions: how well the network agrees with the decoding, how the signal repeats at
// the cycle, and how the network's S1-less-S2 probability repeats at the cycle and at half of it
// (S1 follows S1 a cycle later; at half a cycle S2 follows S1, so a rhythm twice too fast finds
// the difference anti-correlated, one twice too slow finds it correlated at its half).
enum rhythm_evidence_index : std::size_t {
    fit_evidence = 0,      // mean scaled log likelihood of the decoded states
    fit_gap_evidence,      // that less the best candidate's (0 for the best)
    periodicity_evidence,  // the rhythm signal's autocorrelation at the cycle
    s1_cycle_evidence,     // autocorrelation of p(S1) - p(S2) at the cycle
    s1_half_evidence,      // the same at half the cycle
    rate_evidence,         // the cycle's rate / 100 bpm
    systole_evidence,      // systole's share of the cycle
    weak_evidence,         // share of the decoded sounds the network gives under 1/2
    missed_evidence,       // share of frames the network calls sounds that the decoding does not
};
inline constexpr std::size_t rhythm_evidence_count = 9;
using rhythm_evidence = std::array<double, rhythm_evidence_count>;
inline constexpr std::array<const char*, rhythm_evidence_count> rhythm_evidence_names{
    "fit", "fit_gap", "periodicity", "s1_cycle", "s1_half", "rate", "systole", "weak", "missed"};

// A logistic model of the probability that a candidate is the heart's rhythm (within 7 % of the
// annotated rate), learned on annotated recordings; the candidate it rates highest is decoded.
struct rhythm_choice_model {
    rhythm_evidence mean{};  // inputs are standardised: (value - mean) / scale
    rhythm_evidence scale{};
    rhythm_evidence weight{};
    double bias = 0.0;
};

// The model's log odds that the candidate is right.
double rhythm_log_odds(const rhythm_evidence& evidence, const rhythm_choice_model& model);

}  // namespace auscora::analysis
