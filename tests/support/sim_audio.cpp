#include "support/sim_audio.hpp"

#include <fcntl.h>
#include <portaudio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "audio/audio_system.hpp"

extern char** environ;

namespace auscora::test {

namespace fs = std::filesystem;

namespace {

pid_t jack_pid = 0;
pid_t metronome_pid = 0;
int jack_rate = 0;
bool jack_paused = false;
int name_claim = -1;  // a socket bound to the server's name while this process uses it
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

// The full path of a program on PATH ("" when there is none).
std::string on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const fs::path candidate = fs::path(folders.substr(start, end - start)) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return "";
}

// Like spawn(), for a program that must not outlive this test process: it gets SIGTERM when the
// calling thread ends, also when the process is killed (a test timeout). A server left running
// would keep its name and its entry in JACK's small table of servers.
pid_t spawn_tied(const std::vector<std::string>& argv) {
    const std::string program = on_path(argv.at(0));
    if (program.empty()) return 0;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {  // only async-signal-safe calls from here to exec
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);  // the parent is already gone
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(program.c_str(), args.data());
        _exit(127);
    }
    return pid > 0 ? pid : 0;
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

// Claims the fixed server name for this process: test processes started side by side (two
// ctest runs, say) would otherwise start, use and stop one another's servers. The claim is a
// socket in the abstract namespace, so it goes with the process however that ends.
void claim_server_name(const std::string& name) {
    if (name_claim >= 0) return;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;  // no claim to be had: go on without one
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string claim = "auscora-test-jack-" + name;
    std::memcpy(address.sun_path + 1, claim.data(), claim.size());  // sun_path[0] == 0: abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + claim.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    bool told = false;
    while (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno != EADDRINUSE) {
            close(fd);
            return;
        }
        if (!told) {
            std::fprintf(stderr, "sim_audio: waiting for another test process to free \"%s\"\n",
                         name.c_str());
            told = true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            close(fd);
            throw std::runtime_error("the JACK server name " + name + " stayed in use");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    name_claim = fd;
}

bool jack_running() {
    int status = 0;
    return jack_pid != 0 && waitpid(jack_pid, &status, WNOHANG) == 0;
}

std::atomic<int> hold_up_ms{0};

void sleep_in_signal(int) {
    const int ms = hold_up_ms.load();
    timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

std::string first_line(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

void start_jack_clock(int rate) {
    if (jack_pid && jack_rate == rate) return;
    if (jack_pid) stop_jack_clock();
    // One fixed name: JACK reclaims a registry entry only under the same name, so per-run names
    // would fill its small registry after a few runs that were killed.
    jack_name = "auscora-test";
    claim_server_name(jack_name);
    setenv("JACK_DEFAULT_SERVER", jack_name.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);

    static bool stop_at_exit = [] { return std::atexit(stop_jack_clock) == 0; }();
    static_cast<void>(stop_at_exit);

    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    auto wait_a_little = [&](const char* what) {
        if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error(what);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    for (;;) {
        // A server of this name that is not ours (a test process whose harness claims no name):
        // wait until it has gone, rather than use it or fail to start beside it.
        bool told = false;
        while (run({"jack_lsp"}) == 0) {
            if (!told) {
                std::fprintf(stderr, "sim_audio: waiting for another JACK server \"%s\" to end\n",
                             jack_name.c_str());
                told = true;
            }
            wait_a_little("another JACK server of the same name stayed up");
        }
        jack_pid = spawn_tied({"jackd", "-n", jack_name, "-r", "-t", "2000", "-d", "dummy", "-r",
                               std::to_string(rate), "-p", "256", "-C", "0", "-P", "0"});
        if (!jack_pid) throw std::runtime_error("cannot start jackd");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (jack_running() && run({"jack_lsp"}) != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("jackd did not come up");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (jack_running()) break;
        jack_pid = 0;  // another server took the name first
        wait_a_little("jackd kept ending at start-up");
    }
    jack_rate = rate;
}

void start_jack_metronome(const std::string& name) {
    if (metronome_pid) return;
    metronome_pid =
        spawn_tied({"jack_metro", "-n", name, "-b", "120", "-f", "440", "-A", "0.5", "-D", "100"});
    if (!metronome_pid) throw std::runtime_error("cannot start jack_metro");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // `name` is a test's fixed client name, not outside input.
    while (run({"sh", "-c", "jack_lsp | grep -q '^" + name + ":'"}) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the JACK client " + name + " did not come up");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void stop_jack_metronome() {
    if (!metronome_pid) return;
    kill(metronome_pid, SIGTERM);
    int status = 0;
    waitpid(metronome_pid, &status, 0);
    metronome_pid = 0;
}

void stop_jack_clock() {
    if (jack_pid && jack_paused) resume_jack_clock();  // a stopped process takes no SIGTERM
    end_audio();
    stop_jack_metronome();
    if (!jack_pid) return;
    kill(jack_pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (waitpid(jack_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Never SIGKILL: that would leave its entry in JACK's table of servers for good.
            std::fprintf(stderr,
                         "sim_audio: jackd (pid %d, server %s) did not end within 15 s of "
                         "SIGTERM and is left running; stop it with SIGTERM\n",
                         static_cast<int>(jack_pid), jack_name.c_str());
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    jack_pid = 0;
    jack_rate = 0;
    remove_jack_semaphores(jack_name);
    if (name_claim >= 0) close(name_claim);
    name_claim = -1;
}

int jack_clock_rate() {
    return jack_rate;
}

void pause_jack_clock() {
    if (!jack_pid || jack_paused) return;
    kill(jack_pid, SIGSTOP);
    jack_paused = true;
}

void resume_jack_clock() {
    if (!jack_pid || !jack_paused) return;
    kill(jack_pid, SIGCONT);
    jack_paused = false;
}

void freeze_this_process(int after_ms, int for_ms) {
    const std::string me = std::to_string(getpid());
    const std::string script = "sleep " + std::to_string(after_ms / 1000.0) + "; kill -STOP " + me +
                               "; sleep " + std::to_string(for_ms / 1000.0) + "; kill -CONT " + me;
    const pid_t child = spawn({"sh", "-c", script});
    if (!child) throw std::runtime_error("cannot start the freezing shell");
    // Reaped once it has let this process go on.
    std::thread([child] {
        int status = 0;
        waitpid(child, &status, 0);
    }).detach();
}

std::vector<int> process_threads() {
    std::vector<int> threads;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) {
        threads.push_back(std::stoi(entry.path().filename().string()));
    }
    std::sort(threads.begin(), threads.end());
    return threads;
}

bool hold_up_audio_thread(const std::vector<int>& before, int ms) {
    // PortAudio's ALSA thread waits for the device in poll(); JACK's client threads wait on a
    // socket or a futex. A look may catch the ALSA thread between two waits (running its
    // callback, slowly under a sanitizer), so look again for up to a second.
    int chosen = 0;
    for (int look = 0; look < 200 && chosen == 0; ++look) {
        if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (int thread : process_threads()) {
            if (std::binary_search(before.begin(), before.end(), thread)) continue;
            const std::string wchan =
                first_line(fs::path("/proc/self/task") / std::to_string(thread) / "wchan");
            if (wchan.find("poll") != std::string::npos) chosen = std::max(chosen, thread);
        }
    }
    if (chosen == 0) return false;
    hold_up_ms = ms;
    struct sigaction action {};
    action.sa_handler = sleep_in_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    return syscall(SYS_tgkill, getpid(), chosen, SIGUSR1) == 0;
}

const fs::path& sim_data_dir() {
    static const fs::path dir = [] {
        fs::path d = make_temp_dir("sim");
        setenv("AUDIOSIM_DATA", d.c_str(), 1);
        return d;
    }();
    // Registered once `dir` exists, so that it runs before `dir` is destroyed.
    static const bool removed_at_exit = std::atexit(remove_sim_data_dir) == 0;
    static_cast<void>(removed_at_exit);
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
    if (!audio_up) return;
    if (!audio::wait_for_background_audio(std::chrono::seconds(20))) {
        std::fprintf(stderr, "sim_audio: a stream close or open is still blocked\n");
    }
    Pa_Terminate();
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
