/*
 * Turns PortAudio's device enumeration into the window's input and output lists, maps between list
 * positions, names and PortAudio indices, and picks an input format by probing channel counts and
 * rates through a caller's test.
 */
#include "audio/devices.hpp"

#include <algorithm>
#include <stdexcept>

namespace auscora::audio {

std::vector<input_device> input_devices(std::span<const device_info> all) {
    std::vector<input_device> devices;
    for (const device_info& d : all) {
        if (d.max_input_channels > 0) devices.push_back({d.name, d.index});
    }
    return devices;
}

// Falls back to position 0, the first device, when the default input is absent from the list or is
// no_device.
std::size_t preselected(std::span<const input_device> devices, int default_input) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].index == default_input) return i;
    }
    return 0;
}

// Names must match exactly; when two devices share a name, the first listed wins.
int resolve_device(std::span<const input_device> devices, std::string_view name) {
    for (const input_device& d : devices) {
        if (d.name == name) return d.index;
    }
    throw std::runtime_error("No input device named \"" + std::string(name) + "\".");
}

output_device_list output_devices(std::span<const device_info> all, int default_output) {
    output_device_list list;
    for (const device_info& d : all) {
        if (d.max_output_channels < 1) continue;
        // When the default output is missing or has no output channels, default_position keeps
        // whatever output_device_list starts it at.
        if (d.index == default_output)
            list.default_position = static_cast<int>(list.devices.size());
        list.devices.push_back({d.name, d.index});
    }
    return list;
}

input_format choose_input_format(int max_channels, double default_rate, double wanted_rate,
                                 const std::function<bool(int channels, double rate)>& accepts) {
    // Each question may open the device; a device that wants more than 32 channels is not a
    // stethoscope input.
    const int most = std::min(max_channels, 32);
    // Fewest channels first, the wanted rate before the default rate: with 2 channels, default
    // 44100 and wanted 4000, it tries (1, 4000), (1, 44100), (2, 4000), (2, 44100).
    for (int channels = 1; channels <= most; ++channels) {
        if (accepts(channels, wanted_rate)) return {channels, wanted_rate, false};
        if (default_rate > 0 && default_rate != wanted_rate && accepts(channels, default_rate)) {
            return {channels, default_rate, true};
        }
    }
    // Nothing accepted: mono at the wanted rate, flagged like a wanted-rate match.
    return {1, wanted_rate, false};
}

}  // namespace auscora::audio
