// The device lists: the inputs, the preselected entry and the resolution of a chosen name; the
// outputs and the default among them.
#include <gtest/gtest.h>

#include <stdexcept>

#include "audio/devices.hpp"

namespace auscora::audio {
namespace {

// Collects the names in list order, so a comparison also checks order and repeats.
std::vector<std::string> names(const std::vector<input_device>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.name);
    return out;
}

TEST(DeviceList, KeepsInputDevicesInEnumerationOrderWithRepeats) {
    const std::vector<device_info> all = {
        {"Speaker", 0, 0}, {"Stethoscope", 1, 1}, {"Webcam", 2, 2},
        {"HDMI", 0, 3},    {"Stethoscope", 1, 4}, {"default", 32, 5},
    };
    // Each entry is name, input channels, index: "Speaker" and "HDMI" have no input channels and
    // are dropped, while "default" with 32 is kept.
    const auto devices = input_devices(all);
    EXPECT_EQ(names(devices),
              (std::vector<std::string>{"Stethoscope", "Webcam", "Stethoscope", "default"}));
    // The second "Stethoscope" keeps its own index 4, not the first one's 1, so entries with the
    // same name stay separate.
    EXPECT_EQ(devices[2].index, 4);
    EXPECT_TRUE(input_devices(std::vector<device_info>{{"Speaker", 0, 0}}).empty());
    EXPECT_TRUE(input_devices({}).empty());
}

TEST(DeviceList, Preselection) {
    // Output-only devices come first in the enumeration, so list positions and PortAudio indices
    // differ: the rule must go by index.
    const std::vector<input_device> devices = {{"Mic", 2}, {"Stethoscope", 3}, {"default", 7}};
    struct row {
        const char* what;
        int default_input;
        std::size_t expected;
    };
    // Index 3 is "Stethoscope" at position 1 and index 7 is "default" at position 2; every index
    // not in the list, including no_device, falls back to position 0.
    const row rows[] = {
        {"default listed, not first", 3, 1}, {"default listed last", 7, 2},
        {"no default input", no_device, 0},  {"default not an input entry", 0, 0},
        {"default index unknown", 99, 0},
    };
    for (const row& r : rows) {
        EXPECT_EQ(preselected(devices, r.default_input), r.expected) << r.what;
    }
}

TEST(DeviceList, ResolutionTakesTheFirstEntryOfAName) {
    const std::vector<input_device> devices = {{"Mic", 2}, {"Stethoscope", 5}, {"Stethoscope", 9}};
    // For a repeated name the first entry wins, so "Stethoscope" gives 5, not 9; an unknown or
    // empty name throws instead of returning an index.
    EXPECT_EQ(resolve_device(devices, "Mic"), 2);
    EXPECT_EQ(resolve_device(devices, "Stethoscope"), 5);
    EXPECT_THROW(resolve_device(devices, "Unplugged"), std::runtime_error);
    EXPECT_THROW(resolve_device(devices, ""), std::runtime_error);
}

TEST(OutputDeviceList, KeepsDevicesThatPlayAndFindsTheDefaultAmongThem) {
    // name, input channels, index, output channels
    const std::vector<device_info> all = {
        {"Stethoscope", 1, 0, 0}, {"Speakers", 0, 1, 2}, {"Headset", 1, 2, 1}, {"HDMI", 0, 3, 8}};
    struct row {
        const char* what;
        int default_output;
        int expected_position;
    };
    const row rows[] = {
        {"default listed", 2, 1},
        {"default is an input only", 0, -1},
        {"no default output", no_device, -1},
    };
    for (const row& r : rows) {
        // Only entries with output channels are kept, whatever their inputs: "Headset" has both
        // and stays. Its index 2 sits at position 1; index 0 has no outputs, so it gives -1, as
        // no_device does.
        const output_device_list list = output_devices(all, r.default_output);
        ASSERT_EQ(list.devices.size(), 3u) << r.what;
        EXPECT_EQ(list.devices[0].name, "Speakers") << r.what;
        EXPECT_EQ(list.devices[1].index, 2) << r.what;
        EXPECT_EQ(list.devices[2].name, "HDMI") << r.what;
        EXPECT_EQ(list.default_position, r.expected_position) << r.what;
    }
    EXPECT_TRUE(output_devices({}, no_device).devices.empty());
}

}  // namespace
}  // namespace auscora::audio
