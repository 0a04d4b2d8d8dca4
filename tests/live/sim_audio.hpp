// Simulated input devices for the live monitor's tests, through the real PortAudio -> ALSA path:
// a private jackd (dummy driver, 8000 Hz, 256-frame periods) is the clock, and ALSA `file`
// devices defined in tests/live/alsa/ deliver known float32 signals at real-time pace.
//
// How to use: start_sim_audio(sim) once (it writes the signal files into a temporary folder and
// waits until jackd answers), then for each configuration use_alsa_config("asound-sim.conf") and
// Pa_Initialize; Pa_Terminate before switching configuration and before stop_sim_audio(sim).
// Never stop jackd while a stream is open: the stream hangs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace auscora::live::testing {

struct sim_audio {
    std::string server_name;
    pid_t jackd_pid = -1;
    std::filesystem::path folder;  // signal files and jackd's log
};

// The signal the "Sim Stethoscope" device delivers: heart sounds (S1 and S2 bursts at an
// irregular rate near 70 per minute) over faint noise, within +-0.05; no two stretches alike.
std::vector<float> stethoscope_signal(std::size_t samples);

// Samples in each signal file: longer than any capture in the tests (past the end: zeros).
inline constexpr std::size_t signal_file_samples = 8000 * 20;

// Writes the signal files, starts jackd and waits for it (up to 10 s). Sets JACK_DEFAULT_SERVER,
// JACK_NO_START_SERVER and AUDIOSIM_DATA for this process. Empty on success, else what failed.
std::string start_sim_audio(sim_audio& sim);

// Ends jackd, removes its semaphores and the temporary folder.
void stop_sim_audio(sim_audio& sim);

// Points ALSA at one of the configurations in tests/live/alsa/ (takes effect at Pa_Initialize).
void use_alsa_config(const std::string& file_name);

// The index of the PortAudio input device with this name, or -1.
int find_input_device(const std::string& name);

}  // namespace auscora::live::testing
