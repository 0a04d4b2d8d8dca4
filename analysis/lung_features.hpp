// Features of a lung recording for the lung-sound models: per frame (16 ms apart) the spectral
// band levels, how tonal the spectrum is and how long a tone lasts (wheezes, rhonchi), how
// impulsive the signal is once its own linear prediction is taken out (crackles); then each
// frame in its context, and the whole recording summarised. The same code computes them for
// training (analysis/lung_features_dump.cpp) and in the program, so the models see what they
// were trained on.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace auscora::analysis {

inline constexpr double lung_fs_hz = 8000.0;
inline constexpr std::size_t lung_window = 512;  // 64 ms: a 16 Hz bin for the tones
inline constexpr std::size_t lung_hop = 128;     // 16 ms between frames
inline constexpr double lung_frame_rate_hz = lung_fs_hz / static_cast<double>(lung_hop);

// The per-frame measures, in the order of a row of lung_frames::base.
enum lung_base_feature : std::size_t {
    band_level_0 = 0,  // 16 log-spaced bands, 100 to 3800 Hz: dB relative to the median frame
    loudness = 16,     // 100 to 3800 Hz, dB relative to the median frame
    flatness,          // spectral flatness 100 to 2000 Hz, dB (0: white; very negative: tonal)
    centroid_khz,      // spectral centroid 100 to 3800 Hz
    peak_prominence,   // highest spectral peak above its surroundings, dB (100 to 2000 Hz)
    peak_khz,          // where it is
    ridge_prominence,  // the prominence a peak keeps over 7 frames (112 ms) at one pitch, dB
    ridge_khz,         // where that sustained tone is
    click_crest,       // log of the largest squared prediction residual over the median one
    click_kurtosis,    // log kurtosis of the prediction residual
    click_count,       // share of residual samples beyond 3.4 times its median-based sigma
    high_low_ratio,    // dB of 800 to 3800 Hz over 100 to 800 Hz
    clipped,           // share of samples at full scale
    spectral_flux,     // summed rises of the band levels from the frame before, dB
    lung_base_count
};

// Frame t covers samples [t·hop, t·hop + window); its time is that stretch's centre.
struct lung_frames {
    std::size_t count = 0;
    std::vector<double> base;  // count rows of lung_base_count
    double time_s(std::size_t t) const {
        return (static_cast<double>(t * lung_hop) + lung_window / 2.0) / lung_fs_hz;
    }
};

// The frames of a recording at lung_fs_hz of at least lung_window samples.
lung_frames lung_frame_features(std::span<const double> samples);

// The frame model's input: each frame's measures, their mean over the 17 frames around it
// (0.27 s) and their difference from the recording's median; then the largest of the click
// measures and of the ridge prominence over those 17 frames (crackles are sparse: a mean dilutes
// them).
inline constexpr std::array<lung_base_feature, 4> lung_context_peaks = {
    click_crest, click_kurtosis, click_count, ridge_prominence};
inline constexpr std::size_t lung_frame_input_count =
    3 * lung_base_count + lung_context_peaks.size();
std::vector<float> lung_frame_inputs(const lung_frames& frames);

// The same rows a block at a time, blocks in order (a recording's rows need not all be held at
// once): what one block carries to the next.
struct lung_inputs_state {
    std::array<double, lung_base_count> median{};  // each measure's over the recording
    std::array<double, lung_base_count> sum{};     // each measure summed over frames [0, summed)
    std::size_t summed = 0;
};
lung_inputs_state lung_inputs_start(const lung_frames& frames);
// The same from the recording's lung_summary (its medians are the same).
lung_inputs_state lung_inputs_start(std::span<const double> summary);
// Rows [first, last) into `rows` ((last - first) · lung_frame_input_count); `first` is 0 or the
// `last` of the block before.
void lung_frame_inputs(const lung_frames& frames, lung_inputs_state& state, std::size_t first,
                       std::size_t last, std::span<float> rows);

// Summary of the recording: each measure's mean, standard deviation and 10th, 50th, 90th and
// 98th percentiles over the frames.
inline constexpr std::size_t lung_summary_count = 6 * lung_base_count;
std::vector<double> lung_summary(const lung_frames& frames);

// The 100·q-th percentile as the sorted value at floor(q·(n-1)) (the training scripts use the
// same); `values` is reordered. 0 for none.
double lung_percentile(std::span<double> values, double q);

// Moving mean over 2·half + 1 values, over the values there are at the ends.
std::vector<double> lung_moving_mean(std::span<const double> values, std::size_t half);

}  // namespace auscora::analysis
