#include "recording/capture.hpp"

#include <portaudio.h>

#include <algorithm>
#include <stdexcept>

#include "app/audio_system.hpp"

namespace auscora::recording {

using app::audio_error_text;
using app::audio_open_lock;

std::vector<float> capture(int device_index, std::size_t frames, double sample_rate) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device_index);
    if (!info) throw std::runtime_error(Pa_GetErrorText(paInvalidDevice));

    PaStreamParameters input{};
    input.device = device_index;
    input.channelCount = 1;
    input.sampleFormat = paFloat32;
    // The high latency gives the largest buffer: the reader is never the bottleneck of a capture.
    input.suggestedLatency = info->defaultHighInputLatency;

    std::vector<float> audio(frames);  // before the stream opens: nothing to undo if it fails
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

    // Read in tenths of a second, so a lost block is noticed where it happens.
    const std::size_t chunk = std::max<std::size_t>(1, static_cast<std::size_t>(sample_rate / 10));
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(chunk, frames - done);
        const PaError err =
            Pa_ReadStream(stream, audio.data() + done, static_cast<unsigned long>(n));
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
