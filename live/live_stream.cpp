// The live input stream: opening it on a thread of its own and handing it to the GUI thread,
// stopping it, its real-time callback and, for a device that does not deliver 8000 Hz, the
// conversion beside it.
#include "live/live_stream.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_system.hpp"
#include "audio/input_stream.hpp"
#include "audio/resampler.hpp"
#include "dsp/conditioning.hpp"
#include "live/sample_window.hpp"

namespace auscora::live {

PaStream* stream = nullptr;

namespace {

using clock = std::chrono::steady_clock;

// How the open stream's device delivers, and for one at another rate than 8000 Hz the conversion,
// which runs on a thread of its own: libsoxr may allocate, which the callback must not.
struct live_input {
    int channels = 1;
    std::atomic<clock::rep> last_block{0};  // steady clock ticks of the last block
    // Set for a stream that opened too late or after the stop: its blocks are not shown while it
    // waits for its close.
    std::atomic<bool> discarded{false};

    // Channel 0 at the device's rate, from the callback to the converter: a ring whose positions
    // only grow (the ring's size is a power of two).
    std::vector<float> ring;
    std::atomic<std::size_t> written{0};
    std::atomic<std::size_t> read{0};
    std::counting_semaphore<> arrived{0};
    std::atomic<bool> stopping{false};
    std::optional<audio::resampler> converter;
    std::thread converting;

