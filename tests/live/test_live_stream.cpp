// The live stream through the real PortAudio -> ALSA path on simulated devices: what the chart
// shows after a little over five seconds of the stethoscope signal, devices that offer another
// rate than 8000 Hz, an input that stalls, how failures to open are reported, an open that hangs
// on a frozen sound server, and that a second start while the stream is open does nothing.
#include <gtest/gtest.h>
#include <portaudio.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "audio/audio_system.hpp"
#include "audio/resampler.hpp"
#include "live/chart.hpp"
#include "live/live_stream.hpp"
#include "live/sample_window.hpp"
#include "support/event_loop.hpp"
#include "support/sim_audio.hpp"
#include "support/sim_audio_environment.hpp"

namespace live = auscora::live;
namespace sim = auscora::test;
using auscora::test::run_events_for;
using auscora::test::run_events_until;

namespace {

constexpr std::size_t n = live::window_samples;
constexpr std::size_t block_frames = 256;  // jackd's period

// One jackd and one set of signal files for the whole run.
[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new sim::sim_audio_environment);

// Opens PortAudio on one ALSA configuration for one test; the stream and PortAudio are closed
// again at the end, in that order (jackd stays up for the next test).
class LiveStreamTest : public ::testing::Test {
protected:
    void open_portaudio(const char* alsa_config) {
        ASSERT_NO_THROW(sim::use_audio_config(alsa_config)) << alsa_config;
        live::clear_window_locked(live::live_buffer);
        live::take_redraw_request(live::redraw_pending);
    }
    void TearDown() override {
        live::stop_live_waveform();
        sim::end_audio();
    }

    // Starts the live stream on `device` and runs the event loop until its open has ended, open
    // or failed; returns what was printed meanwhile.
    static std::string start_stream(int device) {
        testing::internal::CaptureStdout();
        live::start_live_waveform(device);
        const bool ended = run_events_until([] { return !live::live_stream_opening(); }, 10000);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ended) << "the open did not end";
        return printed;
    }

    std::unique_ptr<QGroupBox> section;
    live::live_chart* plot = nullptr;

    void show_chart() {
        section = std::make_unique<QGroupBox>("Live Waveform (Buffered)");
        section->resize(700, 560);
        plot = new live::live_chart(section.get());
        section->show();
    }
};

// The number of samples of `signal` after which the window is `shown` (the window after n
// samples is zeros followed by the first n samples, or the n - window_samples ... n - 1 ones),
// trying whole blocks only; -1 when no whole number of blocks gives it.
long samples_behind(const std::vector<double>& shown, const std::vector<float>& signal) {
    if (shown.size() != n) return -1;
    for (std::size_t pushed = 0; pushed <= signal.size(); pushed += block_frames) {
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i) {
            const double expected = i + pushed >= n ? double(signal[i + pushed - n]) : 0.0;
            same = shown[i] == expected;
        }
        if (same) return long(pushed);
    }
    return -1;
}

TEST_F(LiveStreamTest, AfterFiveSecondsTheChartShowsTheSignalsLatestWindow) {
    open_portaudio("sim");
    show_chart();
    const int device = sim::find_input_device("Sim Stethoscope");
    ASSERT_GE(device, 0) << "Sim Stethoscope not listed";
    const std::vector<float> signal = sim::standard_signal("stethoscope");

    const std::string printed = start_stream(device);
    ASSERT_NE(live::stream, nullptr) << "printed: " << printed;
    EXPECT_EQ(printed, "");

    // While the stream runs, every look at the chart finds a whole window of the signal.
    std::vector<long> seen;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout,
                     [&] { seen.push_back(samples_behind(plot->values(), signal)); });
    look.start(250);
    // Until the chart has shown a window without any of the initial zeros.
    EXPECT_TRUE(run_events_until([&] { return !seen.empty() && seen.back() >= long(n); }, 15000))
        << "the chart never showed five whole seconds of the signal";
    look.stop();
    const std::vector<double> shown = plot->values();
    live::stop_live_waveform();

    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_GE(seen[i], 0) << "look " << i << " of " << seen.size()
                              << ": the chart showed no whole window of the signal";
        if (i > 0) {
            EXPECT_GE(seen[i], seen[i - 1]) << "look " << i << " went back in time";
        }
    }
    const long pushed = samples_behind(shown, signal);
    EXPECT_GE(pushed, long(n)) << "samples behind the last window shown (-1: none matched)";
    EXPECT_LE(pushed, long(signal.size()));
    EXPECT_GT(plot->redraw_count(), 1u);
}

