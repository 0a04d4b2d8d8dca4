// Each stage of the heart-sound analysis on a signal whose answer is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <tuple>
#include <vector>

#include "analysis/durations.hpp"
#include "analysis/emissions.hpp"
#include "analysis/features.hpp"
#include "analysis/fft.hpp"
#include "analysis/frame_network.hpp"
#include "analysis/heart_analysis.hpp"
#include "analysis/heart_rate.hpp"
#include "analysis/hsmm.hpp"
#include "analysis/identity.hpp"
#include "analysis/intervals.hpp"
#include "analysis/reliability.hpp"
#include "analysis/signal_prep.hpp"

namespace {

using namespace auscora::analysis;

// A sine starting at phase zero; the length is fs × seconds truncated, so 2 s at 44100 Hz gives
// 88200 samples.
std::vector<double> tone(double freq, double fs, double seconds, double amplitude = 1.0) {
    std::vector<double> x(static_cast<std::size_t>(fs * seconds));
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = amplitude * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / fs);
    }
    return x;
}

// RMS over the middle half (away from the ends).
double middle_rms(const std::vector<double>& x) {
    double sum = 0.0;
    // The middle half [n/4, 3n/4) skips the filter start-up and tail; a full sine of amplitude 1
    // gives √0.5 ≈ 0.707, which the gain checks divide by.
    const std::size_t a = x.size() / 4, b = 3 * x.size() / 4;
    for (std::size_t i = a; i < b; ++i) sum += x[i] * x[i];
    return std::sqrt(sum / static_cast<double>(b - a));
}

TEST(Fft, MatchesTheDirectTransform) {
    std::mt19937 rng(3);
    std::normal_distribution<double> normal;
    // n = 64 = 2^6; the same n is the length the real transform later pads 50 samples to.
    const std::size_t n = 64;
    std::vector<std::complex<double>> x(n);
    for (auto& v : x) v = {normal(rng), normal(rng)};
    std::vector<std::complex<double>> fast = x;
    // false asks for the forward transform, matched below against the direct O(n²) sum of
    // x[t]·e^(−2πikt/n).
    fft_in_place(fast, false);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> direct = 0.0;
        for (std::size_t t = 0; t < n; ++t) {
            direct += x[t] * std::polar(1.0, -2 * std::numbers::pi * double(k * t) / double(n));
        }
        EXPECT_NEAR(std::abs(fast[k] - direct), 0.0, 1e-9) << "bin " << k;
    }
    fft_in_place(fast, true);  // unscaled inverse
    // Dividing by n undoes the unscaled inverse, which must then return the input within 1e-12.
    for (std::size_t t = 0; t < n; ++t)
        EXPECT_NEAR(std::abs(fast[t] / double(n) - x[t]), 0.0, 1e-12);

    std::vector<double> real(50);
    for (auto& v : real) v = normal(rng);
    // real_fft of 50 samples at length 64 must equal the full transform of the same samples
    // followed by 14 zeros; full starts zeroed, so the copy leaves those zeros in place.
    const auto half = real_fft(real, n);
    std::vector<std::complex<double>> full(n);
    std::copy(real.begin(), real.end(), full.begin());
    fft_in_place(full, false);
    // Only bins 0 to n/2 are compared, as the half spectrum holds just those; the rest of a real
    // signal's spectrum mirrors them as conjugates.
    for (std::size_t k = 0; k <= n / 2; ++k) EXPECT_NEAR(std::abs(half[k] - full[k]), 0.0, 1e-9);
}

TEST(Decimation, KeepsTheHeartBandAndRejectsWhatWouldAlias) {
    struct row {
        double fs;
        int factor;
    };
    // Each rate is paired with the factor that brings it to about 1 kHz: 8000/8 = 1000, 44100/44 ≈
    // 1002, 48000/48 = 1000.
    for (const row r : {row{8000, 8}, row{44100, 44}, row{4000, 4}, row{48000, 48}}) {
        EXPECT_EQ(decimation_factor(r.fs), r.factor);
        const auto pass = decimate(tone(100.0, r.fs, 2.0), r.fs, r.factor);
        // A 100 Hz tone of amplitude 1 must pass with its RMS within 0.01 of √0.5.
        EXPECT_NEAR(middle_rms(pass), std::sqrt(0.5), 0.01) << r.fs;
        // 750 Hz would fold onto 250 Hz at a 1 kHz working rate.
        const auto stop = decimate(tone(r.fs / r.factor - 250.0, r.fs, 2.0), r.fs, r.factor);
        EXPECT_LT(middle_rms(stop), 0.01) << r.fs;
    }
    // Rates already under 2 kHz, here 1000 and 1999 Hz, get factor 1.
    EXPECT_EQ(decimation_factor(1000), 1);
    EXPECT_EQ(decimation_factor(1999), 1);
}

