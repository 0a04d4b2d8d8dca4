// The device lists: the input devices the recorder offers, its preselected entry and the
// resolution of a chosen name back to a PortAudio device index; the output devices the review
// program plays through; the format an input is opened with. Pure functions over what PortAudio
// reports, so every rule here is testable without audio hardware.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace auscora::audio {

// One device as PortAudio enumerates it.
struct device_info {
    std::string name;
    int max_input_channels = 0;
    int index = 0;  // PortAudio device index
    int max_output_channels = 0;
};

// One entry of the device list: a device that can record.
struct input_device {
    std::string name;
    int index = 0;
};

inline constexpr int no_device = -1;  // PortAudio's paNoDevice

// Every device with at least one input channel, in enumeration order, repeated names included.
std::vector<input_device> input_devices(std::span<const device_info> all);

// Position in `devices` of the entry to preselect: the default input when it is listed, otherwise
// the first entry. `devices` must not be empty.
std::size_t preselected(std::span<const input_device> devices, int default_input);

// PortAudio index of the first entry named `name`; throws std::runtime_error when none is.
int resolve_device(std::span<const input_device> devices, std::string_view name);

// One entry of an output device list: a device that can play.
struct output_device {
    std::string name;
    int index = 0;
};

struct output_device_list {
    std::vector<output_device> devices;  // in enumeration order
    int default_position = -1;           // of the default output in `devices`; -1: not listed
};

// Every device with at least one output channel, in enumeration order, and where the default
// output (a PortAudio index, no_device for none) stands among them.
output_device_list output_devices(std::span<const device_info> all, int default_output);

// How an input stream is opened: the channel count and rate asked of the device. Channel 0 is the
// signal; a rate other than the wanted one is converted after the device.
struct input_format {
    int channels = 1;
    double sample_rate = 0;
    bool resampled = false;  // sample_rate differs from the rate the program works at
};

// The format to open a device with, given which formats it accepts: the smallest channel count
// it accepts (up to 32), at `wanted_rate` when it offers that (then nothing is converted),
// otherwise at its `default_rate`. When it accepts none of these, 1 channel at `wanted_rate`, so
// that the open itself reports why the device refuses.
input_format choose_input_format(int max_channels, double default_rate, double wanted_rate,
                                 const std::function<bool(int channels, double rate)>& accepts);

}  // namespace auscora::audio
