// Listening in the review window: the transport bar above the views (Play/Pause, Stop, the
// position, the signal, gain, half speed, the output device) and what it drives: the player, the
// play cursor in every view, paging a zoomed view along with the sound, and what a device that
// fails or stalls does. The struct holds the widgets and the playing state; the window gives it
// the recording to play, the views' play cursors and the time range to page.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <memory>
#include <vector>

#include "review/playback.hpp"
#include "review/recording.hpp"

namespace auscora::review {

class time_range;
class play_cursor;

inline constexpr int cursor_interval_ms = 25;  // 40 cursor moves a second while playing

struct playback_controls {
    QPushButton* play_button = nullptr;  // Play / Pause
    QPushButton* stop_button = nullptr;
    QLabel* position_label = nullptr;
    QComboBox* play_signal = nullptr;
    QSlider* gain = nullptr;  // dB
    QLabel* gain_label = nullptr;
    QCheckBox* half_speed = nullptr;
    QComboBox* output_device = nullptr;  // item data: the PortAudio index
    QTimer* cursor_timer = nullptr;

    // From the window: what is played, where the cursor shows, the range shown.
    std::shared_ptr<const loaded_recording> recording;
    std::vector<play_cursor*> cursors;
    time_range* time = nullptr;

    double play_from_s = 0;  // where Play starts (the cursor while not playing)
    player audio;
};

// The transport bar; a zoomed `time` pages along with the sound.
QWidget* build_transport(playback_controls& playback, QWidget* parent, time_range& time);

// Starts the audio layer now, in the background; the output list fills when it is up (done by
// build_review_window's timer; a second call does nothing).
void start_audio_layer(playback_controls& playback);

// The recording Play plays from now on, from its start, with its signals to listen to. The window
// stops the last one first.
void set_playback_recording(playback_controls& playback,
                            std::shared_ptr<const loaded_recording> recording);

void toggle_play(playback_controls& playback);
void stop(playback_controls& playback);  // and back to the start
void play_from(playback_controls& playback, double time_s);
bool is_playing(const playback_controls& playback);

}  // namespace auscora::review
