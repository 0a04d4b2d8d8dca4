// The recorder's "Saved" dialog with its "Review" button: OK stays the default (Return and
// Escape dismiss it and start nothing), "Review" starts the real auscora-review on the pair, found
// beside the program or on PATH.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "app/saved_dialog.hpp"
#include "review/fixtures.hpp"
#include "support/event_loop.hpp"
#include "support/sim_audio.hpp"

namespace auscora::app {
namespace {

namespace fs = std::filesystem;

// The processes whose command line is exactly `argv`.
std::vector<pid_t> processes_running(const std::vector<std::string>& argv) {
    // Each process's /proc/<pid>/cmdline holds its arguments, each ended by a NUL byte; the text
    // is split on those bytes and the whole list must equal `argv`, so a process started with any
    // extra or different argument does not count.
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        // Only all-digit entries are processes; others such as "self" or "cpuinfo" are skipped,
        // which also lets std::stoi below read the name.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        std::vector<std::string> args;
        // Worked example: "a\0b\0" (4 bytes) gives at=0 → "a", at=2 → "b", at=4 and the loop ends;
        // text with no final NUL takes its tail through the npos branch.
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\0', at);
            args.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        // A process that ended after the listing leaves empty text, hence no arguments, so it
        // never matches a non-empty `argv`.
        if (args == argv) found.push_back(std::stoi(pid));
    }
    return found;
}

// A shell script that exits at once, with owner read, write and execute permission, so the lookup
// can find it as a program.
void make_executable(const fs::path& path) {
    test::write_text(path, "#!/bin/sh\nexit 0\n");
    fs::permissions(path, fs::perms::owner_all);
}

// Shows the dialog (with `findings` below the names) and, once it is up, lets `answer` look at it
// and close it.
void show_and_answer(QWidget* parent, const QString& raw,
                     const std::function<void(QMessageBox*)>& answer,
                     const QString& findings = {}) {
    // `answered` makes the answer run once, even though the poll keeps firing while the box is
    // still closing.
    bool answered = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The modal widget can exist before it is shown; answering it then could be lost, so the
        // poll waits for it to be visible.
        if (!box || answered || !box->isVisible()) return;
        answered = true;
        answer(box);
        // Whatever the answer did, never leave a box open.
        QTimer::singleShot(2000, box, [box] { box->done(0); });
    });
    poll.start(10);
    // The poll fires from inside the dialog's own event loop; the check below expects this call to
    // return only once the box has closed.
    show_saved_dialog(parent, "Saved as:\nA_raw.wav\nA_filtered.wav", raw, {}, findings);
    EXPECT_TRUE(answered);
}

TEST(ReviewProgram, IsFoundBesideTheProgramFirstThenOnThePath) {
    const fs::path beside = test::make_temp_dir("beside");
    const fs::path on_path = test::make_temp_dir("on-path");
    make_executable(on_path / "auscora-review");
    const QByteArray old_path = qgetenv("PATH");
    // PATH holds only `on_path`, so an auscora-review installed elsewhere cannot be picked up; the
    // old value is put back at the end.
    qputenv("PATH", QByteArray(on_path.c_str()));
    EXPECT_EQ(find_review_program(QString::fromStdString(beside.string())),
              QString::fromStdString((on_path / "auscora-review").string()));
    make_executable(beside / "auscora-review");
    // With a program both beside and on PATH, the one beside wins.
    EXPECT_EQ(find_review_program(QString::fromStdString(beside.string())),
              QString::fromStdString((beside / "auscora-review").string()));
    fs::remove(on_path / "auscora-review");
    fs::remove(beside / "auscora-review");
    EXPECT_EQ(find_review_program(QString::fromStdString(beside.string())), QString());
    // With no auscora-review on PATH, start_review is expected to give non-empty text instead of
    // starting anything.
    EXPECT_FALSE(start_review("/nowhere/x_raw.wav").isEmpty());
    qputenv("PATH", old_path);
    fs::remove_all(beside);
    fs::remove_all(on_path);
}

TEST(SavedDialog, KeepsOkAsTheDefaultAndReviewOpensThePair) {
    const fs::path folder = test::make_temp_dir("saved-dialog");
    const test::fixture_pair pair =
        test::write_pair(folder, "A", "Heart", "20250314_092955", test::tone(100, 0.1, 2), false);
    const QString raw = QString::fromStdString(pair.raw.string());
    // The real program, from the build tree, on PATH (this test is not beside it).
    const QByteArray old_path = qgetenv("PATH");
    // The build directory comes first on PATH, so its auscora-review is found before any other.
    qputenv("PATH", QByteArray(AUSCORA_REVIEW_DIR) + ":" + old_path);
    // The expected command line is the program's full path and the raw file as its only argument;
    // processes_running needs it to match exactly.
    const std::vector<std::string> command = {std::string(AUSCORA_REVIEW_DIR) + "/auscora-review",
                                              pair.raw.string()};
    test::use_audio_config("none");  // what the started program will list: nothing, quietly
    test::end_audio();
    QWidget parent;
    parent.show();

    // Return takes OK: the dialog goes, nothing starts.
    show_and_answer(&parent, raw, [](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "Saved");
        EXPECT_EQ(box->text(), "Saved as:\nA_raw.wav\nA_filtered.wav");
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        ASSERT_EQ(box->buttons().size(), 2);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Ok));
        EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::Ok));
        QTest::keyClick(box, Qt::Key_Return);
    });
    show_and_answer(&parent, raw, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    // Gives a wrongly started program time to appear before checking that none runs.
    test::run_events_for(300);
    EXPECT_TRUE(processes_running(command).empty());

    // "Review" starts auscora-review on the pair's raw file.
    show_and_answer(&parent, raw, [](QMessageBox* box) {
        // "Review" is found by its text, since only OK has a standard button role to look up.
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == "Review") b->click();
        }
    });
    std::vector<pid_t> started;
    // Each poll stores the matching processes in `started`, so after success it holds their pids.
    EXPECT_TRUE(test::run_events_until(
        [&] { return !(started = processes_running(command)).empty(); }, 5000));
    // The started review program is ended here so it does not outlive the test; the next wait
    // checks that it is gone.
    for (const pid_t pid : started) kill(pid, SIGTERM);
    EXPECT_TRUE(test::run_events_until([&] { return processes_running(command).empty(); }, 5000));
    qputenv("PATH", old_path);
    fs::remove_all(folder);
}

