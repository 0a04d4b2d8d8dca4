// The live input stream: a PortAudio input stream whose callback feeds live_buffer.
//
// How to use: after Pa_Initialize (done by the program at start-up) and once the device name has
// been resolved to a PortAudio device index, call start_live_waveform(index) on the GUI thread. It
// opens and starts one input stream on that device (at most one: a second call while the stream is
// open does nothing): mono at 8000 Hz when the device offers that, otherwise at the device's
// default rate (and smallest channel count), converted to 8000 Hz on a thread beside the stream.
// On failure it prints the single line "Live stream error: <message>" to standard output and
// leaves the chart flat. When the name cannot be resolved, the caller prints that line itself with
// report_live_stream_error(text). Call stop_live_waveform() before Pa_Terminate at program end.
// Every block of 8000 Hz samples (straight from the callback, or from the converter) is shifted
// into live_buffer and followed by request_redraw(redraw_pending), which the live chart polls (see
// live/chart.hpp); `stream` is non-null exactly while the stream is open.
#pragma once

#include <portaudio.h>

#include <string_view>

namespace auscora::live {

// The program's live input stream; nullptr while none is open.
extern PaStream* stream;

// PortAudio stream callback (real-time: no allocation, no I/O, no waiting; always paContinue).
// `user_data` is the open stream's own state; nullptr stands for a mono block at 8000 Hz.
int audio_callback(const void* input, void* output, unsigned long frames,
                   const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status,
                   void* user_data) noexcept;

// Prints "Live stream error: <message>" as one line to standard output and flushes it.
void report_live_stream_error(std::string_view message);

// Opens and starts the live stream on a PortAudio device index (GUI thread). No-op while a stream
// is open. Any failure is reported with report_live_stream_error and leaves no stream open.
void start_live_waveform(int device_index);

// Aborts and closes the live stream if one is open. Returns once the close is done, or at once
// when the input has stalled (the close, which then blocks until the input runs again, goes on by
// itself; see audio::end_stream).
void stop_live_waveform();

}  // namespace auscora::live
