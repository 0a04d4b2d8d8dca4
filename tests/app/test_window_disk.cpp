// The real window, offscreen, saving on a small real drive (tmpfs) that fills up during the
// capture: the "Error" dialog offers to save the recording elsewhere or to discard it, a discard
// must be confirmed, and closing the window while the recording is unsaved asks first. Real
// PortAudio on the unpaced simulated devices (tests/alsa/).
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "app/main_window.hpp"
#include "audio/audio_system.hpp"
#include "recording/naming.hpp"
#include "recording/recording_job.hpp"
#include "support/event_loop.hpp"
#include "support/sim_audio.hpp"
#include "support/small_disk.hpp"

namespace auscora {
namespace {

namespace fs = std::filesystem;

// One dialog as the test saw it.
struct seen_dialog {
    QString title;
    QString text;
    QStringList buttons;
};

// Notes each dialog as it is shown (once: not again when it is back on top after another) and
// lets `answer` deal with it, from the event loop; `answer` must close it, at once or later.
struct dialog_driver : QObject {
    std::vector<seen_dialog> seen;
    std::function<void(QWidget*)> answer;

    dialog_driver() { qApp->installEventFilter(this); }
    ~dialog_driver() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* object, QEvent* event) override {
        auto* dialog = qobject_cast<QDialog*>(object);
        if (event->type() != QEvent::Show || !dialog || !dialog->isWindow()) return false;
        seen_dialog s;
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            s = {box->windowTitle(), box->text(), {}};
            for (QAbstractButton* b : box->buttons()) s.buttons << b->text();
            s.buttons.sort();  // their order on screen is the platform's
        } else {
            s.title = dialog->metaObject()->className();
        }
        seen.push_back(s);
        QTimer::singleShot(0, dialog, [this, dialog] { answer(dialog); });
        return false;
    }
};

void click(QWidget* dialog, const QString& button) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_NE(box, nullptr) << "not a message box";
    ASSERT_TRUE(box->isVisible());
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == button) {
            b->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << button.toStdString() << " in " << box->text().toStdString();
    box->done(0);
}

// Saves a picture of a dialog when AUSCORA_TEST_SHOTS names a folder.
void save_shot(QWidget* widget, const char* name) {
    if (const char* dir = std::getenv("AUSCORA_TEST_SHOTS"))
        widget->grab().save(QString::fromUtf8(dir) + "/" + name);
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class WindowDisk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::write_standard_signals();
        test::use_audio_config("null");  // captures as fast as the machine allows
    }
    static void TearDownTestSuite() { test::end_audio(); }
    void SetUp() override {
        elsewhere = test::make_temp_dir("elsewhere");
        ui = app::build_main_window(audio::input_devices(audio::enumerate_devices()),
                                    audio::default_input_device());
        ui->window->show();
        ui->name_var->setText("Disk");
        ui->device_var->setCurrentText("Sim Stethoscope");
        ui->folder_path = QString::fromStdString(disk.root.string());
    }
    void TearDown() override {
        EXPECT_TRUE(test::run_events_until([] { return recording::active_jobs() == 0; }, 20000))
            << "the job did not end";
        ui.reset();
        fs::remove_all(elsewhere);
    }
    // Presses "Start Recording"; the drive fills up while "Recording" shows, so that the pair
    // cannot be written after the capture. Then `script` answers the dialogs after "Recording",
    // in turn, until the job ends.
    void record_onto_a_full_drive(std::vector<std::function<void(QWidget*)>> script) {
        std::size_t step = 0;
        driver.answer = [&](QWidget* w) {
            if (driver.seen.size() == 1) {
                disk.fill_leaving(0);
                qobject_cast<QMessageBox*>(w)->accept();
                return;
            }
            if (step < script.size()) {
                script[step++](w);
            } else {
                ADD_FAILURE() << "unexpected dialog " << driver.seen.back().title.toStdString();
                static_cast<QDialog*>(w)->done(0);
            }
        };
        QTest::mouseClick(ui->start_button, Qt::LeftButton);
        EXPECT_TRUE(test::run_events_until(
            [&] { return step == script.size() && recording::active_jobs() == 0; }, 30000))
            << "the job did not end after " << step << " dialogs";
    }
    // The titles of the dialogs seen, in order.
    std::vector<std::string> titles() const {
        std::vector<std::string> t;
        for (const seen_dialog& s : driver.seen) t.push_back(s.title.toStdString());
        return t;
    }

    test::small_disk disk{2 * 1024 * 1024};
    fs::path elsewhere;
    std::unique_ptr<app::main_window> ui;
    dialog_driver driver;
};