// Every other class gets (1 − p) / 4 and the called class gets p, e.g. p = 0.78 leaves 0.055 for
// each other class.
analysis::lung_sounds lungs_called(analysis::lung_record_class call, double p) {
    analysis::lung_sounds lung{call, {}, {}, 16.0};
    lung.probabilities.fill((1 - p) / 4);
    lung.probabilities[static_cast<std::size_t>(call)] = p;
    return lung;
}

// One line when the clinician may act on it at once: a murmur possible, adventitious lung sounds
// likely, a recording too poor to judge. Nothing when nothing calls for it.
TEST(SavedDialog, SaysInOneLineWhatTheFindingsCallFor) {
    using analysis::lung_record_class;
    using analysis::murmur_call;
    using analysis::murmur_timing;
    // The expected lines give the probability as a whole percent: 0.834 → 83 %, 0.995 → 100 %,
    // 0.655 → 66 %; an absent murmur, a normal lung call or no findings at all give an empty line.
    const struct {
        std::optional<analysis::murmur_finding> murmur;
        std::optional<analysis::lung_sounds> lung;
        QString line;
    } rows[] = {
        {analysis::murmur_finding{murmur_call::present, 0.834, murmur_timing::systolic},
         std::nullopt, "A systolic murmur is possible (83 %): a screening aid, not a diagnosis."},
        {analysis::murmur_finding{murmur_call::present, 0.9, murmur_timing::diastolic},
         std::nullopt, "A diastolic murmur is possible (90 %): a screening aid, not a diagnosis."},
        {analysis::murmur_finding{murmur_call::present, 0.995, murmur_timing::both}, std::nullopt,
         "A systolic and diastolic murmur is possible (100 %): a screening aid, not a "
         "diagnosis."},
        {analysis::murmur_finding{murmur_call::present, 0.61, murmur_timing::none}, std::nullopt,
         "A murmur is possible (61 %): a screening aid, not a diagnosis."},
        {analysis::murmur_finding{murmur_call::unknown, 0.4, murmur_timing::none}, std::nullopt,
         "The heart sounds are too faint or noisy to tell whether there is a murmur: record "
         "again."},
        {analysis::murmur_finding{murmur_call::absent, 0.1, murmur_timing::none}, std::nullopt, ""},
        {std::nullopt, std::nullopt, ""},
        {std::nullopt, lungs_called(lung_record_class::das, 0.78),
         "Crackles are likely (DAS, 78 %): a screening aid, not a diagnosis."},
        {std::nullopt, lungs_called(lung_record_class::cas, 0.655),
         "Wheezes or rhonchi are likely (CAS, 66 %): a screening aid, not a diagnosis."},
        {std::nullopt, lungs_called(lung_record_class::cas_das, 0.5),
         "Wheezes and crackles are likely (CAS and DAS, 50 %): a screening aid, not a "
         "diagnosis."},
        {std::nullopt, lungs_called(lung_record_class::poor_quality, 0.9),
         "The lung sounds are too faint or noisy to judge: record again."},
        {std::nullopt, lungs_called(lung_record_class::normal, 0.9), ""},
    };
    // The expected line is printed with a failure so the failing row can be told apart.
    for (const auto& r : rows) {
        EXPECT_EQ(findings_line(r.murmur, r.lung), r.line) << r.line.toStdString();
    }
}

// The line stands below the names, apart from them; OK stays the default.
TEST(SavedDialog, ShowsTheFindingsLineBelowTheNames) {
    QWidget parent;
    parent.show();
    const QString line =
        findings_line(std::nullopt, lungs_called(analysis::lung_record_class::das, 0.78));
    // The empty findings row checks that the box then has no informative text at all.
    for (const QString& findings : {line, QString()}) {
        // The raw path does not exist; it is never used because Review is not pressed.
        show_and_answer(
            &parent, "/nowhere/A_raw.wav",
            [&](QMessageBox* box) {
                EXPECT_EQ(box->text(), "Saved as:\nA_raw.wav\nA_filtered.wav");
                EXPECT_EQ(box->informativeText(), findings);
                EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Ok));
                // Return takes the default OK, which closes the box and lets the next row show a
                // fresh one.
                QTest::keyClick(box, Qt::Key_Return);
            },
            findings);
    }
}

}  // namespace
}  // namespace auscora::app
