// The lung-sound analysis: frame features, the frame and record models, the events. The steps
// after the models are mirrored step for step by training/lungs/lung_runtime.py, which trains the
// record model on what this file computes.
#include "analysis/lung_sounds.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "analysis/lung_features.hpp"
#include "analysis/lung_model.hpp"

namespace auscora::analysis {

namespace {

constexpr std::size_t smooth_half = 3;  // frames either side of the smoothed probabilities
constexpr double merge_gap_s = 0.15;
constexpr double min_event_s = 0.10;

// The mean, 50th, 90th and 99th percentiles of a frame-probability series; the largest of its
// smoothed values and the shares of them above 0.5 and 0.3.
void probability_summary(std::span<const double> p, std::vector<float>& out) {
    const std::vector<double> smoothed = lung_moving_mean(p, smooth_half);
    std::vector<double> sorted(p.begin(), p.end());
    double sum = 0.0;
    for (double v : p) sum += v;
    const auto n = static_cast<double>(p.size());
    int above_half = 0, above_third = 0;
    double largest = 0.0;
    for (double v : smoothed) {
        largest = std::max(largest, v);
        above_half += v > 0.5 ? 1 : 0;
        above_third += v > 0.3 ? 1 : 0;
    }
    out.push_back(static_cast<float>(sum / n));
    for (double q : {0.5, 0.9, 0.99}) out.push_back(static_cast<float>(lung_percentile(sorted, q)));
    out.push_back(static_cast<float>(largest));
    out.push_back(static_cast<float>(above_half / n));
    out.push_back(static_cast<float>(above_third / n));
}

// What the events would be, for the record model: per series (CAS, DAS) the mean of the highest
// tenth of its smoothed values, the share of them above 0.7 and the longest stretch above 0.5
// (s); and the share of frames where both are above 0.5.
void event_summary(std::span<const double> cas_p, std::span<const double> das_p,
                   std::vector<float>& out) {
    const std::vector<double> cas = lung_moving_mean(cas_p, smooth_half);
    const std::vector<double> das = lung_moving_mean(das_p, smooth_half);
    const std::size_t n = cas.size();
    for (const std::vector<double>* s : {&cas, &das}) {
        std::vector<double> sorted = *s;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        const std::size_t top = std::max<std::size_t>(1, n / 10);
        double sum = 0.0;
        for (std::size_t i = 0; i < top; ++i) sum += sorted[i];
        std::size_t above = 0, run = 0, longest = 0;
        for (double v : *s) {
            above += v > 0.7 ? 1 : 0;
            run = v > 0.5 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        out.push_back(static_cast<float>(sum / static_cast<double>(top)));
        out.push_back(static_cast<float>(static_cast<double>(above) / static_cast<double>(n)));
        out.push_back(static_cast<float>(static_cast<double>(longest) * lung_hop / lung_fs_hz));
    }
    std::size_t both = 0;
    for (std::size_t t = 0; t < n; ++t) both += cas[t] > 0.5 && das[t] > 0.5 ? 1 : 0;
    out.push_back(static_cast<float>(static_cast<double>(both) / static_cast<double>(n)));
}

// The median as numpy takes it: the mean of the middle two of an even count.
double median(std::vector<double> values) {
    const std::size_t n = values.size();
    std::sort(values.begin(), values.end());
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

struct frame_run {
    std::size_t first, last;
};

// Runs of frames whose smoothed probability is at or above the threshold, those less than
// merge_gap_s apart joined, those shorter than min_event_s dropped.
std::vector<frame_run> runs_above(std::span<const double> smoothed, double threshold) {
    std::vector<frame_run> merged;
    const double gap = merge_gap_s * lung_frame_rate_hz;
    for (std::size_t t = 0; t < smoothed.size();) {
        if (smoothed[t] < threshold) {
            ++t;
            continue;
        }
        const std::size_t first = t;
        while (t < smoothed.size() && smoothed[t] >= threshold) ++t;
        if (!merged.empty() && static_cast<double>(first - merged.back().last - 1) < gap) {
            merged.back().last = t - 1;
        } else {
            merged.push_back({first, t - 1});
        }
    }
    const double shortest = min_event_s * lung_frame_rate_hz;
    std::erase_if(merged, [&](const frame_run& r) {
        return static_cast<double>(r.last - r.first + 1) < shortest;
    });
    return merged;
}

// A frame's measure as the frame models saw it (their inputs are floats).
double frame_input(const lung_frames& frames, std::size_t t, lung_base_feature f) {
    return static_cast<float>(frames.base[t * lung_base_count + f]);
}

// The pitch of a stretch's tone (kHz): the median ridge pitch over its frames whose ridge is at
// least as prominent as its median one (a wheeze seldom fills the stretch).
double tone_pitch(const lung_frames& frames, frame_run r) {
    std::vector<double> prominence;
    for (std::size_t t = r.first; t <= r.last; ++t)
        prominence.push_back(frame_input(frames, t, ridge_prominence));
    const double middle = median(prominence);
    std::vector<double> pitch;
    for (std::size_t t = r.first; t <= r.last; ++t)
        if (frame_input(frames, t, ridge_prominence) >= middle)
            pitch.push_back(frame_input(frames, t, ridge_khz));
    return median(pitch);
}

double median_centroid(const lung_frames& frames, frame_run r) {
    std::vector<double> values;
    for (std::size_t t = r.first; t <= r.last; ++t)
        values.push_back(frame_input(frames, t, centroid_khz));
    return median(values);
}

// The events of one kind: each run timed, named `low` when its measure lies below `boundary`,
// else `high`.
std::vector<lung_event> events_of(const lung_frames& frames, std::span<const double> p,
                                  double threshold,
                                  double (*measure)(const lung_frames&, frame_run), double boundary,
                                  lung_event_type low, lung_event_type high) {
    std::vector<lung_event> events;
    const std::vector<double> smoothed = lung_moving_mean(p, smooth_half);
    const double half_hop = static_cast<double>(lung_hop) / lung_fs_hz / 2.0;
    for (const frame_run& r : runs_above(smoothed, threshold)) {
        events.push_back({frames.time_s(r.first) - half_hop, frames.time_s(r.last) + half_hop,
                          measure(frames, r) < boundary ? low : high});
    }
    return events;
}

// Periodicity of the loudness over 0.9 to 7.5 s (8 to 67 breaths a minute): a peak of the
// smoothed loudness's autocorrelation, if the highest reaches 0.3.
double breathing_rate(const lung_frames& frames) {
    const std::size_t n = frames.count;
    std::vector<double> level(n);
    for (std::size_t t = 0; t < n; ++t) level[t] = frames.base[t * lung_base_count + loudness];
    std::vector<double> envelope = lung_moving_mean(level, 15);
    double mean = 0.0;
    for (double v : envelope) mean += v;
    mean /= static_cast<double>(n);
    double energy = 0.0;
    for (double& v : envelope) {
        v -= mean;
        energy += v * v;
    }
    const auto lo = static_cast<std::size_t>(0.9 * lung_frame_rate_hz);
    const auto hi = std::min(static_cast<std::size_t>(7.5 * lung_frame_rate_hz), n / 2);
    if (energy <= 0.0 || hi <= lo + 2) return std::numeric_limits<double>::quiet_NaN();
    std::vector<double> r(hi + 2, 0.0);
    for (std::size_t lag = lo - 1; lag <= hi + 1; ++lag) {
        double s = 0.0;
        for (std::size_t t = 0; t + lag < n; ++t) s += envelope[t] * envelope[t + lag];
        r[lag] = s / energy * static_cast<double>(n) / static_cast<double>(n - lag);
    }
    // The shortest lag whose peak comes near the highest: a peak at twice the period can top the
    // first one by a little.
    double highest = 0.0;
    for (std::size_t lag = lo; lag <= hi; ++lag) highest = std::max(highest, r[lag]);
    if (highest < 0.3) return std::numeric_limits<double>::quiet_NaN();
    std::size_t best_lag = 0;
    for (std::size_t lag = lo; lag <= hi && best_lag == 0; ++lag)
        if (r[lag] >= 0.8 * highest && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) best_lag = lag;
    if (best_lag == 0) return std::numeric_limits<double>::quiet_NaN();
    return 60.0 * lung_frame_rate_hz / static_cast<double>(best_lag);
}

}  // namespace

std::string_view lung_record_name(lung_record_class c) {
    switch (c) {
        case lung_record_class::normal:
            return "normal";
        case lung_record_class::cas:
            return "cas";
        case lung_record_class::das:
            return "das";
        case lung_record_class::cas_das:
            return "cas_das";
        case lung_record_class::poor_quality:
            return "poor_quality";
    }
    return "";
}

std::string_view lung_event_name(lung_event_type t) {
    switch (t) {
        case lung_event_type::wheeze:
            return "wheeze";
        case lung_event_type::rhonchi:
            return "rhonchi";
        case lung_event_type::stridor:
            return "stridor";
        case lung_event_type::fine_crackle:
            return "fine_crackle";
        case lung_event_type::coarse_crackle:
            return "coarse_crackle";
        case lung_event_type::wheeze_crackle:
            return "wheeze_crackle";
    }
    return "";
}

lung_sounds find_lung_sounds(std::span<const double> samples, double fs) {
    if (fs != lung_fs_hz) throw std::invalid_argument("lung sounds: the rate must be 8000 Hz");
    const double seconds = static_cast<double>(samples.size()) / fs;
    if (seconds < lung_min_seconds || seconds > lung_max_seconds)
        throw std::invalid_argument("lung sounds: the recording must last 1 to 120 seconds");
    for (double x : samples)
        if (!std::isfinite(x)) throw std::invalid_argument("lung sounds: a sample is not finite");

    const lung_model& model = lung_trained_model();
    // The compiled-in tables come from training on these very features.
    if (model.cas_frame.input_count != lung_frame_input_count ||
        model.das_frame.input_count != lung_frame_input_count ||
        model.record.input_count != lung_summary_count + 21)
        throw std::logic_error("lung sounds: the compiled-in models do not fit the features");
    const lung_frames frames = lung_frame_features(samples);
    const std::vector<double> summary = lung_summary(frames);
    // The frame models' inputs a block of frames at a time: all of them at once would be more
    // fresh memory than the work done in it is worth.
    std::vector<double> cas_p(frames.count), das_p(frames.count);
    {
        constexpr std::size_t block = 256;
        std::vector<float> rows(block * lung_frame_input_count);
        lung_inputs_state state = lung_inputs_start(summary);
        for (std::size_t first = 0; first < frames.count; first += block) {
            const std::size_t last = std::min(frames.count, first + block);
            const std::span<const float> inputs(rows.data(),
                                                (last - first) * lung_frame_input_count);
            lung_frame_inputs(frames, state, first, last, rows);
            tree_probabilities(model.cas_frame, inputs, std::span(cas_p).subspan(first));
            tree_probabilities(model.das_frame, inputs, std::span(das_p).subspan(first));
        }
    }

    std::vector<float> record_inputs;
    for (double v : summary) record_inputs.push_back(static_cast<float>(v));
    probability_summary(cas_p, record_inputs);
    probability_summary(das_p, record_inputs);
    event_summary(cas_p, das_p, record_inputs);
    std::array<double, 5> raw{};
    tree_raw_outputs(model.record, record_inputs, raw);
    // Softmax, then the call's class weights: exp(raw + weight), normalised.
    const double top = *std::max_element(raw.begin(), raw.end());
    double total = 0.0;
    lung_sounds result{};
    for (std::size_t k = 0; k < raw.size(); ++k) {
        result.probabilities[k] = std::exp(raw[k] - top + model.log_class_weights[k]);
        total += result.probabilities[k];
    }
    for (double& p : result.probabilities) p /= total;
    result.record = static_cast<lung_record_class>(
        std::max_element(result.probabilities.begin(), result.probabilities.end()) -
        result.probabilities.begin());

    const bool cas =
        result.record == lung_record_class::cas || result.record == lung_record_class::cas_das;
    const bool das =
        result.record == lung_record_class::das || result.record == lung_record_class::cas_das;
    std::vector<lung_event> tones, crackles;
    if (cas)
        tones = events_of(frames, cas_p, model.cas_threshold, tone_pitch, model.rhonchi_khz,
                          lung_event_type::rhonchi, lung_event_type::wheeze);
    if (das)
        crackles = events_of(frames, das_p, model.das_threshold, median_centroid, model.coarse_khz,
                             lung_event_type::coarse_crackle, lung_event_type::fine_crackle);
    // A tone and crackles over the same stretch (half the shorter or more) are one event of both.
    std::vector<bool> joined(crackles.size(), false);
    for (lung_event& tone : tones) {
        for (std::size_t j = 0; j < crackles.size(); ++j) {
            const lung_event& c = crackles[j];
            const double overlap =
                std::min(tone.end_s, c.end_s) - std::max(tone.start_s, c.start_s);
            if (!joined[j] &&
                overlap >= 0.5 * std::min(tone.end_s - tone.start_s, c.end_s - c.start_s)) {
                tone = {std::min(tone.start_s, c.start_s), std::max(tone.end_s, c.end_s),
                        lung_event_type::wheeze_crackle};
                joined[j] = true;
            }
        }
    }
    result.events = tones;
    for (std::size_t j = 0; j < crackles.size(); ++j)
        if (!joined[j]) result.events.push_back(crackles[j]);
    std::sort(result.events.begin(), result.events.end(),
              [](const lung_event& a, const lung_event& b) {
                  return a.start_s != b.start_s ? a.start_s < b.start_s : a.end_s < b.end_s;
              });
    result.breathing_rate_per_min = breathing_rate(frames);
    return result;
}

}  // namespace auscora::analysis