TEST_F(LiveStreamTest, ASecondStartWhileTheStreamIsOpenDoesNothing) {
    open_portaudio("sim");
    const int stethoscope = sim::find_input_device("Sim Stethoscope");
    const int microphone = sim::find_input_device("Sim Microphone");
    ASSERT_GE(stethoscope, 0);
    ASSERT_GE(microphone, 0);
    // A second start while the first is still opening does nothing either.
    live::start_live_waveform(stethoscope);
    EXPECT_EQ(start_stream(microphone), "");
    PaStream* const first = live::stream;
    ASSERT_NE(first, nullptr);

    for (int device : {stethoscope, microphone, 99}) {
        EXPECT_EQ(start_stream(device), "") << "second start on " << device;
        EXPECT_EQ(live::stream, first) << "second start on " << device;
        EXPECT_EQ(Pa_IsStreamActive(live::stream), 1) << "second start on " << device;
    }
}

TEST_F(LiveStreamTest, AFailedStartPrintsOneLineAndLeavesTheChartFlat) {
    open_portaudio("unopenable");
    show_chart();
    struct failure_case {
        const char* what;
        int device;
        std::string line_start;
    };
    const failure_case cases[] = {
        {"listed but unopenable device", sim::find_input_device("Sim Unplugged"),
         "Live stream error: Unanticipated host error"},
        {"index past the last device", Pa_GetDeviceCount(), "Live stream error: Invalid device"},
        {"negative index", -1, "Live stream error: Invalid device"},
    };
    ASSERT_GE(cases[0].device, 0) << "Sim Unplugged not listed";

    for (const failure_case& c : cases) {
        const std::uint64_t redraws_before = plot->redraw_count();
        const std::string printed = start_stream(c.device);
        run_events_for(200);

        EXPECT_EQ(printed.rfind(c.line_start, 0), 0u) << c.what << ": printed \"" << printed << '"';
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1)
            << c.what << ": printed \"" << printed << '"';
        EXPECT_TRUE(printed.ends_with('\n')) << c.what << ": printed \"" << printed << '"';
        EXPECT_EQ(live::stream, nullptr) << c.what;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.what;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            EXPECT_FALSE(top->isVisible() && qobject_cast<QDialog*>(top) != nullptr)
                << c.what << ": a dialog is showing: " << top->windowTitle().toStdString();
        }
        const std::vector<double> shown = plot->values();
        EXPECT_EQ(std::count(shown.begin(), shown.end(), 0.0), long(n)) << c.what << ": flat";
        EXPECT_EQ(plot->redraw_count(), redraws_before) << c.what << ": redraws";
    }
}

// Where the window's newest samples lie in `expected` (the signal converted in one go): the
// position after the last one, or 0 when the window is no contiguous run of it (zeros before).
std::size_t window_end_in(const std::vector<double>& shown, const std::vector<float>& expected) {
    for (std::size_t end = 1; end <= expected.size(); ++end) {
        bool same = true;
        for (std::size_t back = 1; back <= n && same; ++back) {
            const double want = end >= back ? double(expected[end - back]) : 0.0;
            same = std::abs(shown[n - back] - want) <= 1e-6;
        }
        if (same) return end;
    }
    return 0;
}

// Devices that offer 48000 or 44100 Hz only: the chart shows the signal converted to 8000 Hz,
// block after block, nothing lost or doubled.
TEST_F(LiveStreamTest, ADeviceAtAnotherRateIsConvertedForTheChart) {
    for (const int rate : {48000, 44100}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        sim::start_jack_clock(rate);
        const std::vector<float> signal = sim::test_signal(std::size_t(rate) * 20, 7);
        sim::write_f32(sim::sim_data_dir() / "interface.f32", signal);
        open_portaudio("rate");
        const int device = sim::find_input_device("Sim Interface");
        ASSERT_GE(device, 0);

        EXPECT_EQ(start_stream(device), "");
        ASSERT_NE(live::stream, nullptr);
        // Redraw requests keep coming, in short steps (the chart's "NO INPUT" waits for a second).
        int requests = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout,
                         [&] { requests += live::take_redraw_request(live::redraw_pending); });
        poll.start(100);
        run_events_for(6500);
        poll.stop();
        EXPECT_GE(requests, 40) << "redraw requests in 6.5 s, polled every 100 ms";

        std::vector<double> shown(n);
        live::copy_window_locked(live::live_buffer, std::span<double, n>(shown));
        live::stop_live_waveform();
        const std::vector<float> expected =
            auscora::audio::resample_signal(signal, rate, 8000, std::size_t(8000) * 20);
        const std::size_t end = window_end_in(shown, expected);
        EXPECT_GE(end, 8000u * 5) << "the window is no run of the converted signal (0) or short";
        sim::end_audio();
    }
    sim::start_jack_clock(8000);
}

