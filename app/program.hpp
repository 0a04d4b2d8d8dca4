// Start-up and the event loop of the program.
#pragma once

#include <QApplication>

#include <chrono>
#include <string>
#include <vector>

#include "recording/progress.hpp"

namespace auscora::live {
class live_chart;
}

namespace auscora::app {

// Starts the audio layer, builds the window (or shows "No input devices" and returns 1), opens
// the live stream a second later and runs the event loop until the window is closed. Returns the
// exit status. Recording workers may still be running when it returns: the caller ends the
// process without waiting for them.
int run_program(QApplication& app);

struct main_window;

// One line of the chart's recording badge per capture under way at `now`.
std::vector<std::string> recording_badge_lines(
    const std::vector<recording::capture_progress>& captures,
    std::chrono::steady_clock::time_point now);

// Keeps the chart's recording badge current: a press of "Start Recording" starts a 250 ms timer
// that runs until no job is left, so nothing runs while the program is idle.
void follow_recordings(main_window& ui, live::live_chart* chart);

}  // namespace auscora::app
