// Listening to a recording through PortAudio. Everything that can make the audio layer wait
// (start-up, opening, starting, stopping, closing a stream) runs on one thread of its own, in the
// order asked, so the window never waits on a device; its answers come back on the GUI thread.
// A stream whose device stalled is closed aside, on a thread of its own that is let go of if the
// close never returns, so that it holds up no later Play; an open that does not start playing
// within audio::open_limit is given up (its stream, should it open later, is closed aside too).
// The stream's callback only pulls prepared samples (render_block) and publishes its position
// in atomics that the window polls to move the cursor.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/devices.hpp"
#include "review/playback_render.hpp"

namespace auscora::review {

// The output devices to choose from, or why there are none: the audio layer could not start.
struct output_devices {
    audio::output_device_list list;
    std::string error;
};

// One stream playing one signal. Shared by the GUI thread, the audio thread and the callback;
// the callback touches only `render` and the atomics.
struct play_session {
    std::shared_ptr<const std::vector<float>> samples;  // keeps the recording's samples alive
    double sample_rate = 8000;                          // of the samples
    int device = -1;
    double device_rate = 0;  // the rate the stream runs at
    double base_step = 1;    // samples per frame at normal speed
    double latency_s = 0;    // from the callback's sample to the ear
    render_state render;     // the callback's own
    void* stream = nullptr;  // PaStream*, opened and closed on the audio thread

    std::atomic<double> position{0};  // the sample the callback will take next

    // When which sample reaches the ear: at steady-clock time `heard_at_s` the sample
    // `heard_sample` is heard, and `heard_rate` samples follow per second. Written by the
    // callback at each block, read by the window between blocks (blocks come 15-30 times a
    // second; the cursor moves 40 times), consistent through the sequence number (odd while
    // it is being written).
    std::atomic<unsigned> heard_sequence{0};
    std::atomic<double> heard_sample{0};
    std::atomic<double> heard_at_s{0};
    std::atomic<double> heard_rate{0};
    std::atomic<double> seek_to{-1};   // a jump asked for by the window, taken at the next block
    std::atomic<float> gain{1};        // linear
    std::atomic<double> speed{1};      // 1 or 0.5
    std::atomic<bool> running{false};  // the stream started
    std::atomic<double> running_since_s{0};  // steady clock, when it started
    std::atomic<double> last_callback_s{0};  // steady clock, the callback's last run
    std::atomic<bool> finished{false};       // it played to the end and stopped by itself

    // Whose the stream is while it opens: the audio thread's until it plays or fails, unless the
    // window gave up on it first; then the audio thread closes it aside once its open returns.
    enum class open_state { opening, playing, failed, given_up };
    std::atomic<open_state> state{open_state::opening};
    double asked_at_s = 0;  // steady clock, when Play asked for it

    // GUI thread only: where playing began or last jumped to, and the latest position shown, in
    // samples (the device's own timing wobbles by a block; the cursor does not go back for it).
    double shown_from = 0;
    double shown_latest = 0;
};

struct player {
    // One thread: the audio layer's work in order. Let go of, not waited for, when a stalled
    // device holds it at the end.
    std::unique_ptr<QThreadPool> audio_thread = std::make_unique<QThreadPool>();
    QObject* context = nullptr;             // answers are delivered on its thread while it lives
    std::shared_ptr<play_session> session;  // the stream now playing or starting, if any
    bool audio_started = false;
};

// Starts the audio layer on the audio thread; `ready` gets the output devices. Once only.
void start_player(player& p, QObject* context, std::function<void(output_devices)> ready);

// Opens and starts a stream on `device` for `samples` from `from_sample` on. `failed` gets a
// message for the user when the device cannot play; the session is then dropped.
void start_playing(player& p, int device, std::shared_ptr<const std::vector<float>> samples,
                   double sample_rate, double from_sample, float gain, double speed,
                   std::function<void(std::string)> failed);

// Stops and closes the current stream, if any (returns at once; the closing happens on the audio
// thread, or aside when the device has stalled; one still opening is given up and closed aside
// once its open returns). Returns the position it had reached, in samples.
double stop_playing(player& p);

// Jumps to `sample` while playing.
void seek_playing(play_session& s, double sample);

// The position to show: what is being heard now, in seconds, from the callback's last block
// and the time since (never before where playing began or last jumped to, nor before what it
// showed last; never past what the device was given).
double heard_position_s(play_session& s);

// A stream that started but whose callback has not run for `limit_s` (a stalled device or sound
// server).
bool stalled(const play_session& s, double limit_s);

// A stream still opening `limit_s` after Play asked for it (a stalled device or sound server, or
// a close before it that still blocks).
bool open_overdue(const play_session& s, double limit_s);

// The steady clock in seconds, as the callback and the window read it.
double steady_seconds();

// Stops playing and the audio layer, waiting at most `timeout_ms` for the audio thread (a stalled
// device must not hold the program up when it closes).
void stop_player(player& p, int timeout_ms);

}  // namespace auscora::review
