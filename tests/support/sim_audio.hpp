// Simulated audio input devices for tests on machines without a sound card.
//
// The devices are real ALSA devices, reached through the real PortAudio: each one is an ALSA `file`
// PCM that replaces what it captures with the samples of a raw float32 mono file, on top of a
// private JACK server with a dummy driver that only supplies the clock (8000 Hz, 256-frame
// periods). ALSA_CONFIG_PATH points at one of the configs in tests/alsa/, which replaces the
// system configuration, so PortAudio lists exactly the devices that config defines. The
// `null.conf` devices have no clock at all: a capture returns at once with the same exact samples,
// which keeps tests fast where pacing does not matter.
//
// Use: call start_jack_clock() before the first use_audio_config() of a paced config, put the
// signal files into sim_data_dir() with write_f32(), and switch configs with use_audio_config().
// jackd must be up before Pa_Initialize, and must not be stopped while a stream is open.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace auscora::test {

// Private JACK server for this test process, at `rate` frames per second: the rate every device
// of the paced configs offers, and the only one. A server running at another rate is stopped and
// started again (PortAudio is terminated first; initialise it again with use_audio_config()).
// Stopped by stop_jack_clock() or at exit, always with SIGTERM: a killed jackd leaves its entry
// in JACK's small table of servers. The fixed server name is held by one process at a time; a
// second test process that wants it waits until it is free. jackd gets SIGTERM, too, when the
// thread that started it ends (call this from the test's main thread), so that a test killed at
// its timeout leaves no server behind.
void start_jack_clock(int rate = 8000);
void stop_jack_clock();
int jack_clock_rate();  // 0 when no server runs

// A JACK client named `name` whose one output port beeps (440 Hz, amplitude 0.5, 0.1 s) twice a
// second (jack_metro): PortAudio's JACK host lists it as an input device of that name when
// initialised after it. Stopped with SIGTERM by stop_jack_metronome() or with the server.
void start_jack_metronome(const std::string& name);
void stop_jack_metronome();

// Freezes and thaws the server (SIGSTOP, SIGCONT): every paced device stops delivering, like a
// pulled device or a frozen sound server. stop_jack_clock() thaws it first.
void pause_jack_clock();
void resume_jack_clock();

// Has a child process stop this whole process (SIGSTOP) `after_ms` from now and let it go on
// (SIGCONT) `for_ms` later, while the sound server runs on. Its JACK client stops too, so the
// samples of that time are lost without any flag.
void freeze_this_process(int after_ms, int for_ms);

// The threads of this process.
std::vector<int> process_threads();
// Holds up a PortAudio stream's own thread for `ms` milliseconds (a signal whose handler sleeps)
// while the sound server keeps running: the device's buffer overflows as when hardware outpaces a
// reader that falls behind. The thread is the newest one, among those not in `before`, that
// waits for the device (in poll). Returns false when there is none.
bool hold_up_audio_thread(const std::vector<int>& before, int ms);

// The folder of the signal files the configs read (AUDIOSIM_DATA), created on first use and
// removed at exit.
const std::filesystem::path& sim_data_dir();
// Deletes that folder and its files now. Call it last: sim_data_dir() does not make it again.
void remove_sim_data_dir();

// Points ALSA at tests/alsa/<config>.conf and (re)initialises PortAudio.
void use_audio_config(std::string_view config);
// Pa_Terminate, when initialised, once the program's background stream work (closes, late opens)
// has ended.
void end_audio();

// The PortAudio index of the input device with this name, or -1 (PortAudio must be initialised).
int find_input_device(std::string_view name);

void write_f32(const std::filesystem::path& path, std::span<const float> samples);
std::vector<float> read_f32(const std::filesystem::path& path);

// An aperiodic test signal: seeded noise plus a slow chirp, within ±0.5. A periodic signal could
// not show an offset or a dropped block.
std::vector<float> test_signal(std::size_t n, unsigned seed);

// Writes the standard signal files: stethoscope.f32 (seed 1) and microphone.f32 (seed 2), each
// 70 s long (longer than any capture).
void write_standard_signals();
std::vector<float> standard_signal(std::string_view device_file);  // "stethoscope" or "microphone"

}  // namespace auscora::test
