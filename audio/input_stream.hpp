// Opening an input device for the program: channel 0 at the rate the program works at, or at the
// device's own rate when it does not offer that one (the caller then converts with
// audio/resampler.hpp), with the smallest channel count the device accepts, within a deadline.
// The one way the recording's capture and the live stream open their devices; what the callback
// does with the samples is theirs.
#pragma once

#include <portaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "audio/audio_system.hpp"
#include "audio/devices.hpp"

namespace auscora::audio {

// How much the stream buffers: the device's low latency for a live display; its high latency,
// and 0.2 s at least, for a recording, so that a reader held up for a moment loses nothing.
enum class input_buffering { live, recording };

struct opened_input {
    PaStream* stream = nullptr;  // open and started
    input_format format;         // the channels and the rate it runs at
    double buffer_s = 0;         // the input buffer the stream got, in seconds
};

// The format to open an input device with (choose_input_format over what the device accepts).
// Asks the device with Pa_IsFormatSupported, which may open it, so the caller holds
// audio_open_lock().
input_format find_input_format(int device_index, double wanted_rate, double suggested_latency);

// Opens and starts a callback input stream of 32-bit float samples on `device_index`, all of it
// under audio_open_lock(). `prepare` runs once the format is chosen and before the stream opens:
// it sets up what `callback` writes into (and may throw; no stream is opened then). Throws
// std::runtime_error with the audio layer's message when the device cannot be opened or started;
// no stream is left open then.
opened_input open_input(int device_index, double wanted_rate, input_buffering buffering,
                        PaStreamCallback* callback, void* user_data,
                        const std::function<void(const input_format&)>& prepare);

// open_input on a thread of its own, waited for at most `limit`. Returns the running stream, or
// std::nullopt when the open has not finished by then: it is then left to finish by itself
// (stop_audio() does not wait for it), and a stream it opens after all is closed at once.
// `prepare` runs on that thread and `callback` may run on a late stream until it is closed:
// whatever they touch must be held by `keep`, which lives until then. Throws std::runtime_error
// like open_input.
std::optional<opened_input> open_input_in_time(int device_index, double wanted_rate,
                                               input_buffering buffering,
                                               PaStreamCallback* callback, void* user_data,
                                               std::function<void(const input_format&)> prepare,
                                               std::shared_ptr<void> keep,
                                               std::chrono::milliseconds limit = open_limit);

}  // namespace auscora::audio
