// The real window, offscreen, with inputs that misbehave as hardware does: devices that offer
// 48000 or 44100 Hz only, an input that stops delivering in the middle of a recording, and input
// lost while the sound server runs on. Real PortAudio on simulated devices (tests/alsa/).
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>

#include "app/main_window.hpp"
#include "app/program.hpp"
#include "audio/audio_system.hpp"
#include "audio/resampler.hpp"
#include "live/chart.hpp"
#include "live/live_stream.hpp"
#include "recording/capture.hpp"
#include "recording/recording_job.hpp"
#include "review/dialogs.hpp"
#include "support/event_loop.hpp"
#include "support/read_back.hpp"
#include "support/sim_audio.hpp"

namespace auscora {
namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;
using test::seen_box;
using test::wav_samples;

double amplitude_at(const std::vector<double>& x, std::size_t first, std::size_t n,
                    double frequency) {
    std::complex<double> sum;
    for (std::size_t i = 0; i < n; ++i) {
        sum += x[first + i] * std::polar(1.0, -2 * std::numbers::pi * frequency * double(i) / 8000);
    }
    return 2 * std::abs(sum) / double(n);
}

class WindowFaults : public ::testing::Test {
protected:
    // Each test starts the server at the rate it needs.
    static void TearDownTestSuite() { test::stop_jack_clock(); }
    void SetUp() override { folder = test::make_temp_dir("faults"); }
    void TearDown() override {
        test::resume_jack_clock();
        EXPECT_TRUE(test::run_events_until([] { return recording::active_jobs() == 0; }, 20000))
            << "a recording job did not end";
        live::stop_live_waveform();
        ui.reset();
        test::end_audio();
        fs::remove_all(folder);
    }
    // The window on the devices of `config`, its chart and the live stream on `live_device`.
    void open_window(const char* config, const char* live_device) {
        test::use_audio_config(config);
        ui = app::build_main_window(audio::input_devices(audio::enumerate_devices()),
                                    audio::default_input_device());
        ui->window->show();
        chart = new live::live_chart(ui->live_section);
        app::follow_recordings(*ui, chart);
        live::start_live_waveform(audio::resolve_device(ui->devices, live_device));
        ASSERT_TRUE(test::run_events_until([] { return !live::live_stream_opening(); }, 10000));
        ASSERT_NE(live::stream, nullptr);
        ui->name_var->setText("Faults");
        ui->folder_path = QString::fromStdString(folder.string());
    }
    // Presses "Start Recording"; returns once the "Recording" dialog has been answered.
    void start_recording() {
        answerer.seen.clear();
        QTest::mouseClick(ui->start_button, Qt::LeftButton);
        ASSERT_TRUE(test::run_events_until([&] { return !answerer.seen.empty(); }, 5000));
        ASSERT_EQ(answerer.seen[0].title, "Recording");
    }
    // Waits for the job's last dialog.
    const seen_box& outcome(int timeout_ms) {
        EXPECT_TRUE(test::run_events_until(
            [&] { return answerer.seen.size() >= 2 && recording::active_jobs() == 0; }, timeout_ms))
            << "the job did not end";
        static const seen_box none{"(none)", "", {}};
        return answerer.seen.size() >= 2 ? answerer.seen[1] : none;
    }
    fs::path saved_raw(const seen_box& saved) const {
        return folder / saved.text.split('\n').value(1).toStdString();
    }
    std::size_t files_in_folder() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    fs::path folder;
    std::unique_ptr<app::main_window> ui;
    live::live_chart* chart = nullptr;
    test::box_answerer answerer;  // every box answered as its OK button would
};

// Saves a picture of a dialog when AUSCORA_TEST_SHOTS names a folder (for the documentation).
void save_shot(QWidget* widget, const char* name) {
    if (const char* dir = std::getenv("AUSCORA_TEST_SHOTS")) {
        widget->grab().save(QString::fromUtf8(dir) + "/" + name);
    }
}

// A device that offers 48000 or 44100 Hz only records and shows its input like any other: the
// saved file is the device's signal converted to 8000 Hz from its first sample, and the chart
// shows the same signal.
TEST_F(WindowFaults, InputsThatOfferOneRateOnlyRecordAndShowLive) {
    for (const int rate : {48000, 44100}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        test::start_jack_clock(rate);
        // A 1 kHz tone under the noise and chirp of the usual aperiodic signal.
        std::vector<float> signal = test::test_signal(std::size_t(rate) * 15, 3);
        for (std::size_t i = 0; i < signal.size(); ++i) {
            signal[i] = 0.5f * signal[i] +
                        0.25f * float(std::sin(2 * std::numbers::pi * 1000 * double(i) / rate));
        }
        test::write_f32(test::sim_data_dir() / "interface.f32", signal);
        open_window("rate", "Sim Interface");
        ASSERT_EQ(ui->device_var->currentText(), "Sim Interface");

        start_recording();
#if defined(__SANITIZE_THREAD__)
        // Instrumented for races, the program runs many times slower, and the simulated input at
        // these rates then overflows in its first blocks about one run in four (never in the
        // other builds). The race checks are what this build is for: the recording is made again.
        for (int again = 0; again < 3 && outcome(25000).text.contains("overflowed"); ++again)
            start_recording();
#endif
        const seen_box& saved = outcome(25000);
        ASSERT_EQ(saved.title, "Saved") << saved.text.toStdString();
        const std::vector<float> raw = wav_samples(saved_raw(saved));
        ASSERT_EQ(raw.size(), 80000u);
        const std::vector<float> expected = audio::resample_signal(signal, rate, 8000, 80000);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            ASSERT_NEAR(raw[i], expected[i], 1e-6) << "sample " << i;
        }

        // The chart, open all along, shows the tone at its level.
        const std::vector<double> shown = chart->values();
        ASSERT_EQ(shown.size(), 40000u);
        const double level = 20 * std::log10(amplitude_at(shown, 0, 40000, 1000) / 0.25);
        EXPECT_LT(std::abs(level), 0.5) << "1 kHz on the chart: " << level << " dB";
        live::stop_live_waveform();
        ui.reset();
        test::end_audio();
    }
    test::start_jack_clock(8000);
}

