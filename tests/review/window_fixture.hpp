// The fixture of the review window's tests offscreen: the window shown at a size its views fit,
// PortAudio on no devices (playback has nothing to play to), a fresh folder for the test's
// files, removed after it, and every message box answered (dialogs.hpp).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "review/dialogs.hpp"
#include "review/review_window.hpp"
#include "support/sim_audio.hpp"

namespace auscora::test {

class review_window_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { use_audio_config("none"); }
    static void TearDownTestSuite() { end_audio(); }
    void SetUp() override {
        ui = review::build_review_window();
        ui->window->resize(1200, 860);
        ui->window->show();
    }
    void TearDown() override {
        ui.reset();
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path folder = make_temp_dir("review-window");
    std::unique_ptr<review::review_window> ui;
    box_answerer answerer;
};

}  // namespace auscora::test
