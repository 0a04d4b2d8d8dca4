// A test window for looking at the live chart: a 700 x 560 "Live Waveform (Buffered)" section
// with the chart, fed by the simulated stethoscope for a few seconds, then saved as a PNG.
// Usage (on a display, e.g. under xvfb-run): live_chart_shot OUT.png [SECONDS]
#include <portaudio.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QGroupBox>
#include <QPixmap>
#include <cstdio>
#include <string>

#include "event_loop.hpp"
#include "live/chart.hpp"
#include "live/live_stream.hpp"
#include "sim_audio.hpp"

namespace sim = auscora::live::testing;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png [SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const double seconds = argc > 2 ? std::stod(argv[2]) : 6.0;

    sim::sim_audio devices;
    const std::string failure = sim::start_sim_audio(devices);
    if (!failure.empty()) {
        std::fprintf(stderr, "simulated audio: %s\n", failure.c_str());
        sim::stop_sim_audio(devices);
        return 1;
    }
    sim::use_alsa_config("asound-sim.conf");

    int status = 0;
    {
        QApplication app(argc, argv);
        if (Pa_Initialize() != paNoError) {
            sim::stop_sim_audio(devices);
            return 1;
        }
        QGroupBox section("Live Waveform (Buffered)");
        section.resize(700, 560);
        QCustomPlot* plot = auscora::live::build_chart(&section);
        section.show();
        auscora::live::start_live_waveform(sim::find_input_device("Sim Stethoscope"));
        sim::run_events_for(int(seconds * 1000));
        if (!section.grab().save(QString::fromStdString(out))) status = 1;
        std::printf("chart %dx%d in a %dx%d section, %llu redraws; saved %s\n", plot->width(),
                    plot->height(), section.width(), section.height(),
                    static_cast<unsigned long long>(auscora::live::chart_redraw_count(plot)),
                    out.c_str());
        auscora::live::stop_live_waveform();
        Pa_Terminate();
    }
    sim::stop_sim_audio(devices);
    return status;
}
