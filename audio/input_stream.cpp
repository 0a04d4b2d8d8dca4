#include "audio/input_stream.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "audio/audio_system.hpp"

namespace auscora::audio {

namespace {

// The smallest input buffer a recording asks for, in seconds (a device's high latency can be
// 32 ms at 48 kHz).
constexpr double min_recording_latency_s = 0.2;

}  // namespace

input_format find_input_format(int device_index, double wanted_rate, double suggested_latency) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device_index);
    if (info == nullptr) return {1, wanted_rate, false};
    auto accepts = [&](int channels, double rate) {
        PaStreamParameters input{};
        input.device = device_index;
        input.channelCount = channels;
        input.sampleFormat = paFloat32;
        input.suggestedLatency = suggested_latency;
        return Pa_IsFormatSupported(&input, nullptr, rate) == paFormatIsSupported;
    };
    return choose_input_format(info->maxInputChannels, info->defaultSampleRate, wanted_rate,
                               accepts);
}

opened_input open_input(int device_index, double wanted_rate, input_buffering buffering,
                        PaStreamCallback* callback, void* user_data,
                        const std::function<void(const input_format&)>& prepare) {
    const PaDeviceIndex device_count = Pa_GetDeviceCount();
    if (device_count < 0) throw std::runtime_error(audio_error_text(device_count));
    const PaDeviceInfo* info =
        device_index >= 0 && device_index < device_count ? Pa_GetDeviceInfo(device_index) : nullptr;
    if (info == nullptr) throw std::runtime_error(audio_error_text(paInvalidDevice));
    const double latency = buffering == input_buffering::live
                               ? info->defaultLowInputLatency
                               : std::max(info->defaultHighInputLatency, min_recording_latency_s);

    std::lock_guard lock(audio_open_lock());
    opened_input opened;
    opened.format = find_input_format(device_index, wanted_rate, latency);
    if (prepare) prepare(opened.format);

    PaStreamParameters input{};
    input.device = device_index;
    input.channelCount = opened.format.channels;
    input.sampleFormat = paFloat32;
    input.suggestedLatency = latency;
    PaStream* stream = nullptr;
    const PaError err = Pa_OpenStream(&stream, &input, nullptr, opened.format.sample_rate,
                                      paFramesPerBufferUnspecified, paNoFlag, callback, user_data);
    if (err != paNoError) throw std::runtime_error(audio_error_text(err));
    const PaStreamInfo* stream_info = Pa_GetStreamInfo(stream);
    opened.buffer_s = stream_info != nullptr ? stream_info->inputLatency : latency;
    if (const PaError start = Pa_StartStream(stream); start != paNoError) {
        const std::string message = audio_error_text(start);  // before the close overwrites it
        Pa_CloseStream(stream);
        throw std::runtime_error(message);
    }
    opened.stream = stream;
    return opened;
}

namespace {

// One open with a deadline, shared by the thread that opens and the one that waits for it.
struct pending_open {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;  // the waiter no longer waits
    opened_input opened;
    std::string error;  // empty when it opened
};

}  // namespace

std::optional<opened_input> open_input_in_time(int device_index, double wanted_rate,
                                               input_buffering buffering,
                                               PaStreamCallback* callback, void* user_data,
                                               std::function<void(const input_format&)> prepare,
                                               std::shared_ptr<void> keep,
                                               std::chrono::milliseconds limit) {
    auto pending = std::make_shared<pending_open>();
    auto open = [=, prepare = std::move(prepare), keep = std::move(keep)] {
        opened_input opened;
        std::string error;
        try {
            opened = open_input(device_index, wanted_rate, buffering, callback, user_data, prepare);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Unknown failure while opening the input.";
        }
        bool abandoned = false;
        {
            std::lock_guard lock(pending->lock);
            pending->done = true;
            pending->opened = opened;
            pending->error = error;
            abandoned = pending->abandoned;
        }
        pending->finished.notify_all();
        if (abandoned && opened.stream != nullptr) end_stream(opened.stream, false, keep, {});
        end_background_audio(abandoned);
    };
    begin_background_audio();
    try {
        std::thread(open).detach();
    } catch (...) {
        end_background_audio();
        throw;
    }
    std::unique_lock lock(pending->lock);
    if (!pending->finished.wait_for(lock, limit, [&] { return pending->done; })) {
        pending->abandoned = true;  // the opening thread closes the stream if it ever opens
        background_audio_stalled();
        return std::nullopt;
    }
    if (!pending->error.empty()) throw std::runtime_error(pending->error);
    return pending->opened;
}

}  // namespace auscora::audio
