// Simulated input devices for the live monitor's tests: signal files, a private jackd, ALSA config.
#include "sim_audio.hpp"

#include <fcntl.h>
#include <portaudio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <random>
#include <thread>

extern char** environ;

namespace auscora::live::testing {

namespace {

using namespace std::chrono_literals;

bool write_f32(const std::filesystem::path& file, const std::vector<float>& samples) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return static_cast<bool>(out);
}

// Starts `argv` with standard output and error going to `log` (appended). -1 on failure.
pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& log) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

// Waits for `pid` to end, up to `limit`; its exit status, or -1 if it is still running.
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= give_up) return -1;
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

std::vector<float> stethoscope_signal(std::size_t samples) {
    constexpr double rate = 8000.0;
    std::mt19937 random(20240611);
    std::normal_distribution<double> noise(0.0, 0.0015);
    std::uniform_real_distribution<double> jitter(-0.08, 0.08);
    std::vector<double> signal(samples);
    for (double& s : signal) s = noise(random);

    // A heart sound: a short decaying tone under a raised-sine envelope.
    auto add_sound = [&](double start_s, double length_s, double hz, double amplitude) {
        const auto first = static_cast<std::size_t>(start_s * rate);
        const auto count = static_cast<std::size_t>(length_s * rate);
        for (std::size_t i = 0; i < count && first + i < samples; ++i) {
            const double t = double(i) / rate;
            const double envelope = std::sin(std::numbers::pi * t / length_s);
            signal[first + i] += amplitude * envelope * std::exp(-t * 8.0) *
                                 std::sin(2.0 * std::numbers::pi * hz * t);
        }
    };
    for (double beat = 0.15; beat * rate < double(samples); beat += 0.86 + jitter(random)) {
        add_sound(beat, 0.11, 48.0 + 20.0 * jitter(random), 0.042 + 0.05 * jitter(random));
        add_sound(beat + 0.31 + 0.3 * jitter(random), 0.08, 70.0, 0.028 + 0.05 * jitter(random));
    }

    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        out[i] = static_cast<float>(std::clamp(signal[i], -0.05, 0.05));
    }
    return out;
}

std::string start_sim_audio(sim_audio& sim) {
    sim.server_name = "auscora-live-" + std::to_string(getpid());
    char folder_template[] = "/tmp/auscora-live-sim-XXXXXX";
    if (mkdtemp(folder_template) == nullptr) return "cannot make a temporary folder";
    sim.folder = folder_template;

    if (!write_f32(sim.folder / "stethoscope.f32", stethoscope_signal(signal_file_samples))) {
        return "cannot write stethoscope.f32";
    }
    // The microphone device needs a file of its own or it disappears from the device list.
    std::vector<float> microphone = stethoscope_signal(signal_file_samples);
    for (float& s : microphone) s = -0.5f * s;
    if (!write_f32(sim.folder / "microphone.f32", microphone)) return "cannot write microphone.f32";

    setenv("JACK_DEFAULT_SERVER", sim.server_name.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("AUDIOSIM_DATA", sim.folder.c_str(), 1);

    const std::filesystem::path log = sim.folder / "jackd.log";
    sim.jackd_pid = spawn({"jackd", "-n", sim.server_name, "-r", "-t", "2000", "-d", "dummy", "-r",
                           "8000", "-p", "256", "-C", "0", "-P", "0"},
                          log);
    if (sim.jackd_pid < 0) return "cannot start jackd";

    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up) {
        if (wait_exit(sim.jackd_pid, 0ms) >= 0) {
            sim.jackd_pid = -1;
            return "jackd ended at start-up (see " + log.string() + ")";
        }
        const pid_t lsp = spawn({"jack_lsp"}, sim.folder / "jack_lsp.log");
        if (lsp >= 0 && wait_exit(lsp, 5s) == 0) return {};
        std::this_thread::sleep_for(50ms);
    }
    return "jackd did not answer within 10 s";
}

void stop_sim_audio(sim_audio& sim) {
    if (sim.jackd_pid > 0) {
        kill(sim.jackd_pid, SIGTERM);
        if (wait_exit(sim.jackd_pid, 3s) < 0) {
            kill(sim.jackd_pid, SIGKILL);
            wait_exit(sim.jackd_pid, 3s);
        }
        sim.jackd_pid = -1;
    }
    std::error_code ignored;
    if (!sim.server_name.empty()) {
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("jack_sem.") && name.find(sim.server_name) != std::string::npos) {
                std::filesystem::remove(entry.path(), ignored);
            }
        }
    }
    if (!sim.folder.empty()) std::filesystem::remove_all(sim.folder, ignored);
}

void use_alsa_config(const std::string& file_name) {
    const std::string path = std::string(AUSCORA_LIVE_TEST_ALSA_DIR) + "/" + file_name;
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
}

int find_input_device(const std::string& name) {
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info != nullptr && info->maxInputChannels > 0 && name == info->name) return i;
    }
    return -1;
}

}  // namespace auscora::live::testing
