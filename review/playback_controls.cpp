#include "review/playback_controls.hpp"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStyle>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "audio/audio_system.hpp"
#include "review/time_range.hpp"
#include "review/views.hpp"
#include "review/window_helpers.hpp"

namespace auscora::review {

namespace {

constexpr double stall_limit_s = 1.5;
constexpr double open_limit_s =
    std::chrono::duration<double>(audio::open_limit).count();  // Play to playing

// "1:05.25": minutes, seconds and hundredths.
QString clock_text(double s) {
    s = std::max(0.0, s);
    const int minutes = static_cast<int>(s / 60);
    return QString("%1:%2").arg(minutes).arg(s - minutes * 60, 5, 'f', 2, QChar('0'));
}

double duration_of(const playback_controls& p) {
    return p.recording ? duration_s(*p.recording) : 0;
}

void show_cursor_at(playback_controls& p, double t) {
    for (play_cursor* cursor : p.cursors) cursor->move_to(t);
    p.position_label->setText(clock_text(t) + " / " + clock_text(duration_of(p)));
}

void update_buttons(playback_controls& p) {
    const bool playing = is_playing(p);
    const bool can_play = p.recording && p.output_device->currentData().isValid();
    p.play_button->setText(playing ? "Pause" : "Play");
    p.play_button->setIcon(p.play_button->style()->standardIcon(playing ? QStyle::SP_MediaPause
                                                                        : QStyle::SP_MediaPlay));
    p.play_button->setEnabled(can_play || playing);
    p.stop_button->setEnabled(playing || p.play_from_s > 0);
}

// Plays the chosen signal from play_from_s on the chosen device.
void start(playback_controls& p) {
    const signal_track* signal =
        p.recording ? find_signal(*p.recording, p.play_signal->currentText().toStdString())
                    : nullptr;
    const QVariant device = p.output_device->currentData();
    if (!signal || !device.isValid()) return;
    if (p.play_from_s >= duration_of(p) - 1e-3) p.play_from_s = 0;
    std::shared_ptr<const std::vector<float>> samples(p.recording, &signal->samples);
    start_playing(p.audio, device.toInt(), samples, p.recording->sample_rate,
                  // A whole sample: at normal speed the device gets the recording's own values.
                  std::round(p.play_from_s * p.recording->sample_rate),
                  gain_from_db(p.gain->value()), p.half_speed->isChecked() ? 0.5 : 1.0,
                  [&p](const std::string& problem) {
                      p.cursor_timer->stop();
                      update_buttons(p);
                      QMessageBox::warning(p.play_button->window(), "Cannot Play", qt(problem));
                  });
    p.cursor_timer->start();
    update_buttons(p);
}

// Where the recording is being heard, or where Play would start.
double current_position(const playback_controls& p) {
    return p.audio.session ? heard_position_s(*p.audio.session) : p.play_from_s;
}

// Pauses, keeping the position heard.
void pause(playback_controls& p) {
    const double heard = current_position(p);
    stop_playing(p.audio);
    p.cursor_timer->stop();
    p.play_from_s = heard;
    show_cursor_at(p, heard);
    update_buttons(p);
}

// Plays on from where it is with changed settings (signal, device).
void restart_if_playing(playback_controls& p) {
    if (!is_playing(p)) return;
    pause(p);
    start(p);
}

void follow_cursor(playback_controls& p) {
    const std::shared_ptr<play_session> s = p.audio.session;
    if (!s) {
        p.cursor_timer->stop();
        return;
    }
    if (open_overdue(*s, open_limit_s)) {
        const QString device = p.output_device->currentText();
        pause(p);
        QMessageBox::warning(p.play_button->window(), "Cannot Play",
                             QString("\u201c%1\u201d did not start playing: it has not answered "
                                     "for %2 seconds.")
                                 .arg(device)
                                 .arg(open_limit_s, 0, 'f', 0));
        return;
    }
    if (stalled(*s, stall_limit_s)) {
        const QString device = p.output_device->currentText();
        pause(p);
        QMessageBox::warning(p.play_button->window(), "Cannot Play",
                             "\u201c" + device +
                                 "\u201d stopped playing: it has not taken any "
                                 "sound for over a second.");
        return;
    }
    if (s->finished.load(std::memory_order_acquire)) {
        stop_playing(p.audio);
        p.cursor_timer->stop();
        p.play_from_s = duration_of(p);
        show_cursor_at(p, p.play_from_s);
        update_buttons(p);
        return;
    }
    const double t = std::min(heard_position_s(*s), duration_of(p));
    show_cursor_at(p, t);
    // A zoomed view pages along with the sound.
    const QCPRange shown = p.time->range();
    if (shown.size() < p.time->bounds().size() && (t > shown.upper || t < shown.lower)) {
        p.time->set(QCPRange(t - 0.02 * shown.size(), t + 0.98 * shown.size()));
    }
}

}  // namespace

QWidget* build_transport(playback_controls& p, QWidget* parent, time_range& time) {
    p.time = &time;
    auto* bar = new QWidget(parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    p.play_button = new QPushButton("Play", bar);
    p.play_button->setToolTip("Play or pause (Space)");
    p.play_button->setMinimumWidth(92);
    p.stop_button = new QPushButton(bar->style()->standardIcon(QStyle::SP_MediaStop), "Stop", bar);
    p.stop_button->setToolTip("Stop and go back to the start");
    p.position_label = new QLabel(bar);
    p.position_label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    p.position_label->setText("0:00.00 / 0:00.00");
    // A fixed size: its text changes 40 times a second while playing, and a label that may
    // change size makes the whole row lay itself out again each time.
    p.position_label->setFixedSize(
        p.position_label->fontMetrics().horizontalAdvance("00:00.00 / 00:00.00") + 8,
        p.position_label->sizeHint().height());
    p.play_signal = new QComboBox(bar);
    p.play_signal->setToolTip("The signal to listen to");
    p.gain = new QSlider(Qt::Horizontal, bar);
    p.gain->setRange(0, 40);
    p.gain->setPageStep(6);
    p.gain->setFixedWidth(160);
    p.gain->setToolTip(
        "Heart sounds are quiet: up to +40 dB; a limiter keeps loud parts from clipping");
    p.gain_label = new QLabel("+0 dB", bar);
    p.gain_label->setMinimumWidth(p.gain_label->fontMetrics().horizontalAdvance("+40 dB") + 4);
    p.half_speed = new QCheckBox("Half speed", bar);
    p.half_speed->setToolTip("Play at half speed, an octave lower: murmurs are easier to hear");
    p.output_device = new QComboBox(bar);
    p.output_device->setMinimumContentsLength(24);
    p.output_device->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    p.output_device->addItem("Looking for output devices\u2026");
    p.output_device->setEnabled(false);

    row->addWidget(p.play_button);
    row->addWidget(p.stop_button);
    row->addWidget(p.position_label);
    row->addWidget(separator(bar));
    row->addWidget(labelled("Listen to", p.play_signal, bar));
    row->addWidget(labelled("Gain", p.gain, bar));
    row->addWidget(p.gain_label);
    row->addWidget(p.half_speed);
    row->addStretch(1);
    row->addWidget(labelled("Output", p.output_device, bar));

    QObject::connect(p.play_button, &QPushButton::clicked, bar, [&p] { toggle_play(p); });
    QObject::connect(p.stop_button, &QPushButton::clicked, bar, [&p] { stop(p); });
    QObject::connect(p.gain, &QSlider::valueChanged, bar, [&p](int db) {
        p.gain_label->setText(QString("+%1 dB").arg(db));
        if (p.audio.session) p.audio.session->gain.store(gain_from_db(db));
    });
    QObject::connect(p.half_speed, &QCheckBox::toggled, bar, [&p](bool half) {
        if (p.audio.session) p.audio.session->speed.store(half ? 0.5 : 1.0);
    });
    QObject::connect(p.play_signal, &QComboBox::currentIndexChanged, bar,
                     [&p] { restart_if_playing(p); });
    QObject::connect(p.output_device, &QComboBox::currentIndexChanged, bar,
                     [&p] { restart_if_playing(p); });

    p.cursor_timer = new QTimer(bar);
    p.cursor_timer->setInterval(cursor_interval_ms);
    p.cursor_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(p.cursor_timer, &QTimer::timeout, bar, [&p] { follow_cursor(p); });
    update_buttons(p);
    return bar;
}

void start_audio_layer(playback_controls& p) {
    start_player(p.audio, p.play_button->window(), [&p](const output_devices& found) {
        QComboBox* box = p.output_device;
        const QSignalBlocker block(box);
        box->clear();
        for (const audio::output_device& d : found.list.devices) box->addItem(qt(d.name), d.index);
        if (found.list.devices.empty()) {
            box->addItem(found.error.empty() ? QString("No output device")
                                             : "Audio unavailable: " + qt(found.error));
        }
        box->setEnabled(!found.list.devices.empty());
        if (found.list.default_position >= 0) box->setCurrentIndex(found.list.default_position);
        update_buttons(p);
    });
}

void set_playback_recording(playback_controls& p,
                            std::shared_ptr<const loaded_recording> recording) {
    p.recording = std::move(recording);
    fill_signal_choice(p.play_signal, *p.recording);
    p.play_from_s = 0;
    show_cursor_at(p, 0);
    update_buttons(p);
}

bool is_playing(const playback_controls& p) {
    return static_cast<bool>(p.audio.session);
}

void toggle_play(playback_controls& p) {
    if (is_playing(p)) {
        pause(p);
    } else {
        start(p);
    }
}

void stop(playback_controls& p) {
    stop_playing(p.audio);
    p.cursor_timer->stop();
    p.play_from_s = 0;
    if (p.recording) show_cursor_at(p, 0);
    update_buttons(p);
}

void play_from(playback_controls& p, double time_s) {
    if (!p.recording) return;
    p.play_from_s = std::clamp(time_s, 0.0, duration_of(p));
    if (p.audio.session) {
        seek_playing(*p.audio.session, p.play_from_s * p.recording->sample_rate);
    } else {
        start(p);
    }
    show_cursor_at(p, p.play_from_s);
}

}  // namespace auscora::review
