// The heart-sound segmentation: conditioning, envelope features at 50 Hz, the rhythm from the
// envelope's autocorrelation, then a duration-dependent HSMM decoded with emission models that
// are re-fitted to the recording's own decoding.
#include "analysis/heart_sounds.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "analysis/durations.hpp"
#include "analysis/emissions.hpp"
#include "analysis/features.hpp"
#include "analysis/heart_analysis.hpp"
#include "analysis/heart_rate.hpp"
#include "analysis/hsmm.hpp"
#include "analysis/identity.hpp"
#include "analysis/intervals.hpp"
#include "analysis/signal_prep.hpp"

namespace auscora::analysis {

namespace {

constexpr double not_found = std::numeric_limits<double>::quiet_NaN();

// The log homomorphic envelope less its 2 s moving average: breathing, handling and slow
// changes of contact move the envelope's level, and their slow swings would otherwise dominate
// its autocorrelation.
std::vector<double> detrended_envelope(std::span<const feature_frame> frames) {
    const std::size_t n = frames.size();
    std::vector<double> cum(n + 1, 0.0);
    for (std::size_t t = 0; t < n; ++t) cum[t + 1] = cum[t] + frames[t][homomorphic_feature];
    const auto half = static_cast<std::size_t>(feature_rate_hz);  // 1 s each side
    std::vector<double> out(n);
    for (std::size_t t = 0; t < n; ++t) {
        const std::size_t lo = t > half ? t - half : 0;
        const std::size_t hi = std::min(n, t + half + 1);
        out[t] =
            frames[t][homomorphic_feature] - (cum[hi] - cum[lo]) / static_cast<double>(hi - lo);
    }
    return out;
}

// The clearest stretch, [begin, end) in frames: the 4 s window (hop 0.5 s) whose envelope
// autocorrelation peaks highest at a heart-rate lag, widened over the neighbouring windows that
// peak at least 70 % as high, up to 12 s.
std::pair<std::size_t, std::size_t> clearest_stretch(std::span<const double> envelope,
                                                     double rate_hz) {
    const std::size_t n = envelope.size();
    const auto window = std::min(n, static_cast<std::size_t>(4.0 * rate_hz));
    const auto hop = std::max<std::size_t>(1, static_cast<std::size_t>(0.5 * rate_hz));
    const auto lo = static_cast<std::size_t>(rate_hz * 60.0 / max_heart_rate_bpm);
    const auto hi =
        std::min(window - 2, static_cast<std::size_t>(rate_hz * 60.0 / min_heart_rate_bpm));
    std::vector<std::pair<std::size_t, double>> peaks;  // window start, peak
    for (std::size_t start = 0;; start += hop) {
        start = std::min(start, n - window);
        const std::vector<double> r = autocorrelation(envelope.subspan(start, window), hi + 1);
        double peak = 0.0;
        for (std::size_t l = std::max<std::size_t>(lo, 1); l + 1 < r.size() && l <= hi; ++l) {
            if (r[l] >= r[l - 1] && r[l] > r[l + 1]) peak = std::max(peak, r[l]);
        }
        peaks.emplace_back(start, peak);
        if (start + window >= n) break;
    }
    std::size_t best = 0;
    for (std::size_t w = 0; w < peaks.size(); ++w) {
        if (peaks[w].second > peaks[best].second) best = w;
    }
    std::size_t first = best, last = best;
    const auto longest = static_cast<std::size_t>(12.0 * rate_hz);
    const auto clear = [&](std::size_t w) { return peaks[w].second >= 0.7 * peaks[best].second; };
    while (true) {
        const bool left = first > 0 && clear(first - 1);
        const bool right = last + 1 < peaks.size() && clear(last + 1);
        if (!left && !right) break;
        const std::size_t span = peaks[last].first + window - peaks[first].first;
        if (span + hop > longest) break;
        if (left) --first;
        if (right && peaks[last + 1].first + window - peaks[first].first <= longest) ++last;
    }
    return {peaks[first].first, std::min(n, peaks[last].first + window)};
}

struct segmentation {
    decoding decoded;
    rhythm global;
    std::array<gaussian_model, state_count> models{};
};

// Decoding under one global rhythm: a first pass with the envelope's two-level model, then
// passes with Gaussians fitted to the previous pass's states. The models are fitted on frames
// [fit_begin, fit_end) only (all frames when that is empty) and used on all.
segmentation segment(std::span<const feature_frame> frames, std::span<const double> envelope,
                     const rhythm& global, int refits, std::size_t fit_begin = 0,
                     std::size_t fit_end = 0) {
    const std::vector<rhythm> rhythms = local_rhythm(envelope, feature_rate_hz, global);
    const std::vector<cycle_durations> durations = durations_per_frame(rhythms, feature_rate_hz);
    const cycle_durations typical = durations_for(global, feature_rate_hz);
    const double sound_fraction =
        (typical[s1_state].mean + typical[s2_state].mean) / (global.cycle_s * feature_rate_hz);
    if (fit_end <= fit_begin) fit_end = frames.size();
    std::vector<char> fit_on(frames.size(), 0);
    std::fill(fit_on.begin() + static_cast<long>(fit_begin),
              fit_on.begin() + static_cast<long>(fit_end), 1);
    segmentation out{decode_states(initial_emissions(frames, sound_fraction, fit_on), durations),
                     global};
    for (int pass = 0; pass < refits; ++pass) {
        out.models =
            fit_state_models(frames.subspan(fit_begin, fit_end - fit_begin),
                             std::span(out.decoded.states).subspan(fit_begin, fit_end - fit_begin));
        out.decoded = decode_states(model_emissions(frames, out.models), durations);
    }
    return out;
}

// How tightly the frames cluster around the fitted state models: the mean log density of each
// frame under its decoded state's Gaussian, refitted to that decoding. Every rhythm gets four
// Gaussians of its own, so the figure compares across rhythms: one twice too slow mixes sounds
// into its silences, one twice too fast silences into its sounds, and either widens them. (The
// full likelihood would not compare: a slower rhythm pays fewer duration terms.)
double cluster_fit(std::span<const feature_frame> frames, std::span<const int> states) {
    const auto models = fit_state_models(frames, states);
    const std::vector<state_scores> scores = model_emissions(frames, models);
    double sum = 0.0;
    for (std::size_t t = 0; t < frames.size(); ++t) {
        sum += scores[t][static_cast<std::size_t>(states[t])];
    }
    return frames.empty() ? 0.0 : sum / static_cast<double>(frames.size());
}

// The decoding's mean scaled log likelihood per frame under the network: how well a rhythm's
// states agree with what the network hears, comparable across rhythms (the emission model is
// the same for all).
double emission_fit(std::span<const state_scores> emissions, std::span<const int> states) {
    double sum = 0.0;
    for (std::size_t t = 0; t < states.size(); ++t) {
        sum += emissions[t][static_cast<std::size_t>(states[t])];
    }
    return states.empty() ? 0.0 : sum / static_cast<double>(states.size());
}

decoding decode_with(std::span<const state_scores> emissions, std::span<const double> envelope,
                     const rhythm& global) {
    const std::vector<rhythm> rhythms = local_rhythm(envelope, feature_rate_hz, global);
    return decode_states(emissions, durations_per_frame(rhythms, feature_rate_hz));
}

struct decoded_recording {
    std::vector<int> states;
    rhythm global;
    double lock = 0.0;  // the chosen rhythm's score less the best other one's
    std::vector<state_scores> log_posteriors, emissions;         // empty without a network
    std::vector<std::pair<double, rhythm_evidence>> candidates;  // with a network
    rhythm_evidence chosen{};                                    // the chosen candidate's evidence
    double chosen_probability = 0.0;  // the choice model's probability for it (0 without)
};

// Without a network: the emission models are fitted to the recording itself.
decoded_recording decode_self_fitted(std::span<const feature_frame> frames,
                                     std::span<const double> envelope,
                                     std::span<const rhythm> candidates, std::size_t begin,
                                     std::size_t end) {
    // Each candidate is decoded over the clearest stretch, and the one whose states cluster
    // the frames most tightly wins, helped by how clearly the envelope repeats at its cycle
    // (the clustering alone can favour a cycle a little off; the weight was set on the
    // synthetic recordings and left the fixture's tuning half unchanged from 0.5 to 2).
    constexpr double periodicity_weight = 0.5;
    const auto stretch_frames = frames.subspan(begin, end - begin);
    const auto stretch_envelope = envelope.subspan(begin, end - begin);
    const rhythm* pick = &candidates.front();
    double pick_fit = -std::numeric_limits<double>::infinity();
    double runner_up = -std::numeric_limits<double>::infinity();
    const bool any_positive = std::any_of(candidates.begin(), candidates.end(),
                                          [](const rhythm& c) { return c.periodicity > 0.0; });
    for (const rhythm& c : candidates) {
        // An envelope that does not repeat at a lag at all is no heart cycle there.
        if (any_positive && c.periodicity <= 0.0) continue;
        const segmentation trial = segment(stretch_frames, stretch_envelope, c, 1);
        const double fit =
            cluster_fit(stretch_frames, trial.decoded.states) + periodicity_weight * c.periodicity;
        if (fit > pick_fit) {
            runner_up = pick_fit;
            pick_fit = fit;
            pick = &c;
        } else {
            runner_up = std::max(runner_up, fit);
        }
    }
    // The emission models are fitted where the heart is clearest: frames of crying or handling
    // decoded as sounds would otherwise widen the sound models everywhere.
    segmentation chosen = segment(frames, envelope, *pick, 2, begin, end);
    decoded_recording out;
    out.states = std::move(chosen.decoded.states);
    out.global = *pick;
    out.lock = std::isfinite(runner_up) ? pick_fit - runner_up : 10.0;
    return out;
}

double weak_sound_share(std::span<const int> states, std::span<const state_scores> log_posteriors);
double missed_sound_share(std::span<const int> states,
                          std::span<const state_scores> log_posteriors);

// Linear interpolation of r at a fractional lag (0 beyond its end).
double at_lag(std::span<const double> r, double lag) {
    const auto i = static_cast<std::size_t>(std::floor(lag));
    if (lag < 0.0 || i + 1 >= r.size()) return 0.0;
    const double w = lag - static_cast<double>(i);
    return (1.0 - w) * r[i] + w * r[i + 1];
}

// With the network: each candidate rhythm is decoded over the clearest stretch, the evidence
// for it gathered, and the one the choice model rates highest (without one, the one whose states
// the network agrees with best) is decoded over the whole recording.
decoded_recording decode_with_network(std::span<const feature_frame> frames,
                                      std::span<const double> envelope,
                                      std::span<const rhythm> candidates, std::size_t begin,
                                      std::size_t end, const frame_network& net,
                                      std::vector<state_scores> log_posteriors,
                                      const rhythm_choice_model* choice) {
    decoded_recording out;
    out.log_posteriors = std::move(log_posteriors);
    out.emissions = network_emissions(out.log_posteriors, net);
    const auto stretch_emissions = std::span(out.emissions).subspan(begin, end - begin);
    const auto stretch_posteriors = std::span(out.log_posteriors).subspan(begin, end - begin);
    const auto stretch_envelope = envelope.subspan(begin, end - begin);
    // p(S1) - p(S2) over the stretch and its autocorrelation up to the longest candidate.
    std::vector<double> order(end - begin);
    double longest = 0.0;
    for (const rhythm& c : candidates) longest = std::max(longest, c.cycle_s);
    for (std::size_t t = 0; t < order.size(); ++t) {
        order[t] =
            std::exp(stretch_posteriors[t][s1_state]) - std::exp(stretch_posteriors[t][s2_state]);
    }
    const std::vector<double> order_r =
        autocorrelation(order, static_cast<std::size_t>(std::ceil(longest * feature_rate_hz)) + 2);
    const bool any_positive = std::any_of(candidates.begin(), candidates.end(),
                                          [](const rhythm& c) { return c.periodicity > 0.0; });
    std::vector<const rhythm*> tried;
    for (const rhythm& c : candidates) {
        if (any_positive && c.periodicity <= 0.0) continue;  // no repeat at that lag at all
        const decoding trial = decode_with(stretch_emissions, stretch_envelope, c);
        rhythm_evidence e{};
        e[fit_evidence] = emission_fit(stretch_emissions, trial.states);
        e[periodicity_evidence] = c.periodicity;
        const double lag = c.cycle_s * feature_rate_hz;
        e[s1_cycle_evidence] = at_lag(order_r, lag);
        e[s1_half_evidence] = at_lag(order_r, 0.5 * lag);
        e[rate_evidence] = 0.6 / c.cycle_s;
        e[systole_evidence] = c.systole_s / c.cycle_s;
        e[weak_evidence] = weak_sound_share(trial.states, stretch_posteriors);
        e[missed_evidence] = missed_sound_share(trial.states, stretch_posteriors);
        tried.push_back(&c);
        out.candidates.emplace_back(60.0 / c.cycle_s, e);
    }
    double best_fit = -std::numeric_limits<double>::infinity();
    for (const auto& [bpm, e] : out.candidates) best_fit = std::max(best_fit, e[fit_evidence]);
    const rhythm* pick = &candidates.front();
    double pick_score = -std::numeric_limits<double>::infinity();
    double runner_up = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < tried.size(); ++i) {
        rhythm_evidence& e = out.candidates[i].second;
        e[fit_gap_evidence] = e[fit_evidence] - best_fit;
        const double score = choice ? rhythm_log_odds(e, *choice) : e[fit_evidence];
        if (score > pick_score) {
            runner_up = pick_score;
            pick_score = score;
            pick = tried[i];
        } else {
            runner_up = std::max(runner_up, score);
        }
    }
    out.global = *pick;
    out.lock = std::isfinite(runner_up) ? pick_score - runner_up : 10.0;
    for (std::size_t i = 0; i < tried.size(); ++i) {
        if (tried[i] == pick) out.chosen = out.candidates[i].second;
    }
    if (choice) out.chosen_probability = 1.0 / (1.0 + std::exp(-pick_score));
    out.states = decode_with(out.emissions, envelope, *pick).states;
    if (net.self_fit_weight > 0.0) {
        // Fitted where the heart is clearest, as without a network.
        const auto models = fit_state_models(frames.subspan(begin, end - begin),
                                             std::span(out.states).subspan(begin, end - begin));
        std::vector<state_scores> combined = model_emissions(frames, models);
        for (std::size_t t = 0; t < combined.size(); ++t) {
            for (std::size_t s = 0; s < state_count; ++s) {
                combined[t][s] = out.emissions[t][s] + net.self_fit_weight * combined[t][s];
            }
        }
        out.states = decode_with(combined, envelope, *pick).states;
    }
    return out;
}

// The share of decoded S1 and S2 runs whose frames the network gives that sound under 1/2 on
// average: sounds the decoding put in for the rhythm's sake rather than heard. 0 without a
// network.
double weak_sound_share(std::span<const int> states, std::span<const state_scores> log_posteriors) {
    if (log_posteriors.size() != states.size()) return 0.0;
    int sounds = 0, weak = 0;
    for (std::size_t i = 0; i < states.size();) {
        std::size_t j = i;
        while (j < states.size() && states[j] == states[i]) ++j;
        const auto s = static_cast<std::size_t>(states[i]);
        if (s == s1_state || s == s2_state) {
            double sum = 0.0;
            for (std::size_t t = i; t < j; ++t) sum += std::exp(log_posteriors[t][s]);
            ++sounds;
            weak += sum / static_cast<double>(j - i) < 0.5 ? 1 : 0;
        }
        i = j;
    }
    return sounds > 0 ? static_cast<double>(weak) / sounds : 1.0;
}

// The share of frames the network gives a sound (S1 or S2) over 1/2 that the decoding puts in
// systole or diastole: sounds heard but left out for the rhythm's sake. 0 without a network.
double missed_sound_share(std::span<const int> states,
                          std::span<const state_scores> log_posteriors) {
    if (log_posteriors.size() != states.size()) return 0.0;
    std::size_t heard = 0, missed = 0;
    for (std::size_t t = 0; t < states.size(); ++t) {
        if (std::exp(log_posteriors[t][s1_state]) + std::exp(log_posteriors[t][s2_state]) <= 0.5)
            continue;
        ++heard;
        missed += states[t] == systole_state || states[t] == diastole_state;
    }
    return heard ? static_cast<double>(missed) / static_cast<double>(heard) : 0.0;
}

// The share of decoded cycles (an S1 run and the S2 run after it) whose own frames the network
// explains better with the two sounds swapped, the labels taken as finally given (`swapped`:
// the decoding's S1s were relabelled S2): an order that flips within the recording, as at a
// child's fast rate, where a phase slip adds or drops a beat. 1 without a network or cycles.
double flipped_cycle_share(std::span<const int> states, std::span<const state_scores> emissions,
                           bool swapped) {
    if (emissions.size() != states.size()) return 1.0;
    int cycles = 0, flipped = 0;
    double margin = 0.0;
    bool open = false;
    for (std::size_t t = 0; t < states.size(); ++t) {
        const auto s = static_cast<std::size_t>(states[t]);
        if (s == s1_state && (t == 0 || states[t - 1] != s1_state)) {
            margin = 0.0;
            open = true;
        }
        if (open && (s == s1_state || s == s2_state)) {
            margin += emissions[t][s] - emissions[t][(s + 2) % state_count];
        }
        if (open && s == s2_state && (t + 1 == states.size() || states[t + 1] != s2_state)) {
            ++cycles;
            flipped += (swapped ? -margin : margin) < 0.0;
            open = false;
        }
    }
    return cycles ? static_cast<double>(flipped) / cycles : 1.0;
}

// The lowest mean of `values` over windows of `window` (hop `hop`), the whole when shorter; 0
// when empty.
double worst_window_mean(std::span<const double> values, std::size_t window, std::size_t hop) {
    if (values.empty()) return 0.0;
    window = std::min(window, values.size());
    double worst = 1e300;
    for (std::size_t start = 0;; start += hop) {
        start = std::min(start, values.size() - window);
        double sum = 0.0;
        for (std::size_t t = start; t < start + window; ++t) sum += values[t];
        worst = std::min(worst, sum / static_cast<double>(window));
        if (start + window >= values.size()) break;
    }
    return worst;
}

// The share of S1-to-S1 spacings more than 10 % off their median (1 with fewer than two).
double uneven_share(std::span<const sound_interval> s1) {
    std::vector<double> spacings;
    for (std::size_t i = 1; i < s1.size(); ++i) {
        spacings.push_back(0.5 *
                           (s1[i].start_s + s1[i].end_s - s1[i - 1].start_s - s1[i - 1].end_s));
    }
    if (spacings.size() < 2) return 1.0;
    std::vector<double> sorted = spacings;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
                     sorted.end());
    const double median = sorted[sorted.size() / 2];
    const auto off = std::count_if(spacings.begin(), spacings.end(),
                                   [&](double d) { return std::abs(d - median) > 0.1 * median; });
    return static_cast<double>(off) / static_cast<double>(spacings.size());
}

}  // namespace