TEST(HeartBand, RemovesMainsHumAndWhatLiesOutsideTheBand) {
    const double fs = 1000;
    struct row {
        double freq;
        double min_gain, max_gain;
    };
    // 50 and 60 Hz mains, 150 Hz (three times 50) and 5 Hz must fall below 5 % of their level; 80
    // and 200 Hz must keep 90 % to 105 %; 480 Hz, near the 500 Hz Nyquist limit, must fall below
    // 10 %.
    for (const row r : {row{50, 0, 0.05}, row{60, 0, 0.05}, row{150, 0, 0.05}, row{5, 0, 0.05},
                        row{80, 0.9, 1.05}, row{200, 0.9, 1.05}, row{480, 0, 0.1}}) {
        std::vector<double> x = tone(r.freq, fs, 4.0);
        heart_band_in_place(x, fs);
        const double gain = middle_rms(x) / std::sqrt(0.5);
        EXPECT_GE(gain, r.min_gain) << r.freq << " Hz";
        EXPECT_LE(gain, r.max_gain) << r.freq << " Hz";
    }
}

TEST(SpikeRemoval, ZeroesASpikeAndLeavesTheRest) {
    const double fs = 1000;
    std::vector<double> x = tone(60.0, fs, 6.0, 0.1);
    // The spike adds 5 to a tone of amplitude 0.1, fifty times the tone, at samples 3000 to 3007.
    for (int i = 0; i < 8; ++i) x[3000 + i] += 5.0;  // a knock of 8 ms
    const std::vector<double> before = x;
    remove_spikes_in_place(x, fs);
    double peak = 0.0;
    for (const double v : x) peak = std::max(peak, std::abs(v));
    // A peak under 0.2 means the knock is gone while the 0.1 tone can remain.
    EXPECT_LT(peak, 0.2);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < x.size(); ++i) changed += x[i] != before[i];
    EXPECT_LT(changed, 40u);  // the spike and its half-waves only

    std::vector<double> steady = tone(60.0, fs, 6.0, 0.1);
    const std::vector<double> kept = steady;
    // Without a spike the same call must leave every sample exactly as it was.
    remove_spikes_in_place(steady, fs);
    EXPECT_EQ(steady, kept);
}

// A pulse train's envelope: pulses (S1, then S2 a systole later) every cycle.
// With end_cycle_s, the cycle changes linearly to it over the envelope (systole in proportion).
std::vector<double> pulse_envelope(double cycle_s, double systole_s, double seconds,
                                   double end_cycle_s = 0.0, double rate_hz = feature_rate_hz) {
    // One envelope value per frame at rate_hz, zero wherever no pulse falls.
    std::vector<double> e(static_cast<std::size_t>(seconds * rate_hz), 0.0);
    // The systole's share of the cycle stays fixed, so a drifting cycle keeps systole in
    // proportion.
    const double share = systole_s / cycle_s;
    const double start_cycle = cycle_s;
    for (double onset = 0.0; onset < seconds; onset += cycle_s) {
        if (end_cycle_s > 0.0) {
            // The cycle is interpolated by where the beat starts: from 1 s to 0.5 s over 60 s, a
            // beat starting at 30 s lasts 0.75 s.
            cycle_s = start_cycle + (end_cycle_s - start_cycle) * onset / seconds;
            systole_s = share * cycle_s;
        }
        for (const auto& [at, height] :
             {std::pair{onset, 1.0}, std::pair{onset + systole_s, 0.7}}) {
            // Each pulse is a 7-frame Gaussian bump exp(−d²/4): 1 at the centre, about 0.78 at ±1
            // and 0.11 at ±3; S1 peaks at 1 and S2 at 0.7, and frames outside the envelope are
            // dropped.
            for (int d = -3; d <= 3; ++d) {
                const long i = std::lround(at * rate_hz) + d;
                if (i >= 0 && i < static_cast<long>(e.size())) {
                    e[static_cast<std::size_t>(i)] += height * std::exp(-0.5 * d * d / 2.0);
                }
            }
        }
    }
    return e;
}

