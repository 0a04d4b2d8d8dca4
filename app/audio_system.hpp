// The thin PortAudio layer of the shell: start-up of the audio library and the enumeration that
// feeds the device list.
#pragma once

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

}  // namespace auscora::app
