// The live waveform's sample window: the last five seconds of input, shared between the audio
// callback (which writes) and the GUI thread (which copies and draws). No Qt, no PortAudio.
//
// How to use: the audio callback calls push_block_locked(live_buffer, samples, frames, channels)
// and then request_redraw(redraw_pending); the GUI thread polls take_redraw_request(redraw_pending)
// and, when it returns true, calls copy_window_locked(live_buffer, out) into its own array of
// window_samples doubles and draws that copy without holding any lock. The unlocked push_block /
// copy_window work on a bare sample_ring (for code that holds the lock itself, and for tests).
// Position 0 of a copy is the oldest sample, position window_samples - 1 the newest.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <span>

#include "dsp/conditioning.hpp"

namespace auscora::live {

inline constexpr int window_seconds = 5;
inline constexpr std::size_t window_samples = std::size_t{dsp::fs} * window_seconds;

// A ring of window_samples values. `oldest` is both the position of the oldest sample and the
// position the next sample is written to; a copy starting there is the window exactly as shifting
// every block in from the right would leave it.
struct sample_ring {
    std::array<double, window_samples> values{};
    std::size_t oldest = 0;
};

// The ring and the lock that guards it. The writer holds the lock for one block; a reader holds it
// only for one copy (never while drawing).
struct live_window {
    std::mutex lock;
    sample_ring ring;
};

// Shifts channel 0 of an interleaved block of `frames` frames of `channels` floats into the ring.
// 0 frames (or no samples) changes nothing; a block longer than the window keeps its newest
// window_samples samples. Bounded work, no allocation.
void push_block(sample_ring& ring, const float* samples, std::size_t frames,
                std::size_t channels = 1) noexcept;

// Copies the window out in order, oldest first.
void copy_window(const sample_ring& ring, std::span<double, window_samples> out) noexcept;

// Sets every sample to zero (the window as it is at start-up).
void clear_window(sample_ring& ring) noexcept;

// The same, each under the window's lock.
void push_block_locked(live_window& window, const float* samples, std::size_t frames,
                       std::size_t channels = 1) noexcept;
void copy_window_locked(live_window& window, std::span<double, window_samples> out) noexcept;
void clear_window_locked(live_window& window) noexcept;

// Redraw requests are merged into one flag: any number of requests made before the GUI thread
// takes the flag produce a single redraw.
void request_redraw(std::atomic<bool>& pending) noexcept;
bool take_redraw_request(std::atomic<bool>& pending) noexcept;

// The program's window of live samples (all zero at start-up) and its redraw flag, written by the
// audio callback and read by the live chart.
extern live_window live_buffer;
extern std::atomic<bool> redraw_pending;

}  // namespace auscora::live
