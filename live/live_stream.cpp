// The live input stream: opening, starting and stopping it, and its real-time callback.
#include "live/live_stream.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include "app/audio_system.hpp"
#include "live/sample_window.hpp"

namespace auscora::live {

PaStream* stream = nullptr;

namespace {

constexpr int live_channels = 1;

}  // namespace

int audio_callback(const void* input, void* /*output*/, unsigned long frames,
                   const PaStreamCallbackTimeInfo* /*time*/, PaStreamCallbackFlags /*status*/,
                   void* /*user_data*/) noexcept {
    if (input != nullptr && frames > 0) {
        push_block_locked(live_buffer, static_cast<const float*>(input), frames, live_channels);
        request_redraw(redraw_pending);
    }
    return paContinue;
}

void report_live_stream_error(std::string_view message) {
    std::fputs("Live stream error: ", stdout);
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void start_live_waveform(int device_index) {
    if (stream != nullptr) return;

    const PaDeviceIndex device_count = Pa_GetDeviceCount();
    if (device_count < 0) {
        report_live_stream_error(app::audio_error_text(device_count));
        return;
    }
    const PaDeviceInfo* device =
        device_index >= 0 && device_index < device_count ? Pa_GetDeviceInfo(device_index) : nullptr;
    if (device == nullptr) {
        report_live_stream_error(app::audio_error_text(paInvalidDevice));
        return;
    }

    PaStreamParameters input{};
    input.device = device_index;
    input.channelCount = live_channels;
    input.sampleFormat = paFloat32;
    input.suggestedLatency = device->defaultLowInputLatency;
    input.hostApiSpecificStreamInfo = nullptr;

    std::lock_guard lock(app::audio_open_lock());
    PaStream* opened = nullptr;
    PaError error = Pa_OpenStream(&opened, &input, nullptr, auscora::fs,
                                  paFramesPerBufferUnspecified, paNoFlag, audio_callback, nullptr);
    if (error != paNoError) {
        report_live_stream_error(app::audio_error_text(error));
        return;
    }
    error = Pa_StartStream(opened);
    if (error != paNoError) {
        // Take the message first: closing may overwrite the host error text.
        const std::string message = app::audio_error_text(error);
        Pa_CloseStream(opened);
        report_live_stream_error(message);
        return;
    }
    stream = opened;
}

void stop_live_waveform() {
    if (stream == nullptr) return;
    std::lock_guard lock(app::audio_open_lock());
    Pa_AbortStream(stream);
    Pa_CloseStream(stream);
    stream = nullptr;
}

}  // namespace auscora::live
