// Starting the audio layer where no JACK server runs (the usual desktop): libjack's complaints
// while PortAudio probes for one never reach standard error, and what JACK says afterwards still
// does.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "audio/audio_system.hpp"

namespace auscora {
namespace {

// What `run` writes on file descriptor 2, where libjack and ALSA write.
std::string standard_error_of(const std::function<void()>& run) {
    std::fflush(stderr);
    std::FILE* capture = std::tmpfile();  // removed by the system once closed
    if (!capture) return "tmpfile failed";
    const int saved = dup(2);
    dup2(fileno(capture), 2);
    run();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
    std::fclose(capture);
    return text;
}

class AudioStart : public ::testing::Test {
protected:
    void SetUp() override {
        // A server name no one runs, whatever else runs on the machine.
        const std::string name = "auscora-no-server-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        // ALSA without devices, the same on every machine: PortAudio's JACK host is what looks
        // for a server.
        setenv("ALSA_CONFIG_PATH", AUSCORA_TEST_ALSA_DIR "/none.conf", 1);
    }
};

TEST_F(AudioStart, ProbingForJackIsQuietAndLaterJackErrorsAreNot) {
    EXPECT_EQ(standard_error_of([] {
                  audio::start_audio();
                  audio::enumerate_devices();
                  audio::stop_audio();
              }),
              "");
    // Twice: the quiet handlers are installed afresh each time, not only once.
    EXPECT_EQ(standard_error_of([] {
                  audio::start_audio();
                  audio::stop_audio();
              }),
              "");

    const std::string later = standard_error_of([] {
        jack_status_t status{};
        jack_client_t* client = jack_client_open("auscora-test", JackNoStartServer, &status);
        if (client) jack_client_close(client);
    });
    EXPECT_NE(later.find("Cannot connect to server"), std::string::npos) << later;
}

}  // namespace
}  // namespace auscora
