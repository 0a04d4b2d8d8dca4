// The thin PortAudio layer of the shell: start-up of the audio library and the enumeration that
// feeds the device list.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/devices.hpp"

namespace auscora::app {

// Pa_Initialize, with ALSA's own diagnostics silenced first (they are the audio layer's chatter,
// not the program's). Throws std::runtime_error with PortAudio's message on failure.
void start_audio();
void stop_audio();

// Every device PortAudio enumerates, and its default input device (no_device when there is none).
std::vector<device_info> enumerate_devices();
int default_input_device();

// Opening and closing streams from several threads at once is not something PortAudio promises
// to survive; every stream open and close in the program (the live stream, each capture) holds
// this lock. No holder ever waits on the GUI thread.
std::mutex& audio_open_lock();

// PortAudio's message for an error code, with the host's own text when it has one.
std::string audio_error_text(int pa_error);

}  // namespace auscora::app
