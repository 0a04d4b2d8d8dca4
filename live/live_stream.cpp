// The live input stream: opening, starting and stopping it, and its real-time callback.
#include "live/live_stream.hpp"

#include <cstdio>
#include <string>

#include "live/sample_window.hpp"

namespace auscora::live {

PaStream* stream = nullptr;

namespace {

constexpr int live_channels = 1;

// PortAudio's text for an error; for a host error the host's own text is more telling.
std::string pa_error_message(PaError error) {
    std::string message = Pa_GetErrorText(error);
    if (error == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host != nullptr && host->errorText != nullptr && host->errorText[0] != '\0') {
            message += ": ";
            message += host->errorText;
        }
    }
    return message;
}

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
        report_live_stream_error(pa_error_message(device_count));
        return;
    }
    const PaDeviceInfo* device =
        device_index >= 0 && device_index < device_count ? Pa_GetDeviceInfo(device_index) : nullptr;
    if (device == nullptr) {
        report_live_stream_error(pa_error_message(paInvalidDevice));
        return;
    }

    PaStreamParameters input{};
    input.device = device_index;
    input.channelCount = live_channels;
    input.sampleFormat = paFloat32;
    input.suggestedLatency = device->defaultLowInputLatency;
    input.hostApiSpecificStreamInfo = nullptr;

    PaStream* opened = nullptr;
    PaError error = Pa_OpenStream(&opened, &input, nullptr, sample_rate_hz,
                                  paFramesPerBufferUnspecified, paNoFlag, audio_callback, nullptr);
    if (error != paNoError) {
        report_live_stream_error(pa_error_message(error));
        return;
    }
    error = Pa_StartStream(opened);
    if (error != paNoError) {
        // Take the message first: closing may overwrite the host error text.
        const std::string message = pa_error_message(error);
        Pa_CloseStream(opened);
        report_live_stream_error(message);
        return;
    }
    stream = opened;
}

void stop_live_waveform() {
    if (stream == nullptr) return;
    Pa_AbortStream(stream);
    Pa_CloseStream(stream);
    stream = nullptr;
}

}  // namespace auscora::live
