/*
 * Keeps a process-wide list of captures under way, guarded by one mutex; entries are appended in
 * start order, so the list stays oldest first.
 */
#include "recording/progress.hpp"

#include <algorithm>
#include <mutex>

namespace auscora::recording {

namespace {
std::mutex lock;
std::vector<capture_progress> captures;
std::uint64_t next_id = 1;
}  // namespace

std::uint64_t begin_capture(int duration_s) {
    std::lock_guard guard(lock);
    captures.push_back({next_id, std::chrono::steady_clock::now(), duration_s});
    // Ids count up from 1, so the default id 0 never names a capture.
    return next_id++;
}

void end_capture(std::uint64_t id) {
    std::lock_guard guard(lock);
    // An id that is unknown or already ended removes nothing.
    std::erase_if(captures, [id](const capture_progress& c) { return c.id == id; });
}

std::vector<capture_progress> active_captures() {
    std::lock_guard guard(lock);
    // Returns a copy, so callers read it without holding the lock.
    return captures;
}

}  // namespace auscora::recording