TEST(Rhythm, FindsTheCycleAndSystoleOverFortyToTwoHundred) {
    for (const double bpm : {40.0, 60.0, 90.0, 130.0, 170.0, 200.0}) {
        // At 200 bpm the cycle is 0.3 s and systole 0.105 s; at 40 bpm, 1.5 s and 0.525 s.
        const double cycle = 60.0 / bpm;
        const double systole = 0.35 * cycle;
        const auto envelope = pulse_envelope(cycle, systole, 20.0);
        const rhythm r = estimate_rhythm(envelope, feature_rate_hz);
        EXPECT_NEAR(r.cycle_s, cycle, 0.02) << bpm;
        EXPECT_NEAR(r.systole_s, systole, 0.03) << bpm;
        EXPECT_GT(r.periodicity, 0.5) << bpm;
        // rhythm_candidates must also list the true cycle, within the same 20 ms, among its
        // alternatives.
        const auto candidates = rhythm_candidates(envelope, feature_rate_hz);
        EXPECT_TRUE(std::any_of(candidates.begin(), candidates.end(), [&](const rhythm& c) {
            return std::abs(c.cycle_s - cycle) < 0.02;
        })) << bpm;
    }
}

TEST(Rhythm, FollowsADriftingRateInWindows) {
    // From 60 to 120 beats per minute over 60 s: the cycle from 1 s to 0.5 s.
    const std::vector<double> envelope = pulse_envelope(1.0, 0.35, 60.0, 0.5);
    const rhythm global = estimate_rhythm(envelope, feature_rate_hz);
    const auto local = local_rhythm(envelope, feature_rate_hz, global);
    // local_rhythm gives one rhythm per envelope frame.
    ASSERT_EQ(local.size(), envelope.size());
    for (const double at : {5.0, 20.0, 40.0, 55.0}) {
        // The expected cycle follows the envelope's own interpolation: at 20 s it is 1 − 0.5·20/60
        // ≈ 0.833 s, allowed 5 % either way.
        const double cycle = 1.0 - 0.5 * at / 60.0;
        EXPECT_NEAR(local[static_cast<std::size_t>(at * feature_rate_hz)].cycle_s, cycle,
                    0.05 * cycle)
            << at << " s";
    }
}

TEST(Rhythm, NoiseAndSilenceShowNoClearRepeat) {
    std::mt19937 rng(9);
    std::normal_distribution<double> normal;
    // 1000 frames of Gaussian noise have no repeat to find; a flat envelope must yield cycle 0, no
    // cycle at all.
    std::vector<double> noise(1000);
    for (double& v : noise) v = normal(rng);
    EXPECT_LT(estimate_rhythm(noise, feature_rate_hz).periodicity, 0.3);
    const std::vector<double> flat(1000, 1.0);
    EXPECT_EQ(estimate_rhythm(flat, feature_rate_hz).cycle_s, 0.0);
}

TEST(Durations, FillTheCycleAndStayPositive) {
    for (const double bpm : {40.0, 72.0, 120.0, 200.0}) {
        const double cycle = 60.0 / bpm;
        // The state durations' means must add up to the cycle within 10 ms, each state lasting at
        // least one frame, with a range that is not inverted and a positive spread.
        const auto d = durations_for({cycle, 0.4 * cycle, 0.5}, feature_rate_hz);
        double total = 0.0;
        for (const auto& s : d) {
            EXPECT_GE(s.min, 1);
            EXPECT_GE(s.max, s.min);
            EXPECT_GT(s.sd, 0.0);
            total += s.mean;
        }
        EXPECT_NEAR(total / feature_rate_hz, cycle, 0.01) << bpm;
    }
}

// Emissions that point clearly at a known state sequence.
std::vector<state_scores> emissions_for(const std::vector<int>& states) {
    std::vector<state_scores> e(states.size());
    for (std::size_t t = 0; t < states.size(); ++t) {
        // Every state scores −4 except the true one at 0, a log-score gap of 4 in each frame.
        e[t].fill(-4.0);
        e[t][static_cast<std::size_t>(states[t])] = 0.0;
    }
    return e;
}

TEST(Hsmm, RecoversTheStatesAndStartsAndEndsMidState) {
    const rhythm r{0.8, 0.3, 0.8};
    const cycle_durations d = durations_for(r, feature_rate_hz);
    // Start 3 frames into systole, end in the middle of S1.
    std::vector<int> truth;
    const auto add = [&](int state, int frames) { truth.insert(truth.end(), frames, state); };
    // After the opening 6 systole frames each beat runs S2, diastole, S1, systole with every state
    // at its rounded mean length, and 2 frames of S2 end the sequence.
    add(systole_state, 6);
    for (int beat = 0; beat < 6; ++beat) {
        add(s2_state, static_cast<int>(std::lround(d[s2_state].mean)));
        add(diastole_state, static_cast<int>(std::lround(d[diastole_state].mean)));
        add(s1_state, static_cast<int>(std::lround(d[s1_state].mean)));
        add(systole_state, static_cast<int>(std::lround(d[systole_state].mean)));
    }
    add(s2_state, 2);
    // The same durations for every frame, as decode_states takes one set per frame.
    const std::vector<cycle_durations> durations(truth.size(), d);
    const decoding decoded = decode_states(emissions_for(truth), durations);
    EXPECT_EQ(decoded.states, truth);
    EXPECT_TRUE(std::isfinite(decoded.log_likelihood));
    // Empty emissions and durations must decode to no states rather than fail.
    EXPECT_TRUE(decode_states({}, {}).states.empty());
}

