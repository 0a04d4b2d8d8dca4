// The simulated audio of a whole test program as a GoogleTest environment: one private jackd and
// the standard signal files from before the first test to after the last, and PortAudio on
// `config` when one is named. Register it at namespace scope, so that it is set up before any
// test runs:
//   const auto* const environment =
//       ::testing::AddGlobalTestEnvironment(new test::sim_audio_environment);
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/sim_audio.hpp"

namespace auscora::test {

struct sim_audio_environment : ::testing::Environment {
    std::string config;  // an ALSA configuration of tests/alsa/, or none

    sim_audio_environment() = default;
    explicit sim_audio_environment(std::string alsa_config) : config(std::move(alsa_config)) {}

    void SetUp() override {
        ASSERT_NO_THROW({
            start_jack_clock();
            write_standard_signals();
            if (!config.empty()) use_audio_config(config);
        }) << "simulated audio";
    }
    void TearDown() override {
        stop_jack_clock();  // thaws a frozen server first; also ends PortAudio
        remove_sim_data_dir();
    }
};

}  // namespace auscora::test
