#include "app/program.hpp"

#include <QMessageBox>
#include <QTimer>

#include <exception>

#include "app/main_window.hpp"
#include "audio/audio_system.hpp"
#include "live/chart.hpp"
#include "live/level.hpp"
#include "live/live_stream.hpp"
#include "recording/recording_job.hpp"
#include "resources/resources.hpp"

namespace auscora::app {

std::vector<std::string> recording_badge_lines(
    const std::vector<recording::capture_progress>& captures,
    std::chrono::steady_clock::time_point now) {
    std::vector<std::string> lines;
    for (const recording::capture_progress& c : captures) {
        const double elapsed = std::chrono::duration<double>(now - c.started).count();
        lines.push_back(live::recording_badge_text(elapsed, c.duration_s));
    }
    return lines;
}

void follow_recordings(main_window& ui, live::live_chart* chart) {
    auto* timer = new QTimer(ui.window.get());
    timer->setInterval(250);
    QObject::connect(timer, &QTimer::timeout, chart, [timer, chart] {
        const auto captures = recording::active_captures();
        chart->show_recording_badge(
            recording_badge_lines(captures, std::chrono::steady_clock::now()));
        if (captures.empty() && recording::active_jobs() == 0) timer->stop();
    });
    QObject::connect(ui.start_button, &QPushButton::clicked, timer, [timer] {
        if (!timer->isActive()) timer->start();
    });
}

int run_program(QApplication& app) {
    // Without the embedded faces Qt falls back to its default font; the program still works.
    resources::load_fonts();
    // Every window of the program takes the icon, the dialogs shown before the main window (or
    // instead of it, "No input devices") included.
    QApplication::setWindowIcon(resources::window_icon());

    std::vector<audio::input_device> devices;
    int default_input = audio::no_device;
    try {
        audio::start_audio();
        devices = audio::input_devices(audio::enumerate_devices());
        default_input = audio::default_input_device();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Error", QString::fromUtf8(e.what()));
        return 1;
    }
    if (devices.empty()) {
        QMessageBox::critical(nullptr, "No input devices", "No audio input devices found!");
        audio::stop_audio();
        return 1;
    }

    std::unique_ptr<main_window> ui = build_main_window(std::move(devices), default_input);
    auto* chart = new live::live_chart(ui->live_section);
    follow_recordings(*ui, chart);
    // The live heart rate belongs to heart sounds: shown while the organ is "Heart".
    const auto follow_organ = [chart](const QString& organ) {
        chart->show_heart_rate(organ == QLatin1String("Heart"));
    };
    follow_organ(ui->organ_var->currentText());
    QObject::connect(ui->organ_var, &QComboBox::currentTextChanged, chart, follow_organ);

    QTimer::singleShot(1000, ui->window.get(), [&ui] {
        try {
            live::start_live_waveform(audio::resolve_device(ui->devices, chosen_device_name(*ui)));
        } catch (const std::exception& e) {
            live::report_live_stream_error(e.what());
        }
    });

    ui->window->show();
    const int status = app.exec();

    live::stop_live_waveform();
    // A worker still capturing owns an open stream; tearing PortAudio down under it would crash.
    if (recording::active_jobs() == 0) audio::stop_audio();
    // A worker may still ask the window for a dialog until the process ends, which follows at
    // once: the window is never destroyed under it.
    ui.release();
    return status;
}

}  // namespace auscora::app