TEST(Hsmm, ALongDiastoleIsOneBeatNotTwo) {
    // A child's diastole lengthens with breathing or after a pause; where the sounds are faint
    // (the evidence weak) the decoder must not put a beat into the pause to keep the pace.
    const rhythm r{0.6, 0.25, 0.8};
    const cycle_durations d = durations_for(r, feature_rate_hz);
    const auto frames = [&](int state) {
        return static_cast<int>(std::lround(d[static_cast<std::size_t>(state)].mean));
    };
    std::vector<int> truth;
    const auto add = [&](int state, int n) { truth.insert(truth.end(), n, state); };
    // 8 beats in the order S1, systole, S2, diastole; with a diastole of, say, 20 frames, the
    // fifth lasts 30.
    for (int beat = 0; beat < 8; ++beat) {
        add(s1_state, frames(s1_state));
        add(systole_state, frames(systole_state));
        add(s2_state, frames(s2_state));
        // The fifth diastole 50 % longer than the rest.
        add(diastole_state, beat == 4 ? frames(diastole_state) * 3 / 2 : frames(diastole_state));
    }
    std::vector<state_scores> e = emissions_for(truth);
    for (auto& frame : e) {
        for (double& v : frame) v *= 0.25;  // faint: every state within 1 of the right one
    }
    const decoding decoded = decode_states(e, std::vector<cycle_durations>(truth.size(), d));
    // Counts the starts of S1 runs: a frame in S1 that is the first frame or follows a frame
    // outside S1.
    const auto s1_runs = [](const std::vector<int>& states) {
        int runs = 0;
        for (std::size_t t = 0; t < states.size(); ++t) {
            runs += states[t] == s1_state && (t == 0 || states[t - 1] != s1_state);
        }
        return runs;
    };
    // Exactly 8 S1 runs means no extra beat went into the long diastole, and the whole sequence
    // must also match frame for frame.
    EXPECT_EQ(s1_runs(decoded.states), 8);
    EXPECT_EQ(decoded.states, truth);
}

TEST(Intervals, RunsBecomeSoundsAndSpacingsTheRate) {
    const std::vector<int> states{0, 0, 1, 1, 2, 2, 3, 3, 3, 0, 0, 0, 1, 1, 2, 3, 3, 3, 0};
    // At 10 frames per second frame k starts at k/10 s: frames 0–1 give 0.0 to 0.2 s and frames
    // 9–11 give 0.9 to 1.2 s.
    const auto s1 = state_intervals(states, s1_state, 10.0, 1.9, 2);
    ASSERT_EQ(s1.size(), 2u);  // the cut S1 at the end (one frame) is no mark
    EXPECT_DOUBLE_EQ(s1[0].start_s, 0.0);
    EXPECT_DOUBLE_EQ(s1[0].end_s, 0.2);
    EXPECT_DOUBLE_EQ(s1[1].start_s, 0.9);
    EXPECT_DOUBLE_EQ(s1[1].end_s, 1.2);

    std::vector<sound_interval> beats;
    // Sounds every 0.75 s make 60/0.75 = 80 beats per minute.
    for (int i = 0; i < 10; ++i) beats.push_back({0.75 * i, 0.75 * i + 0.1});
    EXPECT_NEAR(rate_from_sounds(beats), 80.0, 1e-9);
    beats.erase(beats.begin() + 5);  // a missed beat does not skew the rate
    // With the sixth beat gone one spacing is 1.5 s; a plain mean of the spacings would give 6.75
    // s / 8 ≈ 0.84 s, about 71 bpm, yet the rate must stay 80.
    EXPECT_NEAR(rate_from_sounds(beats), 80.0, 1e-9);
    // Two sounds, a single spacing, are too few: the rate is NaN.
    EXPECT_TRUE(std::isnan(
        rate_from_sounds(std::vector<sound_interval>(beats.begin(), beats.begin() + 2))));
}

