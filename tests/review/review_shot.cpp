// Not a test: saves a picture of the review window on a demo folder (docs/review.png with the
// newest heart recording open, docs/review-lungs.png with the lung recording).
// Usage: review_shot OUT.png [--lungs] [START_S END_S]   (the time range shown; all when left out)
// Runs on the offscreen platform unless one is set; plays nothing.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "resources/resources.hpp"
#include "review/demo_folder.hpp"
#include "review/review_window.hpp"
#include "review/time_range.hpp"
#include "support/event_loop.hpp"
#include "support/sim_audio.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: review_shot OUT.png [--lungs] [START_S END_S]\n");
        return 2;
    }
    const bool lungs = argc >= 3 && std::strcmp(argv[2], "--lungs") == 0;
    const int range_at = lungs ? 3 : 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    namespace fs = std::filesystem;
    // The simulated speaker, so the output list shows what a user's would. First: it may wait
    // for another test's server, and nothing is left behind if it is stopped meanwhile.
    auscora::test::start_jack_clock();
    auscora::test::use_audio_config("playback");
    const fs::path settings = auscora::test::make_temp_dir("review-shot-settings");
    qputenv("XDG_CONFIG_HOME", settings.c_str());

    QApplication app(argc, argv);
    auscora::resources::load_fonts();
    const fs::path temporary = auscora::test::make_temp_dir("review-shot");
    const fs::path folder = temporary / "Recordings";
    fs::create_directory(folder);
    fs::path shown = auscora::test::write_demo_folder(folder);
    if (lungs) {
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            if (name.find("_Lungs_") != std::string::npos && name.ends_with("_raw.wav"))
                shown = e.path();
        }
    }
    int status = 1;
    {
        auto ui = auscora::review::build_review_window();
        ui->window->resize(1280, 860);
        ui->window->show();
        auscora::review::open_recording(*ui, shown);
        auscora::test::run_events_until(
            [&] {
                return !auscora::review::is_loading(*ui) && ui->computing.empty() &&
                       !ui->analysing && !auscora::review::is_listing(ui->folders);
            },
            10000);
        if (argc >= range_at + 2)
            ui->time->set(QCPRange(std::atof(argv[range_at]), std::atof(argv[range_at + 1])));
        auscora::test::run_events_until([&] { return ui->playback.output_device->isEnabled(); },
                                        5000);
        // Paused at a point, as a user who clicked there and pressed the space bar would see it.
        auscora::review::play_from(ui->playback, 7.3);
        auscora::review::toggle_play(ui->playback);
        auscora::test::run_events_for(300);
        status = ui->window->grab().save(argv[1]) ? 0 : 1;
    }
    fs::remove_all(temporary);
    fs::remove_all(settings);
    auscora::test::remove_sim_data_dir();
    return status;
}
