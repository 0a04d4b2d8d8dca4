// The recording's capture: a fixed number of mono float frames from one PortAudio device, through
// a callback stream into memory allocated before the stream opens, watched by a deadline.
#pragma once

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <semaphore>
#include <string>
#include <vector>

namespace auscora::recording {

// What a capture delivers: the samples at the rate asked for, and how the device was opened.
struct capture_result {
    std::vector<float> audio;  // exactly the frames asked for
    double device_rate = 0;    // the rate the device was opened at
    bool resampled = false;    // converted from device_rate
    int channels = 1;          // channels opened; `audio` is channel 0
};

// Captures `frames` frames of channel 0 at `sample_rate` from device `device_index`. A device that
// does not offer `sample_rate` is opened at its default rate and converted (audio/resampler.hpp),
// and one that refuses 1 channel with its smallest channel count. Throws std::runtime_error:
// - with PortAudio's message when the device cannot be opened;
// - when input was lost (an overflow in any block, or a pause between blocks longer than the
//   input buffer bridges), since a recording with a gap is not one;
// - when the input stops delivering (no block for 2 s, or the capture not done 3 s after its
//   length), and when the device does not even open within 5 s. The error comes within about
//   2 s of the stall, whatever state the device is left in.
capture_result capture(int device_index, std::size_t frames, double sample_rate);

// What the stream callback writes into; allocated before the stream opens. `done` counts the
// frames in (release order: the samples before it are written); `ended` wakes the waiting side.
struct capture_sink {
    float* samples = nullptr;  // channel 0, at the device's rate
    std::size_t wanted = 0;
    int channels = 1;
    std::atomic<std::size_t> done{0};
    std::atomic<bool> overflowed{false};
    std::counting_semaphore<> ended{0};  // released once: all frames in, or input lost
    // When the latest block came, and the longest wait between two blocks.
    std::chrono::steady_clock::time_point latest_block{};
    std::chrono::steady_clock::duration longest_gap{};
};

// Whether a capture's blocks came with a pause between them longer than its input buffer could
// bridge (`buffer_s`, plus half a second for scheduling): input lost without any flag. A process
// frozen for a moment loses samples so on JACK-backed ALSA devices, whose JACK client stops too.
bool lost_without_flag(const capture_sink& sink, double buffer_s);

// The capture's stream callback (real-time: copies channel 0 and counts, nothing else). Ends the
// stream when all frames are in or a block reports lost input (paInputOverflow).
int capture_callback(const void* input, void* output, unsigned long frames,
                     const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status,
                     void* sink) noexcept;

// The texts of the capture's own failures.
extern const char* const input_lost_message;
extern const char* const input_stopped_message;
extern const char* const input_not_responding_message;

}  // namespace auscora::recording