    live_input() = default;
    live_input(const live_input&) = delete;
    live_input& operator=(const live_input&) = delete;
    // The last owner may be the thread that closed a late stream.
    ~live_input();
};

std::shared_ptr<live_input> input;  // GUI thread: while the stream is open

// The open under way on its own thread, until the GUI thread takes its stream.
struct live_open {
    const std::shared_ptr<live_input> live;
    std::mutex lock;
    bool stopped = false;        // stop_live_waveform() came first: the opener closes the stream
    bool failed = false;         // the error line is printed
    PaStream* opened = nullptr;  // open and started, for the GUI thread to take
};

std::shared_ptr<live_open> opening;  // GUI thread: the open begun last, until it is taken

// Held by the opening thread across posting the opened stream to the GUI thread, and taken by the
// posted call before it reads what it captured. Qt's event queue orders the two already, but with
// locks the thread sanitizer cannot see in a Qt not built with it.
std::mutex post_lock;

// A block of 8000 Hz samples from the converter: as if the callback had pushed it.
void show_converted(const float* samples, std::size_t n) {
    if (n == 0) return;
    push_block_locked(live_buffer, samples, n, 1);
    request_redraw(redraw_pending);
}

void convert_until_stopped(live_input& live) {
    try {
        std::vector<float> in(4096);
        std::vector<float> out(8192);
        while (!live.stopping.load(std::memory_order_acquire)) {
            static_cast<void>(live.arrived.try_acquire_for(std::chrono::milliseconds(200)));
            const std::size_t mask = live.ring.size() - 1;
            for (;;) {
                const std::size_t end = live.written.load(std::memory_order_acquire);
                const std::size_t start = live.read.load(std::memory_order_relaxed);
                if (end == start) break;
                const std::size_t n = std::min(end - start, in.size());
                for (std::size_t i = 0; i < n; ++i) in[i] = live.ring[(start + i) & mask];
                live.read.store(start + n, std::memory_order_release);
                std::span<const float> rest(in.data(), n);
                while (!rest.empty()) {
                    const audio::resample_step step = audio::resample(*live.converter, rest, out);
                    show_converted(out.data(), step.produced);
                    rest = rest.subspan(step.consumed);
                }
            }
        }
    } catch (...) {
        // Like a failure in the callback: the chart stops moving, nothing else happens.
    }
}

void stop_converting(live_input& live) {
    if (!live.converting.joinable()) return;
    live.stopping.store(true, std::memory_order_release);
    live.arrived.release();
    live.converting.join();
}

live_input::~live_input() {
    stop_converting(*this);
}

std::size_t ring_size_for(double rate) {
    std::size_t size = 1;
    while (size < static_cast<std::size_t>(rate)) size *= 2;  // a second or more
    return size;
}

// A device at another rate is converted beside the stream, on a thread started before the
// stream opens.
void prepare_input(live_input& live, const audio::input_format& format) {
    live.channels = format.channels;
    live.last_block.store(clock::now().time_since_epoch().count());
    if (!format.resampled) return;
    live.converter = audio::make_resampler(format.sample_rate, dsp::fs, true);
    live.ring.assign(ring_size_for(format.sample_rate), 0.0f);
    live.converting = std::thread(convert_until_stopped, std::ref(live));
}

// GUI thread: the stream of `open`, now that it is open, becomes the live stream, unless it was
// stopped meanwhile (the stop then closed it).
void take_opened(const std::shared_ptr<live_open>& open) {
    if (opening != open) return;
    std::lock_guard lock(open->lock);
    stream = open->opened;
    input = open->live;
    opening.reset();
}

// On a thread of its own: an open on a frozen sound server blocks until it runs again, and the
// GUI thread must not wait for it.
void open_live(const std::shared_ptr<live_open>& open, int device_index) {
    live_input* const live = open->live.get();
    std::string error;
    try {
        const std::optional<audio::opened_input> opened = audio::open_input_in_time(
            device_index, dsp::fs, audio::input_buffering::live, audio_callback, live,
            [live](const audio::input_format& format) { prepare_input(*live, format); },
            open->live);
        if (opened) {
            std::unique_lock lock(open->lock);
            if (!open->stopped) {
                open->opened = opened->stream;
                // Queued to the GUI thread's event loop; once that no longer runs, the program
                // is ending and its stop closes the stream.
                if (QCoreApplication* app = QCoreApplication::instance()) {
                    const std::lock_guard posting(post_lock);
                    QMetaObject::invokeMethod(
                        app,
                        [open] {
                            { const std::lock_guard posted(post_lock); }
                            take_opened(open);
                        },
                        Qt::QueuedConnection);
                }
                return;
            }
            lock.unlock();
            live->discarded.store(true, std::memory_order_relaxed);
            audio::end_stream(opened->stream, false, open->live, {});
            return;
        }
        live->discarded.store(true, std::memory_order_relaxed);
        error = "The input device did not respond within " +
                std::to_string(audio::open_limit.count() / 1000) + " seconds.";
    } catch (const std::exception& e) {
        stop_converting(*live);  // no stream is open
        error = e.what();
    }
    bool stopped = false;
    {
        std::lock_guard lock(open->lock);
        open->failed = true;
        stopped = open->stopped;
    }
    if (!stopped) report_live_stream_error(error);
}

}  // namespace

int audio_callback(const void* input_block, void* /*output*/, unsigned long frames,
                   const PaStreamCallbackTimeInfo* /*time*/, PaStreamCallbackFlags /*status*/,
                   void* user_data) noexcept {
    if (input_block == nullptr || frames == 0) return paContinue;
    const auto* samples = static_cast<const float*>(input_block);
    auto* live = static_cast<live_input*>(user_data);
    if (live == nullptr) {  // mono at 8000 Hz
        push_block_locked(live_buffer, samples, frames, 1);
        request_redraw(redraw_pending);
        return paContinue;
    }
    if (live->discarded.load(std::memory_order_relaxed)) return paContinue;
    live->last_block.store(clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    const auto channels = static_cast<std::size_t>(live->channels);
    if (!live->converter) {
        push_block_locked(live_buffer, samples, frames, channels);
        request_redraw(redraw_pending);
        return paContinue;
    }
    // What does not fit is dropped: the converter is then a second behind, and the chart loses a
    // little rather than the callback waiting.
    const std::size_t end = live->written.load(std::memory_order_relaxed);
    const std::size_t start = live->read.load(std::memory_order_acquire);
    const std::size_t n = std::min<std::size_t>(frames, live->ring.size() - (end - start));
    const std::size_t mask = live->ring.size() - 1;
    for (std::size_t i = 0; i < n; ++i) live->ring[(end + i) & mask] = samples[i * channels];
    live->written.store(end + n, std::memory_order_release);
    live->arrived.release();
    return paContinue;
}

void report_live_stream_error(std::string_view message) {
    std::fputs("Live stream error: ", stdout);
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void start_live_waveform(int device_index) {
    if (stream != nullptr || live_stream_opening()) return;
    auto open = std::make_shared<live_open>(std::make_shared<live_input>());
    // The opener may end after stop_live_waveform(): PortAudio stays up until it has.
    audio::begin_background_audio();
    try {
        std::thread([open, device_index] {
            open_live(open, device_index);
            audio::end_background_audio();
        }).detach();
    } catch (const std::system_error& e) {
        audio::end_background_audio();
        report_live_stream_error(e.what());
        return;
    }
    opening = std::move(open);
}

bool live_stream_opening() {
    if (!opening) return false;
    std::lock_guard lock(opening->lock);
    return !opening->failed;
}

void stop_live_waveform() {
    if (opening) {
        // Open, but not yet taken by the GUI thread: closed here; still opening: closed by the
        // opener when its open returns.
        PaStream* opened = nullptr;
        {
            std::lock_guard lock(opening->lock);
            opening->stopped = true;
            std::swap(opened, opening->opened);
        }
        opening->live->discarded.store(true, std::memory_order_relaxed);
        if (opened != nullptr) {
            audio::end_stream(opened, false, opening->live, std::chrono::milliseconds(2000));
        }
        opening.reset();
    }
    if (stream == nullptr) return;
    PaStream* const closing = stream;
    stream = nullptr;
    std::shared_ptr<live_input> live = std::move(input);
    const clock::duration since_last_block =
        clock::now().time_since_epoch() - clock::duration(live->last_block.load());
    // A stalled input's close may block until it runs again: then the program goes on without it.
    const bool stalled = since_last_block > std::chrono::seconds(1);
    audio::end_stream(closing, stalled, live,
                      stalled ? std::chrono::milliseconds(0) : std::chrono::milliseconds(2000));
}

}  // namespace auscora::live
