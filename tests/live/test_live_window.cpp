// The live sample window's shifting and copying, against a plain model: the window is the last
// window_samples values of (window_samples zeros followed by every sample pushed so far).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "live/sample_window.hpp"

namespace live = auscora::live;

namespace {

// The window's length; copy_out uses it as a fixed span extent, so it has to be a compile-time
// constant.
constexpr std::size_t n = live::window_samples;

// One table row: these blocks go into a fresh ring, then the copied window is compared whole and
// by two summaries.
struct push_case {
    std::string name;
    std::vector<std::size_t> block_frames;  // pushed in this order
    std::size_t channels;
    // Equals n minus the samples pushed, floored at 0; for example, {100, 0, 100} leaves n - 200.
    std::size_t zeros_left;  // start-up zeros still in the window afterwards
    double newest;           // value expected at position n - 1
};

// Sample k (counting from 1 over the whole run) has the value k: every pushed value is non-zero
// and tells exactly where it came from. Other channels carry negative values that must not appear.
std::vector<float> interleaved_block(std::size_t first_sample, std::size_t frames,
                                     std::size_t channels) {
    // With channels 2 and first_sample 5, the block reads 5, -1, 6, -1, ...
    std::vector<float> block(frames * channels);
    for (std::size_t f = 0; f < frames; ++f) {
        block[f * channels] = static_cast<float>(first_sample + f);
        for (std::size_t c = 1; c < channels; ++c) block[f * channels + c] = -1.0f;
    }
    return block;
}

// `count` blocks of `frames`, then the blocks in `tail`.
std::vector<std::size_t> repeated(std::size_t count, std::size_t frames,
                                  std::vector<std::size_t> tail = {}) {
    // repeated(156, 256, {64}) gives 157 entries totalling 156 * 256 + 64 samples, which one case
    // below expects to fill the window exactly.
    std::vector<std::size_t> blocks(count, frames);
    blocks.insert(blocks.end(), tail.begin(), tail.end());
    return blocks;
}

// Builds the model literally: n zeros, then 1..samples_pushed, keeping the last n. With 3 pushed,
// that is n - 3 zeros followed by 1, 2, 3.
std::vector<double> expected_window(std::size_t samples_pushed) {
    std::vector<double> all(n, 0.0);
    for (std::size_t k = 1; k <= samples_pushed; ++k) all.push_back(static_cast<double>(k));
    return std::vector<double>(all.end() - static_cast<std::ptrdiff_t>(n), all.end());
}

void expect_window_eq(const std::string& name, const std::vector<double>& expected,
                      const std::vector<double>& actual) {
    ASSERT_EQ(expected.size(), actual.size()) << name;
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Because of short-circuiting, the count grows only on a mismatch, and only the first one
        // gets a detailed message. Later mismatches are still counted for the final check.
        if (expected[i] != actual[i] && mismatches++ == 0) {
            ADD_FAILURE() << name << ": first mismatch at position " << i << ": expected "
                          << expected[i] << ", got " << actual[i];
        }
    }
    EXPECT_EQ(mismatches, 0u) << name << ": positions that differ";
}

std::vector<double> copy_out(const live::sample_ring& ring) {
    std::vector<double> out(n);
    live::copy_window(ring, std::span<double, n>(out.data(), n));
    return out;
}

// In "wrap-around inside a block", n - 10 and then 25 frames make n + 15 samples, so no zeros are
// left and the newest value is n + 15.
const std::vector<push_case> push_cases = {
    {"nothing pushed", {}, 1, n, 0.0},
    {"a block of 0 frames", {0}, 1, n, 0.0},
    {"0 frames between blocks", {100, 0, 100}, 1, n - 200, 200.0},
    {"one sample", {1}, 1, n - 1, 1.0},
    {"a block of 256", {256}, 1, n - 256, 256.0},
    {"a block of exactly the window", {n}, 1, 0, double(n)},
    {"156 blocks of 256, one short of the window", repeated(156, 256), 1, 64, 156.0 * 256},
    {"156 blocks of 256 and one of 64: exactly the window", repeated(156, 256, {64}), 1, 0,
     double(n)},
    {"a block longer than the window", {n + 1000}, 1, 0, double(n + 1000)},
    {"one sample then a block longer than the window", {1, n + 1}, 1, 0, double(n + 2)},
    {"wrap-around inside a block", {n - 10, 25}, 1, 0, double(n + 15)},
    {"two blocks of three quarters", {30000, 30000}, 1, 0, 60000.0},
    {"blocks of 256 past the window", repeated(200, 256), 1, 0, 51200.0},
    {"channel 0 of a stereo block", {256}, 2, n - 256, 256.0},
    {"channel 0 of stereo, longer than the window", {n + 7}, 2, 0, double(n + 7)},
};

