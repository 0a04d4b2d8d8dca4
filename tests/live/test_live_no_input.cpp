// The chart's "NO INPUT" against the real live stream on the simulated devices: it shows while
// the open stream delivers nothing for more than a second (its sound server frozen) and goes when
// blocks arrive again; silence from a working device is no "no input" and repaints nothing.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QGroupBox>
#include <QTimer>
#include <chrono>
#include <memory>

#include "audio/audio_system.hpp"
#include "live/chart.hpp"
#include "live/live_stream.hpp"
#include "live/sample_window.hpp"
#include "support/event_loop.hpp"
#include "support/sim_audio.hpp"
#include "support/sim_audio_environment.hpp"

namespace live = auscora::live;
namespace sim = auscora::test;
using auscora::test::run_events_until;
using clock_type = std::chrono::steady_clock;

namespace {

// One jackd, one set of signal files and PortAudio on the "sim" devices for the whole run.
[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new sim::sim_audio_environment("sim"));

// The chart in its section, as in the program, and the live stream on one simulated device.
class LiveNoInput : public ::testing::Test {
protected:
    void SetUp() override {
        live::clear_window_locked(live::live_buffer);
        live::take_redraw_request(live::redraw_pending);
        section = std::make_unique<QGroupBox>("Live Waveform (Buffered)");
        section->resize(700, 560);
        plot = new live::live_chart(section.get());
        section->show();
    }
    void TearDown() override {
        sim::resume_jack_clock();
        live::stop_live_waveform();
        EXPECT_TRUE(auscora::audio::wait_for_background_audio(std::chrono::seconds(10)));
    }

    void start_stream(const char* device) {
        live::start_live_waveform(sim::find_input_device(device));
        ASSERT_TRUE(run_events_until([] { return !live::live_stream_opening(); }, 10000));
        ASSERT_NE(live::stream, nullptr) << device;
        ASSERT_TRUE(run_events_until([&] { return plot->redraw_count() >= 3; }, 5000))
            << "no blocks from " << device;
    }

    // Runs the event loop for `ms` and says whether "NO INPUT" showed at any poll meanwhile.
    bool no_input_within(int ms) {
        bool shown = false;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] { shown |= plot->no_input_shown(); });
        look.start(live::redraw_poll_interval_ms / 2);
        const auto end = clock_type::now() + std::chrono::milliseconds(ms);
        run_events_until([&] { return clock_type::now() >= end; }, ms + 5000);
        return shown || plot->no_input_shown();
    }

    std::unique_ptr<QGroupBox> section;
    live::live_chart* plot = nullptr;
};

TEST_F(LiveNoInput, ShowsAfterASecondWithoutBlocksAndGoesWhenTheyReturn) {
    EXPECT_FALSE(no_input_within(1300)) << "before the stream was opened";
    start_stream("Sim Stethoscope");
    EXPECT_FALSE(no_input_within(1500)) << "while blocks arrive";

    sim::pause_jack_clock();
    const auto stopped = clock_type::now();
    ASSERT_TRUE(run_events_until([&] { return plot->no_input_shown(); }, 5000))
        << "no NO INPUT within 5 s of the input stopping";
    const auto after = std::chrono::duration<double>(clock_type::now() - stopped).count();
    // The last block may have come up to one period (32 ms) before the stop.
    EXPECT_GE(after, 0.95) << "NO INPUT before a second without blocks";
    EXPECT_LE(after, 3.0) << "NO INPUT came late";

    sim::resume_jack_clock();
    EXPECT_TRUE(run_events_until([&] { return !plot->no_input_shown(); }, 5000))
        << "NO INPUT still shown 5 s after the input ran again";
}

TEST_F(LiveNoInput, SilenceFromAWorkingDeviceIsNoNoInputAndRepaintsNothing) {
    start_stream("Sim Silence");
    const std::uint64_t redraws = plot->redraw_count();
    const std::uint64_t repaints = plot->repaint_count();
    EXPECT_FALSE(no_input_within(1600)) << "silence taken for no input";
    EXPECT_GE(plot->redraw_count(), redraws + 25) << "redraws in 1.6 s of silence";
    EXPECT_EQ(plot->repaint_count(), repaints) << "repaints of an unchanged picture";
    EXPECT_EQ(plot->level_readout(), "peak \u2212\u221e dBFS");
}

}  // namespace