heart_analysis analyse_heart_sounds(std::span<const double> samples, double fs,
                                    const heart_models& models) {
    if (!(fs >= 1000 && fs <= 48000)) {
        throw std::invalid_argument("The sample rate must lie between 1000 and 48000 Hz.");
    }
    if (static_cast<double>(samples.size()) < 2 * fs) {
        throw std::invalid_argument(
            "A recording of at least 2 seconds is needed to find heart sounds.");
    }
    heart_analysis out;
    heart_sounds& result = out.found;
    result = {{}, {}, not_found, false};
    for (const double x : samples) {
        if (!std::isfinite(x)) {
            throw std::invalid_argument(
                "The recording holds a sample that is not a finite number.");
        }
    }
    const double duration_s = static_cast<double>(samples.size()) / fs;

    const conditioned_signal band = condition_recording(samples, fs);
    // The recording is scaled to a unit peak before its band is taken: a band a billion times
    // weaker is rounding noise (a constant input, its mean removed), not sound.
    double band_peak = 0.0;
    for (const double x : band.samples) band_peak = std::max(band_peak, std::abs(x));
    if (band_peak < 1e-9) return out;
    const envelope_features features = compute_features(band.samples, band.fs);
    if (features.frames.size() < 10 || features.homomorphic_spread <= 0.0) return out;

    // The rhythm is read from the network's probability of a sound (S1 or S2) when there is a
    // network: it repeats as the envelope does but without the murmurs, breath and handling the
    // envelope also swings with (on patients held out, 1.5 % more recordings got their rate
    // within 5 bpm than from the envelope).
    std::vector<double> envelope;
    std::vector<state_scores> log_posteriors;
    if (models.network) {
        log_posteriors = state_log_posteriors(features.frames, *models.network);
        envelope.resize(log_posteriors.size());
        for (std::size_t t = 0; t < envelope.size(); ++t) {
            envelope[t] =
                std::exp(log_posteriors[t][s1_state]) + std::exp(log_posteriors[t][s2_state]);
        }
    } else {
        envelope = detrended_envelope(features.frames);
    }
    // The autocorrelation peaks at the cycle, at its multiples, and at half the cycle when
    // systole and diastole are alike: each candidate is decoded and the rhythm whose model
    // explains the recording best is kept.
    const std::vector<rhythm> candidates = rhythm_candidates(envelope, feature_rate_hz);
    if (candidates.empty()) return out;
    const auto [begin, end] = clearest_stretch(envelope, feature_rate_hz);
    decoded_recording decoded =
        models.network
            ? decode_with_network(features.frames, envelope, candidates, begin, end,
                                  *models.network, std::move(log_posteriors), models.rhythm)
            : decode_self_fitted(features.frames, envelope, candidates, begin, end);
    std::vector<int>& states = decoded.states;
    if (decoded.global.cycle_s > 0.0) out.cycle_bpm = 60.0 / decoded.global.cycle_s;
    out.candidates = decoded.candidates;
    result.s1 = state_intervals(states, s1_state, feature_rate_hz, duration_s, 2);
    result.s2 = state_intervals(states, s2_state, feature_rate_hz, duration_s, 2);
    const sound_character character =
        measure_sound_character(band.samples, band.fs, result.s1, result.s2);
    // How much better the decoding explains the frames than its S1/S2 swap does.
    double identity = 0.0;
    for (std::size_t t = 0; t < decoded.emissions.size(); ++t) {
        const auto s = static_cast<std::size_t>(states[t]);
        identity += decoded.emissions[t][s] - decoded.emissions[t][(s + 2) % state_count];
    }
    if (!decoded.emissions.empty()) identity /= static_cast<double>(decoded.emissions.size());
    // At a fast rate the two spacings are near equal and the decoding's order a guess: the
    // identity model decides from the network's preference and the sounds' pitch, length and
    // timing (without models, the cues alone, when the spacings are too near equal).
    out.identity = identity_evidence(identity, character, rate_from_sounds(result.s1));
    double identity_certainty = 0.0;
    bool relabelled = false;  // the decoding's S1s given as S2s
    if (models.identity) {
        const double log_odds = swap_log_odds(out.identity, *models.identity);
        identity_certainty = std::abs(log_odds);
        if (log_odds > 0.0) {
            std::swap(result.s1, result.s2);
            identity = -identity;
            relabelled = true;
        }
    } else if (!models.network && s1_s2_swapped(character)) {
        std::swap(result.s1, result.s2);
        relabelled = true;
    }
    // The rate of the decoded S1s: their mean spacing, leaving out spacings more than 25 % off
    // the median (a beat missed or added in a noisy stretch). (Reading it only over the
    // clearest stretch or the longest steady run of beats did worse on the tuning half.) An S1
    // cut by either end of the recording is left out: its centre is not the sound's.
    std::vector<sound_interval> whole_s1;
    for (const sound_interval& s : result.s1) {
        if (s.start_s > 0.0 && s.end_s < duration_s) whole_s1.push_back(s);
    }
    result.heart_rate_bpm = rate_from_sounds(whole_s1);
    const beat_regularity regularity = regularity_of(result.s1);

    recording_quality& q = out.quality;
    q[spread_quality] = features.homomorphic_spread;
    q[periodicity_quality] = decoded.global.periodicity;
    q[variation_quality] = std::isfinite(regularity.variation) ? regularity.variation : 1.0;
    q[rejected_quality] = std::isfinite(regularity.rejected) ? regularity.rejected : 1.0;
    double confidence = 0.0, emission = 0.0;
    for (std::size_t t = 0; t < decoded.emissions.size(); ++t) {
        const auto s = static_cast<std::size_t>(states[t]);
        confidence += std::exp(decoded.log_posteriors[t][s]);
        emission += decoded.emissions[t][s];
    }
    if (!decoded.emissions.empty()) {
        confidence /= static_cast<double>(decoded.emissions.size());
        emission /= static_cast<double>(decoded.emissions.size());
    }
    q[confidence_quality] = confidence;
    q[emission_quality] = emission;
    q[identity_quality] = identity;
    q[lock_quality] = std::min(decoded.lock, 10.0);
    const double cycle_rate = 60.0 / decoded.global.cycle_s;
    q[agreement_quality] = std::isfinite(result.heart_rate_bpm)
                               ? std::abs(result.heart_rate_bpm - cycle_rate) / cycle_rate
                               : 1.0;
    q[rate_quality] =
        (std::isfinite(result.heart_rate_bpm) ? result.heart_rate_bpm : cycle_rate) / 100.0;
    q[equal_spacing_quality] = character.cycles > 0 ? std::abs(character.systole_share - 0.5) : 0.0;
    q[stretch_quality] = static_cast<double>(end - begin) / static_cast<double>(states.size());
    q[weak_sound_quality] = weak_sound_share(states, decoded.log_posteriors);
    q[uneven_beat_quality] = uneven_share(whole_s1);
    q[identity_certainty_quality] = std::min(identity_certainty, 10.0);
    std::vector<double> sure(decoded.log_posteriors.size());
    for (std::size_t t = 0; t < sure.size(); ++t) {
        sure[t] = std::exp(decoded.log_posteriors[t][static_cast<std::size_t>(states[t])]);
    }
    q[unsure_frame_quality] =
        sure.empty() ? 1.0
                     : static_cast<double>(std::count_if(sure.begin(), sure.end(),
                                                         [](double p) { return p < 0.5; })) /
                           static_cast<double>(sure.size());
    q[worst_stretch_quality] =
        worst_window_mean(sure, static_cast<std::size_t>(3 * feature_rate_hz),
                          static_cast<std::size_t>(feature_rate_hz));
    q[beat_count_quality] = std::log1p(static_cast<double>(result.s1.size()));
    q[rhythm_choice_quality] = decoded.chosen_probability;
    q[s1_cycle_quality] = decoded.chosen[s1_cycle_evidence];
    q[s1_half_quality] = decoded.chosen[s1_half_evidence];
    q[missed_sound_quality] = missed_sound_share(states, decoded.log_posteriors);
    q[flipped_cycle_quality] = flipped_cycle_share(states, decoded.emissions, relabelled);

    // An envelope that does not repeat at the chosen cycle at all is no heart, whatever else the
    // figures say (a constant input's rounding noise decodes into even beats, and the network's
    // reading of it may repeat where the envelope does not).
    bool envelope_repeats = decoded.global.periodicity > 0.0;
    if (envelope_repeats && models.network) {
        const double cycle = decoded.global.cycle_s;
        envelope_repeats = estimate_rhythm(detrended_envelope(features.frames), feature_rate_hz,
                                           0.88 * cycle, 1.14 * cycle)
                               .periodicity > 0.0;
    }
    out.may_be_reliable = std::isfinite(result.heart_rate_bpm) && envelope_repeats;
    if (models.reliability) {
        out.reliability_score = reliability_score(q, *models.reliability);
        result.reliable =
            out.may_be_reliable && out.reliability_score >= models.reliability->threshold;
    } else {
        // Trusted when the envelope both swings (sounds well above the quiet between them: the
        // log envelope of steady noise varies by about 0.1-0.3, a heart's by 0.4 and more) and
        // repeats at the cycle, and the S1s come at a steady pace.
        result.reliable = std::isfinite(result.heart_rate_bpm) &&
                          features.homomorphic_spread >= 0.35 &&
                          decoded.global.periodicity >= 0.3 && regularity.variation <= 0.15 &&
                          regularity.rejected <= 0.2;
        out.reliability_score = result.reliable ? 1.0 : 0.0;
    }
    return out;
}

heart_sounds find_heart_sounds(std::span<const double> samples, double fs) {
    return analyse_heart_sounds(samples, fs, trained_heart_models()).found;
}

}  // namespace auscora::analysis
