// The live sample window: a ring of the last five seconds of channel 0, and the merged redraw flag.
#include "live/sample_window.hpp"

#include <algorithm>

namespace auscora::live {

live_window live_buffer;
std::atomic<bool> redraw_pending{false};

void push_block(sample_ring& ring, const float* samples, std::size_t frames,
                std::size_t channels) noexcept {
    if (samples == nullptr || frames == 0 || channels == 0) return;
    // Only the newest window_samples frames of a long block can still be in the window.
    if (frames > window_samples) {
        samples += (frames - window_samples) * channels;
        frames = window_samples;
    }
    std::size_t pos = ring.oldest;
    for (std::size_t i = 0; i < frames; ++i) {
        ring.values[pos] = static_cast<double>(samples[i * channels]);
        if (++pos == window_samples) pos = 0;
    }
    ring.oldest = pos;
}

void copy_window(const sample_ring& ring, std::span<double, window_samples> out) noexcept {
    const auto oldest = ring.values.begin() + static_cast<std::ptrdiff_t>(ring.oldest);
    const auto after_oldest = std::copy(oldest, ring.values.end(), out.begin());
    std::copy(ring.values.begin(), oldest, after_oldest);
}

void clear_window(sample_ring& ring) noexcept {
    ring.values.fill(0.0);
    ring.oldest = 0;
}

// std::mutex::lock only throws on a broken mutex; a failed lock skips the work rather than let an
// exception reach the audio callback's caller.
void push_block_locked(live_window& window, const float* samples, std::size_t frames,
                       std::size_t channels) noexcept {
    try {
        std::lock_guard guard(window.lock);
        push_block(window.ring, samples, frames, channels);
    } catch (...) {
    }
}

void copy_window_locked(live_window& window, std::span<double, window_samples> out) noexcept {
    try {
        std::lock_guard guard(window.lock);
        copy_window(window.ring, out);
    } catch (...) {
    }
}

void clear_window_locked(live_window& window) noexcept {
    try {
        std::lock_guard guard(window.lock);
        clear_window(window.ring);
    } catch (...) {
    }
}

void request_redraw(std::atomic<bool>& pending) noexcept {
    pending.store(true, std::memory_order_release);
}

bool take_redraw_request(std::atomic<bool>& pending) noexcept {
    return pending.exchange(false, std::memory_order_acq_rel);
}

}  // namespace auscora::live