// A heart-sound band at 1 kHz: 40 beats of two Gaussian-windowed tone bursts, with the marks a
// decoder would give (100 ms wide, 10 ms off the true centre, so the mark itself tells nothing
// of a sound's length). Diastole, or both intervals alike, vary from beat to beat as asked.
struct sound_shape {
    double freq_hz, length_s;
};
struct two_sounds {
    std::vector<double> band;
    std::vector<sound_interval> first, second;  // the marks of the first and second bursts
};
enum class beat_to_beat { steady, diastole_varies, both_vary };
two_sounds beating(sound_shape a, sound_shape b, double systole_s, double diastole_s,
                   beat_to_beat variation) {
    constexpr double fs = 1000.0;
    std::mt19937 rng(3);
    // Seed 3 is fixed, so the same arguments always give the same recording.
    std::uniform_real_distribution<double> jitter(-0.015, 0.015);
    two_sounds out;
    // 40 beats with 50 ms slack each plus 1 s; for 0.22 and 0.23 s that is 40·0.5·1000 + 1000 =
    // 21000 samples.
    out.band.assign(static_cast<std::size_t>(40 * (systole_s + diastole_s + 0.05) * fs + fs), 0.0);
    const auto burst = [&](double centre, sound_shape shape) {
        // sd is a quarter of the sound's length and the burst spans ±3 sd: a 0.12 s sound gets sd
        // 0.03 s and 0.18 s of samples.
        const double sd = shape.length_s / 4.0;
        for (long i = std::lround((centre - 3 * sd) * fs); i <= std::lround((centre + 3 * sd) * fs);
             ++i) {
            const double t = static_cast<double>(i) / fs - centre;
            out.band[static_cast<std::size_t>(i)] +=
                std::exp(-0.5 * (t / sd) * (t / sd)) *
                std::sin(2 * std::numbers::pi * shape.freq_hz * t);
        }
    };
    // Starting at 0.3 s keeps the first burst's left tail, 3 sd back, at a non-negative index.
    double t = 0.3;
    for (int beat = 0; beat < 40; ++beat) {
        // steady keeps both intervals fixed; diastole_varies jitters diastole by up to 15 ms and
        // adds 30 ms of sine with a 5-beat period; both_vary jitters both by up to 15 ms.
        const double sys = systole_s + (variation == beat_to_beat::both_vary ? jitter(rng) : 0.0);
        const double dia = diastole_s + (variation == beat_to_beat::steady ? 0.0 : jitter(rng)) +
                           (variation == beat_to_beat::diastole_varies
                                ? 0.03 * std::sin(2 * std::numbers::pi * beat / 5.0)
                                : 0.0);
        burst(t, a);
        burst(t + sys, b);
        out.first.push_back({t - 0.04, t + 0.06});
        out.second.push_back({t + sys - 0.04, t + sys + 0.06});
        // The next beat's first sound comes one jittered systole plus diastole later.
        t += sys + dia;
    }
    return out;
}

TEST(SoundIdentity, TheCuesReadTheSoundsAndTheIntervals) {
    const sound_shape low_long{45.0, 0.12}, high_short{90.0, 0.07};
    const two_sounds s = beating(low_long, high_short, 0.22, 0.23, beat_to_beat::diastole_varies);
    const sound_character c = measure_sound_character(s.band, 1000.0, s.first, s.second);
    // 40 beats give 39, as many as the spacings between consecutive first sounds.
    EXPECT_EQ(c.cycles, 39u);
    // Systole's share of the cycle is 0.22/(0.22 + 0.23) ≈ 0.489; the diastole's jitter and sine
    // average out near zero.
    EXPECT_NEAR(c.systole_share, 0.22 / 0.45, 0.01);
    // The 45 Hz, 120 ms first burst against the 90 Hz, 70 ms second one drives pitch and length
    // beyond ±3, and the varying diastole drives steadiness.
    EXPECT_GT(c.pitch_t, 3.0);
    EXPECT_LT(c.length_t, -3.0);
    EXPECT_GT(c.steadiness_t, 3.0);
    // The same recording with the labels the wrong way round: every cue turns.
    const sound_character w = measure_sound_character(s.band, 1000.0, s.second, s.first);
    EXPECT_NEAR(w.systole_share, 0.23 / 0.45, 0.01);
    EXPECT_LT(w.pitch_t, -3.0);
    EXPECT_GT(w.length_t, 3.0);
    EXPECT_LT(w.steadiness_t, -3.0);
}

