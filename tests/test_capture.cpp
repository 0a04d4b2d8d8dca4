// Captures and device lists through the real PortAudio, from simulated ALSA devices that deliver
// known samples.
#include <gtest/gtest.h>

#include <chrono>

#include "app/audio_system.hpp"
#include "app/devices.hpp"
#include "recording/capture.hpp"
#include "support/sim_audio.hpp"

namespace auscora {
namespace {

using app::input_device;

std::vector<std::string> names(const std::vector<input_device>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.name);
    return out;
}

class Capture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::start_jack_clock();
        test::write_standard_signals();
    }
    static void TearDownTestSuite() { test::stop_jack_clock(); }
};

void expect_same_samples(const std::vector<float>& got, const std::vector<float>& signal) {
    ASSERT_LE(got.size(), signal.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != signal[i]) {
            FAIL() << "first difference at sample " << i << ": " << got[i] << " vs " << signal[i];
        }
    }
}

TEST_F(Capture, UnpacedCaptureHoldsTheDeviceSamplesFromTheFirst) {
    test::use_audio_config("null");
    const auto devices = app::input_devices(app::enumerate_devices());
    ASSERT_EQ(names(devices),
              (std::vector<std::string>{"Sim Stethoscope", "Sim Microphone", "Sim Silence"}));
    for (const char* device : {"stethoscope", "microphone"}) {
        SCOPED_TRACE(device);
        const int index = app::resolve_device(
            devices, device == std::string("stethoscope") ? "Sim Stethoscope" : "Sim Microphone");
        const auto audio = recording::capture(index, 160000, 8000);
        ASSERT_EQ(audio.size(), 160000u);
        expect_same_samples(audio, test::standard_signal(device));
    }
}

TEST_F(Capture, TenSecondsAtRealPace) {
    test::use_audio_config("sim");
    const auto devices = app::input_devices(app::enumerate_devices());
    const int index = app::resolve_device(devices, "Sim Stethoscope");
    const auto start = std::chrono::steady_clock::now();
    const auto audio = recording::capture(index, 80000, 8000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(seconds, 9.5);
    ASSERT_EQ(audio.size(), 80000u);
    expect_same_samples(audio, test::standard_signal("stethoscope"));
}

TEST_F(Capture, UnopenableDeviceGivesPortAudiosMessage) {
    test::use_audio_config("unopenable");
    const auto devices = app::input_devices(app::enumerate_devices());
    ASSERT_EQ(names(devices), (std::vector<std::string>{"Sim Unplugged", "Sim Stethoscope"}));
    try {
        recording::capture(devices[0].index, 8000, 8000);
        FAIL() << "the capture should fail";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Unanticipated host error", 0), 0u) << e.what();
    }
}

TEST_F(Capture, DeviceListsAndPreselection) {
    struct row {
        const char* config;
        std::vector<std::string> listed;
        std::string preselected;
    };
    const row rows[] = {
        {"sim", {"Sim Stethoscope", "Sim Microphone", "Sim Silence"}, "Sim Stethoscope"},
        {"output-first", {"Sim Stethoscope", "Sim Microphone"}, "Sim Stethoscope"},
        {"default-last", {"Sim Stethoscope", "Sim Microphone", "default"}, "default"},
        {"output-only", {}, ""},
        {"none", {}, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.config);
        test::use_audio_config(r.config);
        const auto all = app::enumerate_devices();
        const auto devices = app::input_devices(all);
        EXPECT_EQ(names(devices), r.listed);
        if (devices.empty()) continue;
        const auto chosen = devices[app::preselected(devices, app::default_input_device())];
        EXPECT_EQ(chosen.name, r.preselected);
        // The index opened for the choice is the device that bears the name, wherever it stands.
        EXPECT_EQ(all.at(static_cast<std::size_t>(chosen.index)).name, r.preselected);
    }
}

}  // namespace
}  // namespace auscora