// Each case starts from a fresh ring, so no case sees samples left over from another, and `pushed`
// restarts at 0.
TEST(LiveWindow, PushedBlocksShiftInFromTheNewestEnd) {
    for (const push_case& c : push_cases) {
        auto ring = std::make_unique<live::sample_ring>();
        std::size_t pushed = 0;
        for (std::size_t frames : c.block_frames) {
            // Starting each block at pushed + 1 keeps the numbering unbroken across blocks, so the
            // k-th sample pushed has the value k, just as expected_window models it.
            const std::vector<float> block = interleaved_block(pushed + 1, frames, c.channels);
            // Only channel 0 belongs in the window; a -1 from any other channel would show up in
            // expect_window_eq as a mismatch.
            live::push_block(*ring, block.data(), frames, c.channels);
            pushed += frames;
        }
        const std::vector<double> window = copy_out(*ring);
        expect_window_eq(c.name, expected_window(pushed), window);
        // Counting exact 0.0 values measures the start-up zeros only because every pushed value is
        // at least 1.
        EXPECT_EQ(static_cast<std::size_t>(std::count(window.begin(), window.end(), 0.0)),
                  c.zeros_left)
            << c.name << ": start-up zeros left";
        // Position n - 1 holds the newest sample, whose value k is the total count pushed; it is
        // 0.0 when nothing was pushed.
        EXPECT_EQ(window[n - 1], c.newest) << c.name << ": newest sample at position " << n - 1;
    }
}

TEST(LiveWindow, CopyAfterEveryBlockFollowsTheRingAroundSeveralTimes) {
    // Block sizes that do not divide the window put the ring's seam at ever new positions.
    auto ring = std::make_unique<live::sample_ring>();
    std::size_t pushed = 0;
    for (std::size_t block = 0; block < 40; ++block) {
        // The block size cycles through 997, 3000, 5003 and on up to 13015 as block % 7 runs, so
        // the seam lands somewhere new after every block.
        const std::size_t frames = 997 + 2003 * (block % 7);
        const std::vector<float> samples = interleaved_block(pushed + 1, frames, 1);
        live::push_block(*ring, samples.data(), frames);
        pushed += frames;
        expect_window_eq(
            "after block " + std::to_string(block) + " (" + std::to_string(pushed) + " samples)",
            expected_window(pushed), copy_out(*ring));
    }
}

// A null pointer with a non-zero frame count must leave the window exactly as the 300 samples left
// it.
TEST(LiveWindow, ANullBlockChangesNothing) {
    auto ring = std::make_unique<live::sample_ring>();
    const std::vector<float> block = interleaved_block(1, 300, 1);
    live::push_block(*ring, block.data(), block.size());
    live::push_block(*ring, nullptr, 256);
    expect_window_eq("null block after 300 samples", expected_window(300), copy_out(*ring));
}

TEST(LiveWindow, ClearingReturnsToTheStartUpWindow) {
    auto ring = std::make_unique<live::sample_ring>();
    const std::vector<float> block = interleaved_block(1, n - 5, 1);
    live::push_block(*ring, block.data(), block.size());
    live::clear_window(*ring);
    // After clearing, the window must be all zeros, and the next 10 samples must look like the
    // very first 10 ever pushed.
    expect_window_eq("cleared", expected_window(0), copy_out(*ring));
    live::push_block(*ring, block.data(), 10);
    expect_window_eq("10 samples after clearing", expected_window(10), copy_out(*ring));
}

// Any number of requests made before a take yields one true; the take then clears the flag, so the
// next take is false.
TEST(LiveWindow, RedrawRequestsMergeUntilTaken) {
    std::atomic<bool> pending{false};
    EXPECT_FALSE(live::take_redraw_request(pending)) << "no request made";
    for (int i = 0; i < 5; ++i) live::request_redraw(pending);
    EXPECT_TRUE(live::take_redraw_request(pending)) << "five requests, first take";
    EXPECT_FALSE(live::take_redraw_request(pending)) << "five requests, second take";
}

}  // namespace
