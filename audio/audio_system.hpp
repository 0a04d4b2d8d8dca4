// The audio layer's lifetime: start-up and tear-down of PortAudio, the lock that every stream open
// and close holds, the enumeration that feeds the device lists, how long an open may take, and
// ending a stream without ever waiting on a stalled input.
#pragma once

#include <portaudio.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/devices.hpp"

namespace auscora::audio {

// Pa_Initialize, with ALSA's own diagnostics and libjack's messages while it looks for a JACK
// server silenced (they are the audio layer's chatter, not the program's). Throws
// std::runtime_error with PortAudio's message on failure.
void start_audio();
// Pa_Terminate, once the stream work on other threads (below) has ended; waits up to a second for
// it, but not for work that a stalled input holds up (closes of stalled streams, opens past their
// deadline), which may never end. While any is left, PortAudio is left as it is: tearing it down
// under a close could crash the program on its way out.
void stop_audio();

// Every device PortAudio enumerates, and its default input and output devices (no_device when
// there is none).
std::vector<device_info> enumerate_devices();
int default_input_device();
int default_output_device();

// Opening and closing streams from several threads at once is not something PortAudio promises
// to survive; every stream open and close in the program (the live stream, each capture) holds
// this lock. No holder ever waits on the GUI thread.
std::mutex& audio_open_lock();

// PortAudio's message for an error code, with the host's own text when it has one.
std::string audio_error_text(int pa_error);

// Ends a stream without ever waiting on a stalled input. Pa_AbortStream returns at once even then;
// Pa_CloseStream blocks for as long as a stalled sound server does, so the close runs on a thread
// of its own, and `keep` (whatever the callback wrote into) lives until it has returned. A stream
// whose input was delivering is closed under audio_open_lock(); a stalled one without it, so that
// a close that stays blocked holds up no later open. Waits up to `wait` for the close and returns
// whether it has finished. No callback runs once this returns.
bool end_stream(PaStream* stream, bool input_stalled, std::shared_ptr<void> keep,
                std::chrono::milliseconds wait);

// How long a stream's open may take: opens take well under a second, even on USB and Bluetooth
// devices, but one on a frozen sound server blocks until it runs again.
inline constexpr std::chrono::milliseconds open_limit{5000};

// Stream work on threads of its own (the closes above, the opens with a deadline), which a
// stalled input can hold up. Pa_Terminate must not run under it: stop_audio() waits for it, and
// so do tests before they switch PortAudio configurations.
void begin_background_audio();
// `was_stalled`: background_audio_stalled() was called for this piece of work.
void end_background_audio(bool was_stalled = false);
// A piece of background work that a stalled input holds up (an open past its deadline):
// stop_audio() no longer waits for it, as for the close of a stalled stream. At most once per
// piece, which then ends with end_background_audio(true).
void background_audio_stalled();
int background_audio_pending();
bool wait_for_background_audio(std::chrono::milliseconds timeout);

}  // namespace auscora::audio
