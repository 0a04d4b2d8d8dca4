#include "review/playback.hpp"

#include <portaudio.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include "audio/audio_system.hpp"

namespace auscora::review {

namespace {

// Real-time: atomics, arithmetic and the steady clock (vDSO, no system call) only.
int play_callback(const void*, void* output, unsigned long frames,
                  const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags, void* user) {
    auto& s = *static_cast<play_session*>(user);
    const double seek = s.seek_to.exchange(-1, std::memory_order_acq_rel);
    if (seek >= 0) s.render.position = seek;
    s.render.gain = s.gain.load(std::memory_order_relaxed);
    s.render.step = s.base_step * s.speed.load(std::memory_order_relaxed);
    const double block_start = s.render.position;
    const std::size_t taken =
        render_block(s.render, std::span<float>(static_cast<float*>(output), frames));
    s.position.store(s.render.position, std::memory_order_release);

    // The block's first sample is heard when the device's converter reaches it.
    double to_ear = time ? time->outputBufferDacTime - time->currentTime : 0;
    if (!(to_ear > 0 && to_ear < 2)) to_ear = s.latency_s;
    const double now = steady_seconds();
    s.last_callback_s.store(now, std::memory_order_relaxed);
    const unsigned sequence = s.heard_sequence.load(std::memory_order_relaxed);
    s.heard_sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    s.heard_sample.store(block_start, std::memory_order_relaxed);
    s.heard_at_s.store(now + to_ear, std::memory_order_relaxed);
    s.heard_rate.store(s.device_rate * s.render.step, std::memory_order_relaxed);
    s.heard_sequence.store(sequence + 2, std::memory_order_release);
    return taken < frames ? paComplete : paContinue;
}

void stream_finished(void* user) {
    static_cast<play_session*>(user)->finished.store(true, std::memory_order_release);
}

// Runs `answer` on the GUI thread, unless the context is gone by then. The guard is read only
// there: a QPointer may not be checked on another thread.
void deliver(const QPointer<QObject>& context, std::function<void()> answer) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [context, answer = std::move(answer)] {
            if (context) answer();
        },
        Qt::QueuedConnection);
}

std::string device_name(int device) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    return info && info->name ? info->name : "the output device";
}

// On the audio thread. Returns a message for the user, or an empty string when it plays.
std::string open_and_start(play_session& s) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(s.device);
    if (!info || info->maxOutputChannels < 1) return "This output device is no longer there.";
    PaStreamParameters out{};
    out.device = s.device;
    out.channelCount = 1;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = info->defaultHighOutputLatency;
    // The recording's own rate when the device takes it, else the device's, with the samples
    // interpolated to it.
    s.device_rate = s.sample_rate;
    if (Pa_IsFormatSupported(nullptr, &out, s.sample_rate) != paFormatIsSupported &&
        info->defaultSampleRate > 0) {
        s.device_rate = info->defaultSampleRate;
    }
    s.base_step = s.sample_rate / s.device_rate;
    s.render.step = s.base_step * s.speed.load();
    s.render.output_rate = s.device_rate;
    PaStream* stream = nullptr;
    PaError err = Pa_OpenStream(&stream, nullptr, &out, s.device_rate, paFramesPerBufferUnspecified,
                                paClipOff, play_callback, &s);
    if (err != paNoError) return audio::audio_error_text(err);
    s.stream = stream;
    Pa_SetStreamFinishedCallback(stream, stream_finished);
    if (const PaStreamInfo* stream_info = Pa_GetStreamInfo(stream)) {
        s.latency_s = stream_info->outputLatency;
    }
    err = Pa_StartStream(stream);
    if (err != paNoError) {
        Pa_CloseStream(stream);
        s.stream = nullptr;
        return audio::audio_error_text(err);
    }
    s.running_since_s.store(steady_seconds(), std::memory_order_relaxed);
    s.running.store(true, std::memory_order_release);
    return {};
}

void close_stream(play_session& s) {
    if (!s.stream) return;
    auto* stream = static_cast<PaStream*>(s.stream);
    Pa_AbortStream(stream);
    Pa_CloseStream(stream);
    s.stream = nullptr;
}

// A stream whose device may have stalled: its close blocks for as long as the device does, so it
// runs on a thread of its own, which stop_audio() does not wait for.
void close_aside(const std::shared_ptr<play_session>& s) {
    if (!s->stream) return;
    audio::begin_background_audio();
    audio::background_audio_stalled();
    try {
        std::thread([s] {
            close_stream(*s);
            audio::end_background_audio(true);
        }).detach();
    } catch (const std::system_error&) {
        audio::end_background_audio(true);  // no thread to be had: the stream stays open
    }
}

// A callback this long ago means the device has stopped taking sound (blocks come 15-30 times a
// second).
constexpr double closes_aside_after_s = 0.5;

}  // namespace

