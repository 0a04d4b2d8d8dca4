// The captures under way, for the window to show how far each has got. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace auscora::recording {

struct capture_progress {
    std::uint64_t id = 0;
    std::chrono::steady_clock::time_point started;
    int duration_s = 0;
};

// Registers a capture that starts now; returns its id for end_capture.
std::uint64_t begin_capture(int duration_s);
void end_capture(std::uint64_t id);

// The captures under way, oldest first.
std::vector<capture_progress> active_captures();

}  // namespace auscora::recording
