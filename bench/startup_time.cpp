// Start-up time of the real program: from the start of main to the first paint of the window,
// and PortAudio's own initialisation on its own. Run under a display (Xvfb) with the input devices
// the machine has. Usage: startup_time [runs]
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/program.hpp"
#include "audio/audio_system.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

// Notes the first paint of the main window, then ends the event loop.
struct first_paint_watch : QObject {
    clock_type::time_point painted{};
    bool eventFilter(QObject* target, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(target);
        if (event->type() == QEvent::Paint && widget && widget->isWindow() &&
            widget->windowTitle() == "ORVA AUSCORA" && painted == clock_type::time_point{}) {
            painted = clock_type::now();
            QTimer::singleShot(0, qApp, &QApplication::quit);
        }
        return false;
    }
};

double ms(clock_type::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    std::vector<double> audio_init, to_paint;
    for (int i = 0; i < runs; ++i) {
        const auto a = clock_type::now();
        auscora::audio::start_audio();
        audio_init.push_back(ms(clock_type::now() - a));
        auscora::audio::stop_audio();

        const auto start = clock_type::now();
        QApplication app(argc, argv);
        first_paint_watch watch;
        app.installEventFilter(&watch);
        auscora::app::run_program(app);
        to_paint.push_back(ms(watch.painted - start));
    }
    std::printf("PortAudio initialisation: median %.1f ms\n", median(audio_init));
    std::printf("main to first paint:      median %.1f ms (%.1f ms without PortAudio)\n",
                median(to_paint), median(to_paint) - median(audio_init));
    std::fflush(stdout);
    std::_Exit(0);
}