void start_player(player& p, QObject* context, std::function<void(output_devices)> ready) {
    if (p.audio_started) return;
    p.context = context;
    p.audio_thread->setMaxThreadCount(1);
    p.audio_thread->setExpiryTimeout(-1);
    p.audio_started = true;
    QPointer<QObject> guard(context);
    p.audio_thread->start([guard, ready = std::move(ready)] {
        output_devices found;
        try {
            audio::start_audio();
            found.list =
                audio::output_devices(audio::enumerate_devices(), audio::default_output_device());
        } catch (const std::exception& e) {
            found.error = e.what();
        }
        deliver(guard, [ready, found] { ready(found); });
    });
}

void start_playing(player& p, int device, std::shared_ptr<const std::vector<float>> samples,
                   double sample_rate, double from_sample, float gain, double speed,
                   std::function<void(std::string)> failed) {
    stop_playing(p);
    auto s = std::make_shared<play_session>();
    s->samples = std::move(samples);
    s->sample_rate = sample_rate;
    s->device = device;
    s->render.samples = *s->samples;
    s->render.position = from_sample;
    s->render.gain = gain;
    s->render.applied_gain = gain;
    s->position.store(from_sample);
    s->gain.store(gain);
    s->speed.store(speed);
    s->shown_from = from_sample;
    s->shown_latest = from_sample;
    s->asked_at_s = steady_seconds();
    p.session = s;
    QPointer<QObject> guard(p.context);
    player* owner = &p;
    p.audio_thread->start([s, guard, owner, failed = std::move(failed)] {
        using state = play_session::open_state;
        if (s->state.load() == state::given_up) return;  // before its turn came
        std::string problem = open_and_start(*s);
        state opening = state::opening;
        if (!s->state.compare_exchange_strong(opening,
                                              problem.empty() ? state::playing : state::failed)) {
            close_aside(s);  // given up while it opened
            return;
        }
        if (problem.empty()) return;
        problem =
            "\u201c" + device_name(s->device) + "\u201d cannot play the recording: " + problem;
        deliver(guard, [s, owner, failed, problem] {
            if (owner->session == s) owner->session.reset();
            failed(problem);
        });
    });
}

double stop_playing(player& p) {
    if (!p.session) return 0;
    std::shared_ptr<play_session> s = std::move(p.session);
    p.session.reset();
    const double reached = s->position.load(std::memory_order_acquire);
    using state = play_session::open_state;
    state opening = state::opening;
    if (s->state.compare_exchange_strong(opening, state::given_up)) return reached;
    if (s->state.load() == state::failed) return reached;
    if (stalled(*s, closes_aside_after_s)) {
        close_aside(s);
    } else {
        p.audio_thread->start([s] { close_stream(*s); });
    }
    return reached;
}

void seek_playing(play_session& s, double sample) {
    s.shown_from = sample;
    s.shown_latest = sample;
    s.seek_to.store(sample, std::memory_order_release);
}

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool stalled(const play_session& s, double limit_s) {
    if (!s.running.load(std::memory_order_acquire) || s.finished.load()) return false;
    const double last_sign = std::max(s.running_since_s.load(), s.last_callback_s.load());
    return steady_seconds() - last_sign > limit_s;
}

bool open_overdue(const play_session& s, double limit_s) {
    return s.state.load() == play_session::open_state::opening &&
           steady_seconds() - s.asked_at_s > limit_s;
}

double heard_position_s(play_session& s) {
    if (!s.running.load(std::memory_order_acquire) || s.seek_to.load() >= 0) {
        return s.shown_from / s.sample_rate;
    }
    double sample = 0;
    double at = 0;
    double rate = 0;
    for (;;) {
        const unsigned before = s.heard_sequence.load(std::memory_order_acquire);
        sample = s.heard_sample.load(std::memory_order_relaxed);
        at = s.heard_at_s.load(std::memory_order_relaxed);
        rate = s.heard_rate.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1u) == 0 && before == s.heard_sequence.load(std::memory_order_relaxed)) break;
    }
    if (rate <= 0) return s.shown_from / s.sample_rate;  // no block yet
    const double given = s.position.load(std::memory_order_acquire);
    const double heard = sample + (steady_seconds() - at) * rate;
    const double low = std::max(s.shown_from, s.shown_latest);
    s.shown_latest = std::clamp(heard, low, std::max(low, given));
    return s.shown_latest / s.sample_rate;
}

void stop_player(player& p, int timeout_ms) {
    stop_playing(p);
    if (p.audio_started) p.audio_thread->start([] { audio::stop_audio(); });
    p.audio_started = false;
    if (!p.audio_thread->waitForDone(timeout_ms)) {
        // Its destructor would wait for ever; the process is ending anyway.
        static_cast<void>(p.audio_thread.release());
        p.audio_thread = std::make_unique<QThreadPool>();
    }
}

}  // namespace auscora::review
