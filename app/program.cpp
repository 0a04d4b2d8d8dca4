#include "app/program.hpp"

#include <QMessageBox>
#include <QTimer>

#include <exception>

#include "app/audio_system.hpp"
#include "app/main_window.hpp"
#include "app/memory.hpp"
#include "live/chart.hpp"
#include "live/live_stream.hpp"
#include "recording/recording_job.hpp"
#include "resources/resources.hpp"

namespace auscora::app {

int run_program(QApplication& app) {
    keep_job_memory_resident();
    // Without the embedded faces Qt falls back to its default font; the program still works.
    resources::load_fonts();

    std::vector<input_device> devices;
    int default_input = no_device;
    try {
        start_audio();
        devices = input_devices(enumerate_devices());
        default_input = default_input_device();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Error", QString::fromUtf8(e.what()));
        return 1;
    }
    if (devices.empty()) {
        QMessageBox::critical(nullptr, "No input devices", "No audio input devices found!");
        stop_audio();
        return 1;
    }

    std::unique_ptr<main_window> ui = build_main_window(std::move(devices), default_input);
    live::build_chart(ui->live_section);

    QTimer::singleShot(1000, ui->window.get(), [&ui] {
        try {
            live::start_live_waveform(resolve_device(ui->devices, ui->device_var->currentText().toStdString()));
        } catch (const std::exception& e) {
            live::report_live_stream_error(e.what());
        }
    });

    ui->window->show();
    const int status = app.exec();

    live::stop_live_waveform();
    // A worker still capturing owns an open stream; tearing PortAudio down under it would crash.
    if (recording::active_jobs() == 0) stop_audio();
    return status;
}

}  // namespace auscora::app
