#include "recording/capture.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>

#include "audio/audio_system.hpp"
#include "audio/devices.hpp"
#include "audio/input_stream.hpp"
#include "audio/resampler.hpp"

namespace auscora::recording {

const char* const input_lost_message =
    "Input was lost during the recording (the audio input overflowed). Nothing was saved.";
const char* const input_stopped_message =
    "The audio input stopped delivering sound during the recording. Nothing was saved. Check "
    "the input device and record again.";
const char* const input_not_responding_message =
    "The audio input did not respond when the recording was to start. Nothing was saved. Check "
    "the input device and record again.";

int capture_callback(const void* input, void* /*output*/, unsigned long frames,
                     const PaStreamCallbackTimeInfo* /*time*/, PaStreamCallbackFlags status,
                     void* user_data) noexcept {
    auto& sink = *static_cast<capture_sink*>(user_data);
    // A block without samples is input lost as much as an overflow is.
    if ((status & paInputOverflow) != 0 || (input == nullptr && frames > 0)) {
        sink.overflowed.store(true, std::memory_order_release);
        sink.ended.release();
        return paComplete;
    }
    const std::size_t done = sink.done.load(std::memory_order_relaxed);  // only written here
    const auto now = std::chrono::steady_clock::now();
    if (done > 0) sink.longest_gap = std::max(sink.longest_gap, now - sink.latest_block);
    sink.latest_block = now;
    const std::size_t n = std::min<std::size_t>(frames, sink.wanted - done);
    const float* in = static_cast<const float*>(input);
    const auto stride = static_cast<std::size_t>(sink.channels);
    for (std::size_t i = 0; i < n; ++i) sink.samples[done + i] = in[i * stride];
    sink.done.store(done + n, std::memory_order_release);
    if (done + n < sink.wanted) return paContinue;
    sink.ended.release();
    return paComplete;
}

bool lost_without_flag(const capture_sink& sink, double buffer_s) {
    return std::chrono::duration<double>(sink.longest_gap).count() > buffer_s + 0.5;
}

namespace {

using clock = std::chrono::steady_clock;

// A device that delivers nothing for this long has stopped (a block is due every few tens of
// milliseconds).
constexpr auto stall_limit = std::chrono::seconds(2);
// A capture that delivers, but too slowly, ends this long after its length.
constexpr auto overrun_limit = std::chrono::seconds(3);
// How often the worker looks at the capture while it runs (and converts what has come).
constexpr auto look_interval = std::chrono::milliseconds(100);

// A capture, shared by the worker, the thread that opens its stream and the thread that closes
// it: a late open or a blocked close may outlive the worker.
struct capture_state {
    capture_sink sink;
    std::vector<float> audio;   // the result, at the rate asked for
    std::vector<float> device;  // channel 0 at the device's rate, when that differs
    std::optional<audio::resampler> converter;
    audio::input_format format;
    double buffer_s = 0;  // the input buffer the stream got
};

// Allocates every buffer and opens and starts the stream, waiting at most audio::open_limit: an
// open on a stalled sound server blocks until it runs again. Returns the running stream.
PaStream* open_in_time(const std::shared_ptr<capture_state>& state, int device_index,
                       std::size_t frames, double sample_rate) {
    state->audio.assign(frames, 0.0f);  // touched now, not in the callback
    // Latency does not matter to a recording: the stream gets a large input buffer.
    const std::optional<audio::opened_input> opened = audio::open_input_in_time(
        device_index, sample_rate, audio::input_buffering::recording, capture_callback,
        &state->sink,
        [state = state.get(), frames, sample_rate](const audio::input_format& format) {
            state->format = format;
            capture_sink& sink = state->sink;
            if (format.resampled) {
                state->converter = audio::make_resampler(format.sample_rate, sample_rate);
                state->device.assign(
                    audio::input_frames_for(frames, format.sample_rate, sample_rate), 0.0f);
                sink.samples = state->device.data();
                sink.wanted = state->device.size();
            } else {
                sink.samples = state->audio.data();
                sink.wanted = frames;
            }
            sink.channels = format.channels;
        },
        state);
    if (!opened) throw std::runtime_error(input_not_responding_message);
    state->buffer_s = opened->buffer_s;
    return opened->stream;
}

// Converts what has come since the last call; `upto` device frames are in.
struct conversion {
    std::size_t converted = 0;  // device frames taken by the converter
    std::size_t produced = 0;   // output frames written
};

void convert_arrived(capture_state& state, conversion& progress, std::size_t upto) {
    if (!state.converter || upto <= progress.converted) return;
    const audio::resample_step step = audio::resample(
        *state.converter,
        std::span<const float>(state.device).subspan(progress.converted, upto - progress.converted),
        std::span<float>(state.audio).subspan(progress.produced));
    progress.converted += step.consumed;
    progress.produced += step.produced;
}

}  // namespace

capture_result capture(int device_index, std::size_t frames, double sample_rate) {
    auto state = std::make_shared<capture_state>();
    PaStream* const stream = open_in_time(state, device_index, frames, sample_rate);
    capture_sink& sink = state->sink;

    const clock::time_point started = clock::now();
    const auto length = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(
        static_cast<double>(sink.wanted) / state->format.sample_rate));
    const clock::time_point must_end = started + length + overrun_limit;
    std::size_t seen = 0;
    clock::time_point last_block = started;
    conversion converted;
    bool stream_ended = false;
    auto end = [&](bool input_stalled) {
        if (stream_ended) return;
        stream_ended = true;
        audio::end_stream(stream, input_stalled, state, {});
    };
    try {
        for (;;) {
            static_cast<void>(sink.ended.try_acquire_for(look_interval));
            if (sink.overflowed.load(std::memory_order_acquire)) {
                end(false);
                throw std::runtime_error(input_lost_message);
            }
            const std::size_t done = sink.done.load(std::memory_order_acquire);
            convert_arrived(*state, converted, done);
            if (done >= sink.wanted) break;
            const clock::time_point now = clock::now();
            if (done != seen) {
                seen = done;
                last_block = now;
            }
            const bool stalled = now - last_block >= stall_limit;
            if (stalled || now >= must_end) {
                // Reported at once: the close may block for as long as the input stays stalled.
                end(stalled);
                throw std::runtime_error(input_stopped_message);
            }
        }
    } catch (...) {
        end(false);
        throw;
    }
    end(false);
    if (lost_without_flag(sink, state->buffer_s)) {
        throw std::runtime_error(input_lost_message);
    }

    if (state->converter) {
        convert_arrived(*state, converted, sink.wanted);
        audio::finish_resampling(*state->converter,
                                 std::span<float>(state->audio).subspan(converted.produced));
    }
    return {std::move(state->audio), state->format.sample_rate, state->format.resampled,
            state->format.channels};
}

}  // namespace auscora::recording
