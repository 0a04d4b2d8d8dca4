// Listening, through the real PortAudio to a real ALSA output device that keeps what it is given
// (tests/alsa/playback.conf: a `file` PCM over a `jack` PCM on the test's jackd): the samples
// played are the file's times the gain, at half speed the interpolated ones, the cursor reaches
// the end, a pause keeps its place, and a device that fails or stalls says so and leaves the
// window usable, also for a Play while it is still stalled.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QTest>

#include "audio/audio_system.hpp"
#include "review/dialogs.hpp"
#include "review/fixtures.hpp"
#include "review/playback_render.hpp"
#include "review/review_window.hpp"
#include "review/time_range.hpp"
#include "review/views.hpp"
#include "support/event_loop.hpp"
#include "support/sim_audio.hpp"

namespace auscora::review {
namespace {

namespace fs = std::filesystem;

// What the device was given, from the first sound on (PortAudio may start with silence).
std::vector<float> played_from_first_sound() {
    std::vector<float> all = test::read_f32(test::sim_data_dir() / "played.f32");
    const auto first = std::find_if(all.begin(), all.end(), [](float x) { return x != 0; });
    return {first, all.end()};
}

void expect_played(const std::vector<float>& want) {
    const std::vector<float> got = played_from_first_sound();
    ASSERT_GE(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "sample " << i;
    for (std::size_t i = want.size(); i < got.size(); ++i)
        ASSERT_EQ(got[i], 0.0f) << "sample " << i;
}

class ReviewPlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::start_jack_clock();
        test::use_audio_config("playback");
    }
    static void TearDownTestSuite() {
        test::stop_jack_clock();
        test::remove_sim_data_dir();
    }
    void SetUp() override {
        ui = build_review_window();
        ui->window->show();
        ASSERT_TRUE(
            test::run_events_until([&] { return ui->playback.output_device->isEnabled(); }, 10000));
        ASSERT_EQ(ui->playback.output_device->currentText(), "Sim Speaker") << "the default output";
    }
    void TearDown() override {
        ui.reset();
        fs::remove_all(folder);
    }
    // Opens a pair whose raw signal is `raw`.
    void open(const std::vector<float>& raw) {
        const test::fixture_pair pair =
            test::write_pair(folder, "Listen", "Heart", "20250314_09295" + std::to_string(opened++),
                             raw, true, test::steady_marks(static_cast<double>(raw.size()) / 8000));
        open_recording(*ui, pair.raw);
        ASSERT_TRUE(test::run_events_until([&] { return !is_loading(*ui); }, 10000));
        ASSERT_EQ(ui->recording->base, pair.base);
        ui->playback.play_signal->setCurrentText("Raw");
    }
    // Waits until the recording has played to its end and its stream is closed.
    void wait_for_end(int timeout_ms) {
        EXPECT_TRUE(test::run_events_until([&] { return !is_playing(ui->playback); }, timeout_ms));
        EXPECT_TRUE(test::run_events_until(
            [&] { return ui->playback.audio.audio_thread->activeThreadCount() == 0; }, 5000));
    }

    fs::path folder = test::make_temp_dir("review-playback");
    int opened = 0;
    std::unique_ptr<review_window> ui;
    test::box_answerer answerer;
};

TEST_F(ReviewPlayback, PlaysTheSamplesTimesTheGainAndTheCursorReachesTheEnd) {
    struct row {
        int gain_db;
        bool half_speed;
    };
    for (const row r : {row{6, false}, row{0, true}}) {
        SCOPED_TRACE(r.half_speed ? "half speed" : "normal speed");
        const std::vector<float> raw = test::noise(6000, 0.2f, 11);
        open(raw);
        ui->playback.gain->setValue(r.gain_db);
        ui->playback.half_speed->setChecked(r.half_speed);
        QTest::keyClick(ui->window.get(), Qt::Key_Space);
        EXPECT_TRUE(is_playing(ui->playback));
        EXPECT_EQ(ui->playback.play_button->text(), "Pause");
        wait_for_end(r.half_speed ? 10000 : 6000);
        for (waveform_view* view : ui->waveform_views) EXPECT_DOUBLE_EQ(view->cursor->time(), 0.75);
        EXPECT_DOUBLE_EQ(ui->spectrogram_plot->cursor->time(), 0.75);
        EXPECT_EQ(ui->playback.position_label->text(), "0:00.75 / 0:00.75");
        EXPECT_EQ(ui->playback.play_button->text(), "Play");

        const float g = gain_from_db(r.gain_db);
        std::vector<float> want;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            want.push_back(raw[i] * g);
            if (!r.half_speed) continue;
            const float between = i + 1 < raw.size()
                                      ? static_cast<float>(raw[i] + (raw[i + 1] - raw[i]) * 0.5)
                                      : raw[i];
            want.push_back(between * g);
        }
        expect_played(want);
    }
    EXPECT_TRUE(answerer.seen.empty());
}

TEST_F(ReviewPlayback, APauseKeepsItsPlace) {
    const std::vector<float> raw = test::noise(16000, 0.2f, 12);
    open(raw);
    toggle_play(ui->playback);
    ASSERT_TRUE(
        test::run_events_until([&] { return ui->waveform_views[0]->cursor->time() > 0.4; }, 5000));
    toggle_play(ui->playback);
    EXPECT_FALSE(is_playing(ui->playback));
    const double paused_at = ui->playback.play_from_s;
    EXPECT_GT(paused_at, 0.4);
    EXPECT_LT(paused_at, 1.9);
    EXPECT_DOUBLE_EQ(ui->waveform_views[0]->cursor->time(), paused_at);

    toggle_play(ui->playback);  // on from there
    wait_for_end(8000);
    const auto from = static_cast<std::size_t>(std::lround(paused_at * 8000));
    expect_played(std::vector<float>(raw.begin() + static_cast<std::ptrdiff_t>(from), raw.end()));
    EXPECT_DOUBLE_EQ(ui->waveform_views[0]->cursor->time(), 2.0);
}

