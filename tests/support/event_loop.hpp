// Running the Qt event loop inside a test, always with a time limit.
#pragma once

#include <functional>

namespace auscora::test {

// Runs the event loop for `ms` milliseconds.
void run_events_for(int ms);

// Runs the event loop until `done()` is true (checked every 10 ms) or `timeout_ms` has passed.
// Returns whether `done()` became true: false means the watchdog ended the wait.
bool run_events_until(const std::function<bool()>& done, int timeout_ms);

}  // namespace auscora::test
