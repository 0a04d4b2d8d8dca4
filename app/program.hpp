// Start-up and the event loop of the program.
#pragma once

#include <QApplication>

namespace auscora::app {

// Starts the audio layer, builds the window (or shows "No input devices" and returns 1), opens
// the live stream a second later and runs the event loop until the window is closed. Returns the
// exit status. Recording workers may still be running when it returns: the caller ends the
// process without waiting for them.
int run_program(QApplication& app);

}  // namespace auscora::app
