// A blocking capture of a fixed number of mono float frames from one PortAudio device.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace auscora::recording {

// Opening and closing streams from several threads at once is not something PortAudio promises
// to survive; every open and close in the program holds this lock.
std::mutex& audio_open_lock();

// PortAudio's message for an error code, with the host's own text when it has one.
std::string audio_error_text(int pa_error);

// Captures `frames` frames of channel 0 at `sample_rate` from device `device_index`. Throws
// std::runtime_error with PortAudio's message when the device cannot be opened or read, and when
// input was lost during the capture (an overflow), since a recording with a gap is not a recording.
std::vector<float> capture(int device_index, std::size_t frames, double sample_rate);

}  // namespace auscora::recording
