// The live input stream: a PortAudio input stream whose callback feeds live_buffer.
//
// How to use: after Pa_Initialize (done by the program at start-up) and once the device name has
// been resolved to a PortAudio device index, call start_live_waveform(index) on the GUI thread. It
// returns at once and opens one input stream on that device on a thread of its own (at most one:
// a second call while the stream is open or opening does nothing): mono at 8000 Hz when the
// device offers that, otherwise at the device's default rate (and smallest channel count),
// converted to 8000 Hz on a thread beside the stream. The open has audio::open_limit to finish
// (one on a frozen sound server blocks until the server runs again); the stream then reaches the
// GUI thread through its event loop, which sets `stream`. On failure, or when the open does not
// finish in time, the single line "Live stream error: <message>" is printed to standard output
// and the chart stays flat; a stream that opens too late is closed at once. When the name cannot
// be resolved, the caller prints that line itself with report_live_stream_error(text). Call
// stop_live_waveform() before Pa_Terminate at program end.
// Every block of 8000 Hz samples (straight from the callback, or from the converter) is shifted
// into live_buffer and followed by request_redraw(redraw_pending), which the live chart polls (see
// live/chart.hpp).
#pragma once

#include <portaudio.h>

#include <string_view>

namespace auscora::live {

// The program's live input stream (GUI thread); nullptr until the GUI thread has taken an open
// stream, and after stop_live_waveform().
extern PaStream* stream;

// PortAudio stream callback (real-time: no allocation, no I/O, no waiting; always paContinue).
// `user_data` is the open stream's own state; nullptr stands for a mono block at 8000 Hz.
int audio_callback(const void* input, void* output, unsigned long frames,
                   const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status,
                   void* user_data) noexcept;

// Prints "Live stream error: <message>" as one line to standard output and flushes it.
void report_live_stream_error(std::string_view message);

// Begins opening and starting the live stream on a PortAudio device index (GUI thread) and
// returns at once. No-op while a stream is open or opening. Any failure is reported with
// report_live_stream_error and leaves no stream open.
void start_live_waveform(int device_index);

// Whether the open begun by start_live_waveform() is still under way (GUI thread): it ends with
// `stream` set, or with the error line printed.
bool live_stream_opening();

// Aborts and closes the live stream if one is open; an open still under way has its stream
// closed when it returns. Returns once the close is done, or at once when the input has stalled
// (the close, which then blocks until the input runs again, goes on by itself; see
// audio::end_stream).
void stop_live_waveform();

}  // namespace auscora::live
