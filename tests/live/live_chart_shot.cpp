// A test window for looking at the live chart: a 700 x 560 "Live Waveform (Buffered)" section
// with the chart, fed by the simulated stethoscope for a few seconds, then saved as a PNG.
// Usage (on a display, e.g. under xvfb-run): live_chart_shot OUT.png [SECONDS]
#include <portaudio.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QGroupBox>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "live/chart.hpp"
#include "live/live_stream.hpp"
#include "support/event_loop.hpp"
#include "support/heart_sound.hpp"
#include "support/sim_audio.hpp"

namespace sim = auscora::test;

namespace {

// The stethoscope's file: the demonstration heart sound, scaled to peak at 0.05 so that it fills
// the chart's fixed vertical range without being cut off.
void write_stethoscope_file(double seconds) {
    std::vector<float> sound = sim::synthetic_heart_sound(seconds);
    float peak = 0;
    for (float s : sound) peak = std::max(peak, std::abs(s));
    if (peak > 0) {
        for (float& s : sound) s *= 0.05f / peak;
    }
    sim::write_f32(sim::sim_data_dir() / "stethoscope.f32", sound);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png [SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const double seconds = argc > 2 ? std::stod(argv[2]) : 6.0;

    int status = 0;
    try {
        sim::start_jack_clock();
        sim::write_standard_signals();  // the other devices of the config need their files too
        write_stethoscope_file(seconds + 1);

        QApplication app(argc, argv);
        sim::use_audio_config("sim");
        QGroupBox section("Live Waveform (Buffered)");
        section.resize(700, 560);
        auto* plot = new auscora::live::live_chart(&section);
        plot->show_heart_rate(true);  // as while the organ is "Heart"
        section.show();
        auscora::live::start_live_waveform(sim::find_input_device("Sim Stethoscope"));
        auscora::test::run_events_for(int(seconds * 1000));
        if (!section.grab().save(QString::fromStdString(out))) status = 1;
        std::printf("chart %dx%d in a %dx%d section, %llu redraws; saved %s\n", plot->width(),
                    plot->height(), section.width(), section.height(),
                    static_cast<unsigned long long>(plot->redraw_count()), out.c_str());
        auscora::live::stop_live_waveform();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simulated audio: %s\n", e.what());
        status = 1;
    }
    sim::stop_jack_clock();  // also ends PortAudio
    sim::remove_sim_data_dir();
    return status;
}
