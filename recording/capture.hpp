// A blocking capture of a fixed number of mono float frames from one PortAudio device.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace auscora::recording {

// Captures `frames` frames of channel 0 at `sample_rate` from device `device_index`. Throws
// std::runtime_error with PortAudio's message when the device cannot be opened or read, and when
// input was lost during the capture (an overflow), since a recording with a gap is not a recording.
std::vector<float> capture(int device_index, std::size_t frames, double sample_rate);

}  // namespace auscora::recording
