#include "app/audio_system.hpp"

#include <portaudio.h>

#include <stdexcept>

#ifdef __linux__
#include <alsa/asoundlib.h>
#endif

namespace auscora::app {

#ifdef __linux__
namespace {
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}
}  // namespace
#endif

void start_audio() {
#ifdef __linux__
    snd_lib_error_set_handler(ignore_alsa_error);
#endif
    if (PaError err = Pa_Initialize(); err != paNoError) {
        throw std::runtime_error(Pa_GetErrorText(err));
    }
}

void stop_audio() {
    Pa_Terminate();
}

std::vector<device_info> enumerate_devices() {
    std::vector<device_info> all;
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        if (const PaDeviceInfo* info = Pa_GetDeviceInfo(i)) {
            all.push_back({info->name ? info->name : "", info->maxInputChannels, i});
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

int default_input_device() {
    const PaDeviceIndex d = Pa_GetDefaultInputDevice();
    return d == paNoDevice ? no_device : d;
}

}  // namespace auscora::app