// The input stops delivering (a frozen sound server): redraw requests stop, and come again once
// it runs; stopping the stream meanwhile does not wait for it.
TEST_F(LiveStreamTest, AStalledInputStopsTheRedrawsUntilItDeliversAgain) {
    open_portaudio("sim");
    start_stream(sim::find_input_device("Sim Stethoscope"));
    ASSERT_NE(live::stream, nullptr);
    auto requested_within = [](int ms) {
        live::take_redraw_request(live::redraw_pending);
        return run_events_until([] { return live::take_redraw_request(live::redraw_pending); }, ms);
    };
    ASSERT_TRUE(requested_within(1000)) << "no redraw request from a running input";

    sim::pause_jack_clock();
    run_events_for(300);  // a block under way may still arrive
    EXPECT_FALSE(requested_within(1500)) << "redraw requests from a stalled input";
    sim::resume_jack_clock();
    EXPECT_TRUE(requested_within(1000)) << "no redraw request once the input ran again";

    sim::pause_jack_clock();
    run_events_for(1500);
    const auto before = std::chrono::steady_clock::now();
    live::stop_live_waveform();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500))
        << "stopping waited for a stalled input";
    EXPECT_EQ(live::stream, nullptr);
    sim::resume_jack_clock();
    EXPECT_TRUE(auscora::audio::wait_for_background_audio(std::chrono::seconds(10)))
        << "the close did not end once the input ran again";
}

// An open on a frozen sound server blocks until the server runs again. The GUI thread does not
// wait for it: after the open's time limit the error line comes, once, and the chart stays flat;
// the stream that opens once the server runs again is closed at once. A stop while the open is
// under way returns at once, prints nothing, and the late stream is closed too.
TEST_F(LiveStreamTest, AnOpenThatHangsLeavesTheChartFlatAndItsLateStreamIsClosed) {
    open_portaudio("sim");
    show_chart();
    const int device = sim::find_input_device("Sim Stethoscope");
    for (const bool stop_while_opening : {false, true}) {
        SCOPED_TRACE(stop_while_opening ? "stopped while opening" : "left to its time limit");
        const std::uint64_t redraws_before = plot->redraw_count();
        sim::pause_jack_clock();
        testing::internal::CaptureStdout();
        const auto started = std::chrono::steady_clock::now();
        live::start_live_waveform(device);
        // A liveness check: the GUI thread is back long before the open could end.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        if (stop_while_opening) {
            run_events_for(300);
            EXPECT_TRUE(live::live_stream_opening());
            const auto stopping = std::chrono::steady_clock::now();
            live::stop_live_waveform();
            EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(1));
            EXPECT_FALSE(live::live_stream_opening());
        } else {
            EXPECT_TRUE(run_events_until([] { return !live::live_stream_opening(); }, 10000));
        }
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, stop_while_opening
                               ? ""
                               : "Live stream error: The input device did not respond within 5 "
                                 "seconds.\n");
        EXPECT_EQ(live::stream, nullptr);

        sim::resume_jack_clock();
        EXPECT_TRUE(auscora::audio::wait_for_background_audio(std::chrono::seconds(10)))
            << "the late open or its close did not end";
        run_events_for(300);
        EXPECT_EQ(live::stream, nullptr) << "the late stream became the live stream";
        const std::vector<double> shown = plot->values();
        EXPECT_EQ(std::count(shown.begin(), shown.end(), 0.0), long(n)) << "flat";
        EXPECT_EQ(plot->redraw_count(), redraws_before) << "redraws";
    }
    // Once the server runs again, the live stream opens as usual.
    EXPECT_EQ(start_stream(device), "");
    EXPECT_NE(live::stream, nullptr);
}

}  // namespace
