#include "recording/capture.hpp"

#include <portaudio.h>

#include <algorithm>
#include <stdexcept>

namespace auscora::recording {

std::mutex& audio_open_lock() {
    static std::mutex lock;
    return lock;
}

std::string audio_error_text(int pa_error) {
    std::string text = Pa_GetErrorText(pa_error);
    if (pa_error == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host && host->errorText && *host->errorText) text += std::string(": ") + host->errorText;
    }
    return text;
}

std::vector<float> capture(int device_index, std::size_t frames, double sample_rate) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device_index);
    if (!info) throw std::runtime_error(Pa_GetErrorText(paInvalidDevice));

    PaStreamParameters input{};
    input.device = device_index;
    input.channelCount = 1;
    input.sampleFormat = paFloat32;
    // The high latency gives the largest buffer: the reader is never the bottleneck of a capture.
    input.suggestedLatency = info->defaultHighInputLatency;

    PaStream* stream = nullptr;
    {
        std::lock_guard lock(audio_open_lock());
        const PaError err = Pa_OpenStream(&stream, &input, nullptr, sample_rate,
                                          paFramesPerBufferUnspecified, paNoFlag, nullptr, nullptr);
        if (err != paNoError) throw std::runtime_error(audio_error_text(err));
        if (const PaError start = Pa_StartStream(stream); start != paNoError) {
            Pa_CloseStream(stream);
            throw std::runtime_error(audio_error_text(start));
        }
    }
    auto close = [&] {
        std::lock_guard lock(audio_open_lock());
        Pa_AbortStream(stream);
        Pa_CloseStream(stream);
    };

    std::vector<float> audio(frames);
    // Read in tenths of a second, so a lost block is noticed where it happens.
    const std::size_t chunk = std::max<std::size_t>(1, static_cast<std::size_t>(sample_rate / 10));
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(chunk, frames - done);
        const PaError err = Pa_ReadStream(stream, audio.data() + done, static_cast<unsigned long>(n));
        if (err == paInputOverflowed) {
            close();
            throw std::runtime_error(
                "Input was lost during the recording (the audio input overflowed). Nothing was "
                "saved.");
        }
        if (err != paNoError) {
            close();
            throw std::runtime_error(audio_error_text(err));
        }
        done += n;
    }
    close();
    return audio;
}

}  // namespace auscora::recording