TEST(SoundIdentity, SwapsOnlyWhenTimingCannotTellAndTheCuesSaySo) {
    const sound_shape low_long{45.0, 0.12}, high_short{90.0, 0.07}, plain{60.0, 0.09};
    struct row {
        const char* what;
        sound_shape s1, s2;
        double systole_s, diastole_s;
        beat_to_beat variation;
    };
    for (const row& r : {
             // Every row keeps systole and diastole within 10 ms of each other, a share near 0.5,
             // so timing leaves the choice to the cues; each row lets only the named cues differ,
             // and the last two make systole the longer.
             row{"all cues", low_long, high_short, 0.22, 0.23, beat_to_beat::diastole_varies},
             row{"pitch and length alone", low_long, high_short, 0.22, 0.23, beat_to_beat::steady},
             row{"steadiness alone", plain, plain, 0.22, 0.23, beat_to_beat::diastole_varies},
             row{"length alone", {60.0, 0.12}, {60.0, 0.07}, 0.23, 0.22, beat_to_beat::both_vary},
             row{"pitch alone", {45.0, 0.09}, {90.0, 0.09}, 0.23, 0.22, beat_to_beat::both_vary},
         }) {
        const two_sounds s = beating(r.s1, r.s2, r.systole_s, r.diastole_s, r.variation);
        EXPECT_FALSE(s1_s2_swapped(measure_sound_character(s.band, 1000.0, s.first, s.second)))
            << r.what;
        EXPECT_TRUE(s1_s2_swapped(measure_sound_character(s.band, 1000.0, s.second, s.first)))
            << r.what;
    }
    // A resting heart: the spacings tell, whatever the sounds seem to say.
    const two_sounds rest = beating(high_short, low_long, 0.3, 0.5, beat_to_beat::both_vary);
    EXPECT_FALSE(
        s1_s2_swapped(measure_sound_character(rest.band, 1000.0, rest.first, rest.second)));
    // Too few marks to measure: nothing is swapped.
    EXPECT_FALSE(s1_s2_swapped(measure_sound_character(rest.band, 1000.0, {}, rest.second)));

    std::vector<int> states{s1_state, systole_state, s2_state, diastole_state};
    swap_sound_labels(states);
    // Swapping the labels turns S1 into S2 and systole into diastole, and the reverse.
    EXPECT_EQ(states, (std::vector<int>{s2_state, diastole_state, s1_state, systole_state}));
}

TEST(Emissions, FittedToTheirStatesAndLoudnessFirstGuessed) {
    // Frames drawn around a mean per state: S1 and S2 loud, systole and diastole quiet.
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 0.3);
    // Indexed by state as S1, systole, S2, diastole, the order the other tests use.
    const std::array<double, state_count> level{1.5, -0.5, 0.7, -1.5};
    std::vector<feature_frame> frames;
    std::vector<int> states;
    // 40 beats × 4 states × 5 frames gives 800 frames, 200 for each state.
    for (int beat = 0; beat < 40; ++beat) {
        for (int s = 0; s < state_count; ++s) {
            for (int i = 0; i < 5; ++i) {
                feature_frame f;
                for (double& v : f) v = level[static_cast<std::size_t>(s)] + noise(rng);
                frames.push_back(f);
                states.push_back(s);
            }
        }
    }
    const auto models = fit_state_models(frames, states);
    for (int s = 0; s < state_count; ++s) {
        ASSERT_TRUE(models[static_cast<std::size_t>(s)].valid);
        for (const double m : models[static_cast<std::size_t>(s)].mean) {
            // With noise sd 0.3 over 200 frames the standard error is about 0.02, well inside 0.1.
            EXPECT_NEAR(m, level[static_cast<std::size_t>(s)], 0.1) << "state " << s;
        }
    }
    // Each frame scores best under its own state's model, and the first guess calls the loud
    // frames sounds.
    const auto fitted = model_emissions(frames, models);
    // initial_emissions scores frames from their features alone, without the states; a loud frame
    // must score S1 above systole.
    const auto guessed = initial_emissions(frames, 0.5);
    int right = 0, guessed_right = 0;
    for (std::size_t t = 0; t < frames.size(); ++t) {
        const auto best = std::max_element(fitted[t].begin(), fitted[t].end()) - fitted[t].begin();
        right += best == states[t];
        const bool sound = states[t] == s1_state || states[t] == s2_state;
        guessed_right += (guessed[t][s1_state] > guessed[t][systole_state]) == sound;
    }
    // More than 95 %, that is over 760 of the 800 frames, for both checks.
    EXPECT_GT(right, static_cast<int>(0.95 * static_cast<double>(frames.size())));
    EXPECT_GT(guessed_right, static_cast<int>(0.95 * static_cast<double>(frames.size())));
    // A state with no frames gets no model, and a flat poor score.
    std::vector<int> no_s2 = states;
    // Relabelling every S2 frame as S1 leaves S2 without frames.
    for (int& s : no_s2) s = s == s2_state ? s1_state : s;
    EXPECT_FALSE(fit_state_models(frames, no_s2)[s2_state].valid);
}

