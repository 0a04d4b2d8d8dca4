// The spectrogram of a signal by short-time Fourier transform: power in dB relative to full scale,
// computed once per signal with FFTW and kept for the view. No Qt.
#pragma once

#include <span>
#include <vector>

namespace auscora::review {

// A 32 ms Hann window every 10 ms: S1 and S2 last 80-150 ms, so each spans several frames, and
// the bins are 31.25 Hz apart at 8 kHz (the view interpolates between them).
inline constexpr double spectrogram_window_s = 0.032;
inline constexpr double spectrogram_hop_s = 0.010;

struct spectrogram {
    int frames = 0;
    int bins = 0;            // 0 Hz to half the sample rate
    double time_step_s = 0;  // frame i is centred on the instant i * time_step_s
    double bin_hz = 0;       // bin k is centred on k * bin_hz
    float max_db = -160;     // the loudest cell
    std::vector<float> db;   // frames x bins, frame by frame: db[frame * bins + bin]
};

// The floor of every cell: silence reads this instead of minus infinity.
inline constexpr float spectrogram_floor_db = -160;

// The colour scale spans this much below its top: room for a murmur under S1 and S2, not the
// float noise floor.
inline constexpr double spectrogram_colour_span_db = 80;

// The top of the colour scale: the loudest cell, rounded up to 10 dB, but never so low that the
// floor comes within the scale's upper part; silence then draws in the quietest colour, not the
// loudest.
double spectrogram_colour_top_db(const spectrogram& s);

// A full-scale sine reads 0 dB in its bin. The signal counts as zero beyond both ends, so the
// first frame is centred on the first sample and the last on or after the last; NaN and infinite
// samples count as zero too. Throws std::invalid_argument for a rate outside the WAV reader's
// range or a signal longer than it reads, which bounds the result's size.
spectrogram compute_spectrogram(std::span<const float> samples, double sample_rate);

inline float spectrogram_cell(const spectrogram& s, int frame, int bin) {
    return s.db[static_cast<std::size_t>(frame) * static_cast<std::size_t>(s.bins) +
                static_cast<std::size_t>(bin)];
}

}  // namespace auscora::review