// The input stops delivering three seconds into a recording: "Error" within three seconds, with
// nothing saved; the program stays usable, and once the input delivers again the next recording
// is whole.
TEST_F(WindowFaults, AStalledInputEndsTheRecordingAndTheNextOneWorks) {
    test::start_jack_clock(8000);
    test::write_standard_signals();
    open_window("sim", "Sim Stethoscope");
    answerer.look = [](QMessageBox* box) {
        if (box->icon() == QMessageBox::Critical) save_shot(box, "stalled-input-error.png");
    };
    start_recording();
    test::run_events_for(3000);
    test::pause_jack_clock();
    const clock::time_point stalled = clock::now();
    const seen_box& error = outcome(6000);
    EXPECT_EQ(error.title, "Error");
    EXPECT_EQ(error.text.toStdString(), recording::input_stopped_message);
    const double to_error = std::chrono::duration<double>(error.when - stalled).count();
    EXPECT_LE(to_error, 3.0);
    RecordProperty("seconds_from_stall_to_dialog", std::to_string(to_error));
    EXPECT_TRUE(test::run_events_until([&] { return chart->recording_badge().empty(); }, 1000))
        << "the badge still shows " << chart->recording_badge();
    EXPECT_EQ(files_in_folder(), 0u);

    test::resume_jack_clock();
    ASSERT_TRUE(audio::wait_for_background_audio(std::chrono::seconds(10)));
    const std::uint64_t redraws = chart->redraw_count();
    start_recording();
    const seen_box& saved = outcome(20000);
    ASSERT_EQ(saved.title, "Saved") << saved.text.toStdString();
    const std::vector<float> raw = wav_samples(saved_raw(saved));
    const std::vector<float> stethoscope = test::standard_signal("stethoscope");
    ASSERT_EQ(raw.size(), 80000u);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), stethoscope.begin()));
    EXPECT_GT(chart->redraw_count(), redraws + 10) << "the chart did not move again";
}

// PortAudio's own thread falls behind for a second while the sound server runs on: samples are
// lost, and the recording ends in "Error" instead of "Saved".
TEST_F(WindowFaults, InputLostDuringTheRecordingEndsItWithAnError) {
    test::start_jack_clock(8000);
    test::write_standard_signals();
    open_window("sim", "Sim Stethoscope");
    const std::vector<int> threads = test::process_threads();  // the live stream's among them
    start_recording();
    test::run_events_for(1500);
    ASSERT_TRUE(test::hold_up_audio_thread(threads, 1000)) << "no capture thread found";
    const seen_box& error = outcome(15000);
    EXPECT_EQ(error.title, "Error");
    EXPECT_EQ(error.text.toStdString(), recording::input_lost_message);
    EXPECT_EQ(files_in_folder(), 0u);
}

}  // namespace
}  // namespace auscora