TEST(Features, StandardisedAndLevelFree) {
    const double fs = 1000;
    std::vector<double> x(static_cast<std::size_t>(10 * fs), 0.0);
    for (int beat = 0; beat < 12; ++beat) {
        // 12 bursts of 100 ms at 50 Hz under a half-sine window, starting 0.1 s in and every 0.8 s
        // after.
        const std::size_t at = static_cast<std::size_t>(beat * 0.8 * fs + 100);
        for (std::size_t i = 0; i < 100; ++i) {
            x[at + i] += std::sin(2 * std::numbers::pi * 50 * double(i) / fs) *
                         std::sin(std::numbers::pi * double(i) / 100.0);
        }
    }
    std::vector<double> loud = x;
    // 1000 times louder, 60 dB up.
    for (double& v : loud) v *= 1000.0;
    const auto quiet_features = compute_features(x, fs);
    const auto loud_features = compute_features(loud, fs);
    // 500 frames for 10 s, one every 20 ms.
    ASSERT_EQ(quiet_features.frames.size(), 500u);
    for (std::size_t f = 0; f < feature_count; ++f) {
        double mean = 0.0;
        for (const auto& fr : quiet_features.frames) mean += fr[f];
        // Standardised: each feature averages to zero over the recording.
        EXPECT_NEAR(mean / 500.0, 0.0, 1e-9);
    }
    for (std::size_t t = 0; t < 500; ++t) {
        // The homomorphic feature must not change with level, within 1e-6.
        EXPECT_NEAR(quiet_features.frames[t][homomorphic_feature],
                    loud_features.frames[t][homomorphic_feature], 1e-6);
    }
    // The frame at a sound stands above the frame between sounds.
    EXPECT_GT(quiet_features.frames[7][homomorphic_feature],
              quiet_features.frames[25][homomorphic_feature] + 1.0);
}

}  // namespace

namespace learned {

// A network small enough to compute by hand: two frames read (the frame and the next), one
// feature each of the four used, two hidden units.
struct tiny_network {
    std::array<int, 2> offsets{0, 1};
    // Row-major, hidden × (offsets × features): hidden 0 reads input 0 (feature 0 now) with weight
    // 1 and input 4 (feature 0 next) with 0.5; hidden 1 reads input 3 (feature 3 now) with −1.
    std::array<float, 16> w1{1, 0, 0, 0,  0.5f, 0, 0, 0,   // hidden 0: feature 0 now and next
                             0, 0, 0, -1, 0,    0, 0, 0};  // hidden 1: minus feature 3 now
    std::array<float, 2> b1{0.f, 0.25f};
    // Row-major, states × hidden; S2's row is zero, so its logit is just its bias, 0.
    std::array<float, 8> w2{1, 0, 0, 1, 0,
                            0, 1, 0};  // states x hidden: S1 h0, systole h1, S2 none, diastole h0
    std::array<float, 4> b2{0.f, 0.1f, 0.f, -0.1f};
    frame_network net() const {
        frame_network n;
        n.offsets = offsets;
        n.hidden = 2;
        n.hidden_weights = w1;
        n.hidden_bias = b1;
        n.output_weights = w2;
        n.output_bias = b2;
        // Priors 0.2, 0.3, 0.2, 0.3, which sum to 1.
        n.log_prior = {std::log(0.2), std::log(0.3), std::log(0.2), std::log(0.3)};
        n.emission_weight = 0.5;
        return n;
    }
};

}  // namespace learned

TEST(FrameNetwork, ReadsItsWindowWithZerosPastTheEndAndGivesScaledLikelihoods) {
    const learned::tiny_network tiny;
    const frame_network net = tiny.net();
    // 2 offsets × 4 features = 8 inputs.
    EXPECT_EQ(network_inputs(net), 8u);
    const std::vector<feature_frame> frames{{1.0, 0.0, 0.0, -2.0}, {2.0, 0.0, 0.0, 0.5}};
    const auto posteriors = state_log_posteriors(frames, net);
    const auto emissions = network_emissions(posteriors, net);
    ASSERT_EQ(posteriors.size(), 2u);
    for (std::size_t t = 0; t < frames.size(); ++t) {
        // Worked through: at t = 0, h0 = max(0, 1 + 0.5·2) = 2 and h1 = max(0, 0.25 + 2) = 2.25,
        // logits {2, 2.35, 0, 1.9}; at t = 1 the next frame is past the end, so h0 = 2 and h1 =
        // max(0, −0.25) = 0.
        const double next = t + 1 < frames.size() ? frames[t + 1][0] : 0.0;  // past the end: 0
        const double h0 = std::max(0.0, frames[t][0] + 0.5 * next);
        const double h1 = std::max(0.0, 0.25 - frames[t][3]);
        const std::array<double, 4> logits{h0, 0.1 + h1, 0.0, h0 - 0.1};
        double total = 0.0;
        for (const double l : logits) total += std::exp(l);
        double sum = 0.0;
        for (std::size_t s = 0; s < 4; ++s) {
            // Log-softmax: each logit less the log of the summed exponentials.
            EXPECT_NEAR(posteriors[t][s], logits[s] - std::log(total), 1e-6) << t << " " << s;
            // The emission is the log posterior less the log prior, a log scaled likelihood, times
            // emission_weight 0.5.
            EXPECT_NEAR(emissions[t][s], 0.5 * (posteriors[t][s] - net.log_prior[s]), 1e-12);
            sum += std::exp(posteriors[t][s]);
        }
        EXPECT_NEAR(sum, 1.0, 1e-9);
    }
    // No frames give no posteriors.
    EXPECT_TRUE(state_log_posteriors({}, net).empty());
}