TEST_F(ReviewPlayback, ADeviceThatFailsSaysSoAndTheWindowStaysUsable) {
    open(test::noise(2000, 0.2f, 13));
    ui->playback.output_device->setCurrentText("Sim Unplugged Speaker");
    QTest::mouseClick(ui->playback.play_button, Qt::LeftButton);
    ASSERT_TRUE(test::run_events_until([&] { return !answerer.seen.empty(); }, 10000));
    EXPECT_EQ(answerer.seen[0].title, "Cannot Play");
    EXPECT_TRUE(answerer.seen[0].text.startsWith("\u201cSim Unplugged Speaker\u201d cannot play"))
        << answerer.seen[0].text.toStdString();
    EXPECT_FALSE(is_playing(ui->playback));
    EXPECT_EQ(ui->playback.play_button->text(), "Play");
    EXPECT_TRUE(ui->playback.play_button->isEnabled());

    ui->playback.output_device->setCurrentText("Sim Speaker");
    QTest::mouseClick(ui->playback.play_button, Qt::LeftButton);
    wait_for_end(6000);
    EXPECT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(played_from_first_sound().size() >= 2000, true);
}

TEST_F(ReviewPlayback, ADeviceThatStallsSaysSoAndPlaysAgainWhenItIsBack) {
    open(test::noise(32000, 0.2f, 14));
    toggle_play(ui->playback);
    ASSERT_TRUE(
        test::run_events_until([&] { return ui->waveform_views[0]->cursor->time() > 0.3; }, 5000));
    test::pause_jack_clock();  // the sound server freezes: the device takes nothing more
    const bool told = test::run_events_until([&] { return !answerer.seen.empty(); }, 8000);
    const bool playing = is_playing(ui->playback);
    test::resume_jack_clock();
    ASSERT_TRUE(told);
    EXPECT_EQ(answerer.seen[0].title, "Cannot Play");
    EXPECT_TRUE(answerer.seen[0].text.contains("stopped playing"))
        << answerer.seen[0].text.toStdString();
    EXPECT_FALSE(playing);
    EXPECT_TRUE(ui->playback.play_button->isEnabled());

    // Once it is back, playing works again.
    EXPECT_TRUE(test::run_events_until(
        [&] { return ui->playback.audio.audio_thread->activeThreadCount() == 0; }, 10000));
    stop(ui->playback);
    ui->time->set(ui->time->bounds());
    play_from(ui->playback, 3.5);
    wait_for_end(6000);
    EXPECT_DOUBLE_EQ(ui->waveform_views[0]->cursor->time(), 4.0);
    EXPECT_EQ(answerer.seen.size(), 1u);
}

// The sound server freezes while playing and a Play comes before it runs again: that Play says it
// cannot play, instead of showing "Pause" over silence. Once the server runs again, Play plays.
TEST_F(ReviewPlayback, APlayWhileTheDeviceIsStalledSaysSoAndALaterOnePlays) {
    open(test::noise(32000, 0.2f, 15));
    toggle_play(ui->playback);
    ASSERT_TRUE(
        test::run_events_until([&] { return ui->waveform_views[0]->cursor->time() > 0.3; }, 5000));
    test::pause_jack_clock();
    const bool told = test::run_events_until([&] { return !answerer.seen.empty(); }, 8000);
    const int busy_audio_threads = ui->playback.audio.audio_thread->activeThreadCount();
    toggle_play(ui->playback);  // while the server is still frozen
    const bool told_again =
        test::run_events_until([&] { return answerer.seen.size() >= 2; }, 10000);
    const bool playing = is_playing(ui->playback);
    const QString button = ui->playback.play_button->text();
    test::resume_jack_clock();
    ASSERT_TRUE(told);
    EXPECT_EQ(busy_audio_threads, 0) << "the stalled stream's close holds up the audio thread";
    ASSERT_TRUE(told_again) << "no message for the Play while the device was stalled";
    EXPECT_EQ(answerer.seen[1].title, "Cannot Play");
    EXPECT_TRUE(answerer.seen[1].text.startsWith("\u201cSim Speaker\u201d"))
        << answerer.seen[1].text.toStdString();
    EXPECT_FALSE(playing);
    EXPECT_EQ(button, "Play");

    // The streams left behind end once the server runs again; then Play plays the samples.
    EXPECT_TRUE(audio::wait_for_background_audio(std::chrono::seconds(10)));
    EXPECT_TRUE(test::run_events_until(
        [&] { return ui->playback.audio.audio_thread->activeThreadCount() == 0; }, 10000));
    stop(ui->playback);
    ui->time->set(ui->time->bounds());
    const std::vector<float> raw = test::noise(32000, 0.2f, 15);
    play_from(ui->playback, 3.5);
    wait_for_end(6000);
    expect_played(std::vector<float>(raw.begin() + 28000, raw.end()));
    EXPECT_DOUBLE_EQ(ui->waveform_views[0]->cursor->time(), 4.0);
    EXPECT_EQ(answerer.seen.size(), 2u);
}

}  // namespace
}  // namespace auscora::review
