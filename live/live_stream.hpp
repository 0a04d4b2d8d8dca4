// The live input stream: a PortAudio input stream whose callback feeds live_buffer.
//
// How to use: after Pa_Initialize (done by the program at start-up) and once the device name has
// been resolved to a PortAudio device index, call start_live_waveform(index) on the GUI thread. It
// opens and starts one 8000 Hz mono float32 input stream on that device (at most one: a second call
// while the stream is open does nothing); on failure it prints the single line
// "Live stream error: <PortAudio's message>" to standard output and leaves the chart flat. When the
// name cannot be resolved, the caller prints that line itself with report_live_stream_error(text).
// Call stop_live_waveform() before Pa_Terminate at program end. audio_callback is the stream's
// callback: it shifts channel 0 of each block into live_buffer and sets redraw_pending, which the
// live chart polls (see live/chart.hpp).
#pragma once

#include <portaudio.h>

#include <string_view>

namespace auscora::live {

// The program's live input stream; nullptr while none is open.
extern PaStream* stream;

// PortAudio stream callback (real-time: no allocation, no I/O, no waiting; always paContinue).
int audio_callback(const void* input, void* output, unsigned long frames,
                   const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status,
                   void* user_data) noexcept;

// Prints "Live stream error: <message>" as one line to standard output and flushes it.
void report_live_stream_error(std::string_view message);

// Opens and starts the live stream on a PortAudio device index (GUI thread). No-op while a stream
// is open. Any failure is reported with report_live_stream_error and leaves no stream open.
void start_live_waveform(int device_index);

// Aborts and closes the live stream if one is open.
void stop_live_waveform();

}  // namespace auscora::live
