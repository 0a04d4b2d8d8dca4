// The audio side and the GUI side of the live window at the same time: a writer thread pushes
// blocks and requests redraws the way the audio callback does, while a reader takes the requests
// and copies the window the way the chart does. Meant to be run under ThreadSanitizer too; no Qt.
//
// Sample k of the run has the value k (exact in float for these counts), so a copy taken between
// two whole blocks is: zeros, then an unbroken run counting up by one that ends on a block
// boundary. A copy taken in the middle of a block shows a seam or an unfinished block.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "live/sample_window.hpp"

namespace live = auscora::live;

namespace {

constexpr std::size_t n = live::window_samples;
constexpr std::size_t block_frames = 256;

// Empty when `window` is a whole window after some number of whole blocks, else what is wrong.
std::string whole_window_fault(const std::vector<double>& window) {
    const double newest = window[n - 1];
    std::ostringstream fault;
    if (newest != static_cast<double>(static_cast<std::size_t>(newest)) ||
        static_cast<std::size_t>(newest) % block_frames != 0) {
        fault << "newest sample " << newest << " does not end a block of " << block_frames;
        return fault.str();
    }
    const auto pushed = static_cast<std::size_t>(newest);
    for (std::size_t i = 0; i < n; ++i) {
        // Position i holds sample (pushed - n + 1 + i), or a start-up zero before sample 1.
        const double expected = i + pushed + 1 > n ? static_cast<double>(i + pushed + 1 - n) : 0.0;
        if (window[i] != expected) {
            fault << "position " << i << ": expected " << expected << ", got " << window[i]
                  << " (newest " << newest << ")";
            return fault.str();
        }
    }
    return {};
}

struct race_result {
    std::size_t copies = 0;
    std::size_t copies_while_writing = 0;        // begun and ended while the writer was pushing
    std::size_t windows_seen_while_writing = 0;  // of those, how many showed a newer window
    std::size_t redraws = 0;
    std::size_t checkpoints = 0;
    std::vector<std::string> faults;
};

constexpr std::size_t blocks_between_checkpoints = 100;

// Runs one writer against one reader until the writer has pushed `blocks` blocks. Every
// blocks_between_checkpoints blocks the writer waits (at most 5 s) until the reader has begun
// another copy, then pushes on at once: the reader's copies overlap the writer's run throughout,
// and the next push contends with a copy in flight. A reader that never runs beside the writer
// makes the writer wait out its deadlines, and the result shows it.
race_result run_race(live::live_window& window, std::atomic<bool>& pending, std::size_t blocks) {
    std::atomic<bool> writer_running{false};
    std::atomic<bool> writer_done{false};
    std::atomic<std::size_t> copies_begun{0};
    std::size_t checkpoints = 0;
    std::thread writer([&] {
        std::vector<float> block(block_frames);
        for (std::size_t b = 0; b < blocks; ++b) {
            if (b > 0 && b % blocks_between_checkpoints == 0) {
                ++checkpoints;
                // A copy begun before this point may predate the interval's blocks (a reader
                // descheduled on a loaded machine): wait for one begun after the last push.
                const std::size_t copies_at_checkpoint = copies_begun.load();
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (copies_begun.load() == copies_at_checkpoint &&
                       std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                }
            }
            for (std::size_t f = 0; f < block_frames; ++f) {
                block[f] = static_cast<float>(b * block_frames + f + 1);
            }
            live::push_block_locked(window, block.data(), block_frames);
            live::request_redraw(pending);
            writer_running.store(true, std::memory_order_release);
        }
        writer_done.store(true, std::memory_order_release);
    });

    race_result result;
    std::vector<double> copy(n);
    const std::span<double, n> out(copy.data(), n);
    double newest_seen = -1;
    auto check_copy = [&] {
        const bool began_while_writing = writer_running.load() && !writer_done.load();
        copies_begun.fetch_add(1);
        live::copy_window_locked(window, out);
        ++result.copies;
        if (began_while_writing && !writer_done.load()) {
            ++result.copies_while_writing;
            if (copy[n - 1] > newest_seen) ++result.windows_seen_while_writing;
            newest_seen = copy[n - 1];
        }
        std::string fault = whole_window_fault(copy);
        if (!fault.empty() && result.faults.size() < 5) result.faults.push_back(std::move(fault));
    };
    while (!writer_done.load(std::memory_order_acquire)) {
        // Copies both on request (as the chart does) and unasked, to meet the writer mid-block.
        if (live::take_redraw_request(pending)) ++result.redraws;
        check_copy();
    }
    writer.join();
    if (live::take_redraw_request(pending)) ++result.redraws;
    check_copy();
    result.checkpoints = checkpoints;
    return result;
}

// The reader ran beside the writer all along: at least one copy, of a newer window each time,
// between every two checkpoints.
void expect_overlap(const race_result& result, const char* what) {
    EXPECT_GE(result.copies_while_writing, result.checkpoints) << what;
    EXPECT_GE(result.windows_seen_while_writing, result.checkpoints) << what;
    EXPECT_GE(result.redraws, 1u) << what << ": redraw requests seen by the reader";
}

TEST(LiveWindowRace, EveryCopyIsAWholeWindowWhileBlocksArrive) {
    auto window = std::make_unique<live::live_window>();
    std::atomic<bool> pending{false};
    constexpr std::size_t blocks = 1500;  // 384,000 samples: several times round the ring

    const race_result result = run_race(*window, pending, blocks);

    for (std::size_t i = 0; i < result.faults.size(); ++i) {
        ADD_FAILURE() << "torn copy " << i << ": " << result.faults[i];
    }
    EXPECT_EQ(result.checkpoints, blocks / blocks_between_checkpoints - 1);
    expect_overlap(result, "the writer's own window");
    EXPECT_LE(result.redraws, blocks) << "redraw requests seen by the reader";

    std::vector<double> last(n);
    live::copy_window_locked(*window, std::span<double, n>(last.data(), n));
    EXPECT_EQ(last[n - 1], static_cast<double>(blocks * block_frames)) << "newest after the run";
    EXPECT_EQ(whole_window_fault(last), "") << "window after the run";
}

TEST(LiveWindowRace, TheProgramWindowStartsFlatAndTakesBlocksUnderItsLock) {
    std::vector<double> copy(n, -1.0);
    live::copy_window_locked(live::live_buffer, std::span<double, n>(copy.data(), n));
    EXPECT_EQ(whole_window_fault(copy), "") << "program window at start-up";
    EXPECT_EQ(copy[n - 1], 0.0) << "program window at start-up, newest";
    EXPECT_FALSE(live::take_redraw_request(live::redraw_pending)) << "redraw pending at start-up";

    const race_result result = run_race(live::live_buffer, live::redraw_pending, 400);
    for (std::size_t i = 0; i < result.faults.size(); ++i) {
        ADD_FAILURE() << "torn copy of the program window " << i << ": " << result.faults[i];
    }
    expect_overlap(result, "the program window");
}

}  // namespace