// The "Error" dialog says what failed and offers "Save Elsewhere..."; "Discard" asks first (here
// cancelled), and so does closing the window (cancelled: it stays open). The recording is then
// saved in the folder chosen, with "Saved" as usual.
TEST_F(WindowDisk, TheRecordingIsSavedElsewhereAndNothingLosesItUnasked) {
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    bool open_after_cancelled_close = false;
    QWidget* error_box = nullptr;
    record_onto_a_full_drive({
        [](QWidget* w) {
            save_shot(w, "unsaved-error.png");
            click(w, "Discard");
        },
        [](QWidget* w) {
            save_shot(w, "discard-recording.png");
            click(w, "Cancel");
        },
        [&](QWidget* w) {  // the "Error" dialog is back
            error_box = w;
            ui->window->close();
        },
        [&](QWidget* w) {
            save_shot(w, "unsaved-recording.png");
            click(w, "Cancel");
            QTimer::singleShot(0, [&] {
                open_after_cancelled_close = ui->window->isVisible();
                click(error_box, "Save Elsewhere...");  // still open
            });
        },
        [&](QWidget* w) {
            auto* chooser = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(chooser, nullptr);
            chooser->setDirectory(QString::fromStdString(elsewhere.string()));
            static_cast<QDialog*>(chooser)->accept();
        },
        [](QWidget* w) { click(w, "OK"); },
    });
    EXPECT_EQ(titles(),
              (std::vector<std::string>{"Recording", "Error", "Discard Recording", "Error",
                                        "Unsaved Recording", "QFileDialog", "Saved"}));
    ASSERT_EQ(driver.seen.size(), 7u);
    const seen_dialog& error = driver.seen[1];
    EXPECT_TRUE(error.text.startsWith("Cannot write a recording in \"" +
                                      QString::fromStdString(disk.root.string()) +
                                      "\": No space left on device"))
        << error.text.toStdString();
    EXPECT_TRUE(error.text.endsWith(
        "\n\nThe recording is held in memory until you save it elsewhere or discard it."));
    EXPECT_EQ(error.buttons, (QStringList{"Discard", "Save Elsewhere..."}));
    EXPECT_EQ(driver.seen[2].text,
              "Discard the recording held in memory? It cannot be recovered afterwards.");
    EXPECT_EQ(driver.seen[4].text, "A recording has not been saved. Quit and discard it?");
    EXPECT_EQ(driver.seen[4].buttons, (QStringList{"Cancel", "Discard and Quit"}));
    EXPECT_TRUE(open_after_cancelled_close);
    EXPECT_TRUE(ui->window->isVisible());

    // In the chosen folder: the pair, named as usual, and its sidecar; on the drive nothing.
    const QStringList saved = driver.seen[6].text.split('\n');
    ASSERT_EQ(saved.size(), 3) << driver.seen[6].text.toStdString();
    const std::string raw = saved[1].toStdString();
    const std::string base = raw.substr(0, raw.size() - recording::raw_suffix.size());
    EXPECT_TRUE(base.starts_with("Disk_Heart_")) << base;
    EXPECT_EQ(names_in(elsewhere),
              (std::vector<std::string>{base + ".json", saved[2].toStdString(), raw}));
    EXPECT_EQ(fs::file_size(elsewhere / raw), 320058u);
    EXPECT_EQ(names_in(disk.root), std::vector<std::string>{"filler"});
    EXPECT_EQ(recording::unsaved_recordings(), 0);
}

// A confirmed "Discard" ends the job: no "Saved", nothing kept anywhere.
TEST_F(WindowDisk, AConfirmedDiscardEndsTheJob) {
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    record_onto_a_full_drive({
        [](QWidget* w) { click(w, "Discard"); },
        [](QWidget* w) { click(w, "Discard"); },
    });
    EXPECT_EQ(titles(), (std::vector<std::string>{"Recording", "Error", "Discard Recording"}));
    EXPECT_EQ(names_in(disk.root), std::vector<std::string>{"filler"});
    EXPECT_EQ(recording::unsaved_recordings(), 0);
}

// Quitting from the question closes the window; the event loop's end then ends the "Error"
// dialog without a choice, which, the user having chosen to quit, lets the recording go.
TEST_F(WindowDisk, QuittingWithTheRecordingUnsavedClosesTheWindow) {
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    QWidget* error_box = nullptr;
    record_onto_a_full_drive({
        [&](QWidget* w) {
            error_box = w;
            ui->window->close();
        },
        [&](QWidget* w) {
            click(w, "Discard and Quit");
            // As the end of the program's event loop ends every dialog.
            QTimer::singleShot(0, [&] { static_cast<QDialog*>(error_box)->done(0); });
        },
    });
    EXPECT_EQ(titles(), (std::vector<std::string>{"Recording", "Error", "Unsaved Recording"}));
    EXPECT_FALSE(ui->window->isVisible());
    EXPECT_EQ(recording::unsaved_recordings(), 0);
}

}  // namespace
}  // namespace auscora
