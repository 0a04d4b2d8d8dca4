#include "support/sim_audio.hpp"

#include <fcntl.h>
#include <portaudio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace auscora::test {

namespace fs = std::filesystem;

namespace {

pid_t jack_pid = 0;
std::string jack_name;
bool audio_up = false;

// Starts a program found on PATH with its output discarded.
pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? pid : 0;
}

int run(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv);
    if (!pid) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void remove_jack_semaphores(const std::string& name) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev/shm", ec)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("jack_sem.", 0) == 0 && file.find(name) != std::string::npos) {
            fs::remove(entry.path(), ec);
        }
    }
}

}  // namespace

void start_jack_clock() {
    if (jack_pid) return;
    // One fixed name: JACK reclaims a registry entry only under the same name, so per-run names
    // would fill its small registry after a few runs that were killed.
    jack_name = "auscora-test";
    setenv("JACK_DEFAULT_SERVER", jack_name.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    jack_pid = spawn({"jackd", "-n", jack_name, "-r", "-t", "2000", "-d", "dummy", "-r", "8000",
                      "-p", "256", "-C", "0", "-P", "0"});
    if (!jack_pid) throw std::runtime_error("cannot start jackd");
    std::atexit(stop_jack_clock);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (run({"jack_lsp"}) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("jackd did not come up");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void stop_jack_clock() {
    end_audio();
    if (!jack_pid) return;
    kill(jack_pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(jack_pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (waitpid(jack_pid, &status, WNOHANG) == 0) {
        kill(jack_pid, SIGKILL);
        waitpid(jack_pid, &status, 0);
    }
    jack_pid = 0;
    remove_jack_semaphores(jack_name);
}

fs::path make_temp_dir(std::string_view tag) {
    std::string pattern =
        (fs::temp_directory_path() / ("auscora-" + std::string(tag) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

const fs::path& sim_data_dir() {
    static const fs::path dir = [] {
        fs::path d = make_temp_dir("sim");
        setenv("AUDIOSIM_DATA", d.c_str(), 1);
        return d;
    }();
    return dir;
}

void remove_sim_data_dir() {
    std::error_code ignored;
    fs::remove_all(sim_data_dir(), ignored);
}

void use_audio_config(std::string_view config) {
    end_audio();
    sim_data_dir();
    const fs::path conf = fs::path(AUSCORA_TEST_ALSA_DIR) / (std::string(config) + ".conf");
    if (!fs::exists(conf)) throw std::runtime_error("no ALSA config " + conf.string());
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    if (Pa_Initialize() != paNoError) throw std::runtime_error("Pa_Initialize failed");
    audio_up = true;
}

void end_audio() {
    if (audio_up) Pa_Terminate();
    audio_up = false;
}

int find_input_device(std::string_view name) {
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info != nullptr && info->maxInputChannels > 0 && name == info->name) return i;
    }
    return -1;
}

void write_f32(const fs::path& path, std::span<const float> samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size_bytes()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<float> read_f32(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> samples(fs::file_size(path) / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}

std::vector<float> test_signal(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        const double chirp = 0.25 * std::sin(2 * M_PI * (20 * t + 3 * t * t));
        s[i] = static_cast<float>(chirp) + noise(random);
    }
    return s;
}

std::vector<float> standard_signal(std::string_view device_file) {
    constexpr std::size_t length = 70 * 8000;
    return test_signal(length, device_file == "stethoscope" ? 1 : 2);
}

void write_standard_signals() {
    for (const char* name : {"stethoscope", "microphone"}) {
        write_f32(sim_data_dir() / (std::string(name) + ".f32"), standard_signal(name));
    }
}

}  // namespace auscora::test
