// Opening a 60-second pair in the review window, to the moment every view has painted it: the
// first opening in a fresh process (counted from the process's start, so Qt's start-up is in it),
// then another 60-second pair picked from the list of the running window. One measurement per
// process; bench/bench_review_measure runs it several times under Xvfb. With --play, it then
// plays the pair on the default output for that many seconds and counts the cursor's moves.
// Usage: bench_review_open FOLDER [--play SECONDS]   (FOLDER from `bench_review_open --write`)
#include <qcustomplot.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "recording/job_memory.hpp"
#include "review/demo_folder.hpp"
#include "review/review_window.hpp"
#include "review/time_range.hpp"
#include "review/views.hpp"
#include "support/event_loop.hpp"

namespace {

namespace fs = std::filesystem;

// Seconds from the process's start to now (Linux: /proc/self/stat field 22, in clock ticks).
double seconds_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    const double started = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9 - started;
}

// CPU time of the whole process (every thread), in milliseconds.
double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + t.tv_nsec * 1e-6;
}

// Counts paints of the views since the last reset.
struct paint_watch : QObject {
    std::set<QObject*> painted;
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted.insert(target);
        return false;
    }
};

struct paint_count : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Runs the event loop until every view painted after its data changed.
void wait_until_drawn(auscora::review::review_window& ui, paint_watch& watch) {
    std::vector<QCustomPlot*> views(ui.waveform_views.begin(), ui.waveform_views.end());
    views.push_back(ui.spectrogram_plot);
    auscora::test::run_events_until(
        [&] {
            for (QCustomPlot* v : views) {
                if (v->isVisible() && !watch.painted.count(v)) return false;
            }
            return true;
        },
        10000);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        fs::create_directories(argv[2]);
        auscora::test::write_demo_folder(argv[2], 60);
        // A second 60-second heart pair to pick from the list.
        auscora::test::write_demo_pair(argv[2], "Ben Cho", "Heart", "20250314_100000", 60, 7, true,
                                       500);
        return 0;
    }
    if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--play") == 0)) {
        std::fprintf(stderr, "usage: bench_review_open FOLDER [--play SECONDS] | --write FOLDER\n");
        return 2;
    }
    const fs::path folder = argv[1];
    const int play_seconds = argc == 4 ? std::atoi(argv[3]) : 0;
    fs::path first;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().rfind("Ann Lee_Heart_", 0) == 0 &&
            e.path().string().ends_with("_raw.wav"))
            first = e.path();
    }

    const double at_main = seconds_since_process_start();
    auscora::recording::keep_job_memory_resident();  // as the program's main does
    QApplication app(argc, argv);
    const double at_application = seconds_since_process_start();
    paint_watch watch;
    auto ui = auscora::review::build_review_window();
    ui->window->resize(1280, 860);
    ui->window->show();
    for (QCustomPlot* v : ui->waveform_views) v->installEventFilter(&watch);
    ui->spectrogram_plot->installEventFilter(&watch);
    const double at_window = seconds_since_process_start();
    auscora::review::open_recording(*ui, first);
    const double at_opened = seconds_since_process_start();
    wait_until_drawn(*ui, watch);
    const double startup_to_drawn = seconds_since_process_start();

    // The other pair, from the list, once the window has settled.
    auscora::test::run_events_for(500);
    QTreeWidgetItem* other = nullptr;
    for (int i = 0; i < ui->folders.list->topLevelItemCount(); ++i) {
        if (ui->folders.list->topLevelItem(i)->text(0) == "Ben Cho")
            other = ui->folders.list->topLevelItem(i);
    }
    if (!other) {
        std::fprintf(stderr, "the second pair is not listed\n");
        return 1;
    }
    watch.painted.clear();
    QElapsedTimer timer;
    const double cpu_before = process_cpu_ms();
    timer.start();
    emit ui->folders.list->itemActivated(other, 0);
    wait_until_drawn(*ui, watch);
    const double open_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const double open_cpu_ms = process_cpu_ms() - cpu_before;
    std::printf(
        "open from the list to drawn: %5.1f ms (%5.1f ms CPU)   process start to drawn: %5.1f ms "
        "(main at %.0f, QApplication %.0f, window %.0f, opened %.0f)\n",
        open_ms, open_cpu_ms, startup_to_drawn * 1000, at_main * 1000, at_application * 1000,
        at_window * 1000, at_opened * 1000);
    std::fflush(stdout);

    // Playing it: how often the cursor moves (each move repaints the views), and the CPU it takes.
    if (play_seconds > 0) {
        auscora::test::run_events_until([&] { return ui->playback.output_device->isEnabled(); },
                                        10000);
        auscora::review::toggle_play(ui->playback);
        auscora::test::run_events_for(1000);
        if (!auscora::review::is_playing(ui->playback)) {
            std::fprintf(stderr, "it does not play\n");
            return 1;
        }
        // The position readout changes at every cursor update; the cursor itself moves when its
        // pixel changes: 18 pixels a second with the whole minute shown, each update zoomed in.
        auto measure = [&](const char* what) {
            paint_count readout;
            paint_count view;
            ui->playback.position_label->installEventFilter(&readout);
            ui->waveform_views[0]->installEventFilter(&view);
            const double cpu_at = process_cpu_ms();
            QElapsedTimer playing;
            playing.start();
            auscora::test::run_events_for(play_seconds * 1000);
            const double seconds = static_cast<double>(playing.nsecsElapsed()) / 1e9;
            std::printf(
                "while playing, %s: %.1f cursor updates a second, %.1f cursor moves a second, "
                "%.1f %% of one core (%s)\n",
                what, readout.paints / seconds, view.paints / seconds,
                (process_cpu_ms() - cpu_at) / 10 / seconds,
                ui->playback.output_device->currentText().toStdString().c_str());
            ui->playback.position_label->removeEventFilter(&readout);
            ui->waveform_views[0]->removeEventFilter(&view);
        };
        measure("the whole minute shown");
        const double now = ui->waveform_views[0]->cursor->time();
        ui->time->set(QCPRange(now, now + 5));  // it pages along as the cursor leaves
        auscora::test::run_events_for(200);
        measure("5 seconds shown");
    }
    ui.reset();
    return 0;
}
