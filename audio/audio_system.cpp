#include "audio/audio_system.hpp"

#include <portaudio.h>

#include <condition_variable>
#include <stdexcept>
#include <thread>

#ifdef __linux__
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#endif

namespace auscora::audio {

#ifdef __linux__
namespace {
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}
void ignore_jack_message(const char*) {}
}  // namespace
#endif

void start_audio() {
#ifdef __linux__
    snd_lib_error_set_handler(ignore_alsa_error);
    // PortAudio's JACK host and ALSA's jack plugin each try to reach a JACK server while the
    // devices are listed; with none running (the usual desktop), libjack says so on standard
    // error several times over. Its messages are quiet while PortAudio probes, and its own
    // reporting is back for whatever JACK says afterwards.
    jack_set_error_function(ignore_jack_message);
    jack_set_info_function(ignore_jack_message);
#endif
    const PaError err = Pa_Initialize();
#ifdef __linux__
    jack_set_error_function(nullptr);
    jack_set_info_function(nullptr);
#endif
    if (err != paNoError) throw std::runtime_error(Pa_GetErrorText(err));
}

std::vector<device_info> enumerate_devices() {
    std::vector<device_info> all;
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        if (const PaDeviceInfo* info = Pa_GetDeviceInfo(i)) {
            all.push_back(
                {info->name ? info->name : "", info->maxInputChannels, i, info->maxOutputChannels});
        }
    }
    return all;
}

std::mutex& audio_open_lock() {
    static std::mutex lock;
    return lock;
}

std::string audio_error_text(int pa_error) {
    std::string text = Pa_GetErrorText(pa_error);
    if (pa_error == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host && host->errorText && *host->errorText)
            text += std::string(": ") + host->errorText;
    }
    return text;
}

namespace {

std::mutex background_lock;
std::condition_variable background_changed;
int background = 0;  // guarded by background_lock
int stalled = 0;     // of those, held up by a stalled input

void close_now(PaStream* stream, bool input_stalled) {
    if (input_stalled) {
        Pa_CloseStream(stream);
    } else {
        std::lock_guard lock(audio_open_lock());
        Pa_CloseStream(stream);
    }
}

}  // namespace

void begin_background_audio() {
    std::lock_guard lock(background_lock);
    ++background;
}

void end_background_audio(bool was_stalled) {
    std::lock_guard lock(background_lock);
    --background;
    if (was_stalled) --stalled;
    background_changed.notify_all();
}

void background_audio_stalled() {
    std::lock_guard lock(background_lock);
    ++stalled;
    background_changed.notify_all();
}

int background_audio_pending() {
    std::lock_guard lock(background_lock);
    return background;
}

bool wait_for_background_audio(std::chrono::milliseconds timeout) {
    std::unique_lock lock(background_lock);
    return background_changed.wait_for(lock, timeout, [] { return background == 0; });
}

void stop_audio() {
    // Work held up by a stalled input may never end: only the rest is waited for.
    std::unique_lock lock(background_lock);
    background_changed.wait_for(lock, std::chrono::seconds(1),
                                [] { return background == stalled; });
    if (background == 0) {
        lock.unlock();
        Pa_Terminate();
    }
}

bool end_stream(PaStream* stream, bool input_stalled, std::shared_ptr<void> keep,
                std::chrono::milliseconds wait) {
    Pa_AbortStream(stream);
    auto closed = std::make_shared<bool>(false);  // guarded by background_lock
    {
        std::lock_guard lock(background_lock);
        ++background;
        if (input_stalled) ++stalled;
    }
    auto close = [stream, input_stalled, keep = std::move(keep), closed] {
        close_now(stream, input_stalled);
        std::lock_guard lock(background_lock);
        *closed = true;
        --background;
        if (input_stalled) --stalled;
        background_changed.notify_all();
    };
    try {
        std::thread(close).detach();
    } catch (const std::system_error&) {
        close();  // no thread to be had: close here, as a last resort
    }
    std::unique_lock lock(background_lock);
    return background_changed.wait_for(lock, wait, [&] { return *closed; });
}

int default_input_device() {
    const PaDeviceIndex d = Pa_GetDefaultInputDevice();
    return d == paNoDevice ? no_device : d;
}

int default_output_device() {
    const PaDeviceIndex d = Pa_GetDefaultOutputDevice();
    return d == paNoDevice ? no_device : d;
}

}  // namespace auscora::audio
