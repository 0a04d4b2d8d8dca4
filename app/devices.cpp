#include "app/devices.hpp"

#include <stdexcept>

namespace auscora::app {

std::vector<input_device> input_devices(std::span<const device_info> all) {
    std::vector<input_device> devices;
    for (const device_info& d : all) {
        if (d.max_input_channels > 0) devices.push_back({d.name, d.index});
    }
    return devices;
}

std::size_t preselected(std::span<const input_device> devices, int default_input) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].index == default_input) return i;
    }
    return 0;
}

int resolve_device(std::span<const input_device> devices, std::string_view name) {
    for (const input_device& d : devices) {
        if (d.name == name) return d.index;
    }
    throw std::runtime_error("No input device named \"" + std::string(name) + "\".");
}

}  // namespace auscora::app