TEST(LearnedModels, ReliabilityAndIdentityAreLogisticInTheirStandardisedFigures) {
    reliability_model r;
    r.mean.fill(1.0);
    r.scale.fill(2.0);
    r.weight[spread_quality] = 1.0;
    r.weight[rejected_quality] = -0.5;
    r.bias = 0.25;
    recording_quality q;
    q.fill(1.0);
    q[spread_quality] = 3.0;    // +1 sd
    q[rejected_quality] = 5.0;  // +2 sd
    // Standardised as (q − mean)/scale: spread (3 − 1)/2 = 1, rejected (5 − 1)/2 = 2, the rest 0;
    // so 0.25 + 1·1 − 0.5·2 = 0.25 goes through the logistic.
    EXPECT_NEAR(reliability_score(q, r), 1.0 / (1.0 + std::exp(-(0.25 + 1.0 - 1.0))), 1e-12);
    // Far outside the training range a figure counts as five standard deviations; an unknown
    // one as the mean.
    q[spread_quality] = 1e300;
    q[rejected_quality] = NAN;
    // 1e300 counts as +5 sd and NaN as 0, so the sum is 0.25 + 1·5 − 0.5·0.
    EXPECT_NEAR(reliability_score(q, r), 1.0 / (1.0 + std::exp(-(0.25 + 5.0))), 1e-12);

    identity_model m;
    m.scale.fill(1.0);
    m.weight[0] = -1.0;  // the network prefers the decoding as it stands: no swap
    sound_character c;
    c.systole_share = 0.52;
    c.cycles = 10;
    // Index 4 carries the systole share less 0.5, here 0.02, and index 5 comes out 1.5 from the
    // 150 passed in.
    const identity_inputs keep = identity_evidence(2.0, c, 150.0);
    EXPECT_DOUBLE_EQ(keep[4], 0.52 - 0.5);
    EXPECT_DOUBLE_EQ(keep[5], 1.5);
    EXPECT_LT(swap_log_odds(keep, m), 0.0);
    // Flipping the first argument from 2 to −2 turns the log-odds from against a swap to for one,
    // with weight[0] at −1.
    EXPECT_GT(swap_log_odds(identity_evidence(-2.0, c, 150.0), m), 0.0);
}

TEST(LearnedModels, TheCompiledModelsAreWhole) {
    const heart_models& models = trained_heart_models();
    ASSERT_NE(models.network, nullptr);
    ASSERT_NE(models.reliability, nullptr);
    ASSERT_NE(models.identity, nullptr);
    ASSERT_NE(models.rhythm, nullptr);
    for (const double v : models.rhythm->scale) EXPECT_GT(v, 0.0);
    const frame_network& net = *models.network;
    // The network's shapes must match its own sizes, as in the tiny network: hidden × inputs
    // weights, one bias per hidden unit, states × hidden output weights, one bias per state.
    EXPECT_EQ(net.hidden_weights.size(), net.hidden * network_inputs(net));
    EXPECT_EQ(net.hidden_bias.size(), net.hidden);
    EXPECT_EQ(net.output_weights.size(), state_count * net.hidden);
    EXPECT_EQ(net.output_bias.size(), static_cast<std::size_t>(state_count));
    double prior = 0.0;
    for (const double p : net.log_prior) prior += std::exp(p);
    // The priors' exponentials must sum to 1, so the logged priors form a distribution.
    EXPECT_NEAR(prior, 1.0, 1e-6);
    // A threshold strictly inside (0, 1), so a logistic score can fall on either side of it.
    EXPECT_GT(models.reliability->threshold, 0.0);
    EXPECT_LT(models.reliability->threshold, 1.0);
    // Scales must be positive, as each figure is divided by its scale when standardised.
    for (const double s : models.reliability->scale) EXPECT_GT(s, 0.0);
}
