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
#include <string_view>
#include <vector>

namespace auscora::test {

// Private JACK server for this test process; stopped by stop_jack_clock() or at exit.
void start_jack_clock();
void stop_jack_clock();

// The folder of the signal files the configs read (AUDIOSIM_DATA), created on first use.
const std::filesystem::path& sim_data_dir();
// Deletes that folder and its files. Call it last: sim_data_dir() does not make the folder again.
void remove_sim_data_dir();

// A fresh empty folder under the system's temporary folder.
std::filesystem::path make_temp_dir(std::string_view tag);

// Points ALSA at tests/alsa/<config>.conf and (re)initialises PortAudio.
void use_audio_config(std::string_view config);
void end_audio();  // Pa_Terminate, when initialised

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
