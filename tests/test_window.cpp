// The real window, offscreen: its form, its dialogs and whole recording jobs through the real
// PortAudio on simulated devices.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFontInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>

#include "app/audio_system.hpp"
#include "app/main_window.hpp"
#include "app/program.hpp"
#include "dsp/filters.hpp"
#include "live/chart.hpp"
#include "live/live_stream.hpp"
#include "recording/recording_job.hpp"
#include "resources/resources.hpp"
#include "support/event_loop.hpp"
#include "support/sim_audio.hpp"

namespace auscora {
namespace {

namespace fs = std::filesystem;

struct seen_dialog {
    QString title;
    QString text;
    bool error = false;
    bool start_enabled = false;  // the "Start Recording" button while the dialog was open
};

// Answers every modal dialog as it appears: records message boxes and presses OK; any other
// dialog (the folder chooser) goes to `other`, which must close it. So no test hangs on a dialog.
struct dialog_answerer {
    std::vector<seen_dialog> seen;
    std::function<void(QWidget*)> other = [](QWidget* w) { w->close(); };
    QPushButton* start_button = nullptr;
    QTimer timer;

    dialog_answerer() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible()) return;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen.push_back({box->windowTitle(), box->text(),
                                box->icon() == QMessageBox::Critical,
                                start_button && start_button->isEnabled()});
                box->accept();
            } else {
                other(modal);
            }
        });
        timer.start();
    }
};

bool wait_until(const std::function<bool()>& done, int timeout_ms = 20000) {
    return test::run_events_until(done, timeout_ms);
}

std::vector<float> wav_samples(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(58);
    std::vector<float> s((fs::file_size(path) - 58) / 4);
    in.read(reinterpret_cast<char*>(s.data()), static_cast<std::streamsize>(s.size() * 4));
    return s;
}

QStringList items(const QComboBox* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
    return out;
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        folder = test::make_temp_dir("window");
        use_config("null");
    }
    void TearDown() override {
        EXPECT_TRUE(wait_until([] { return recording::active_jobs() == 0; }))
            << "a recording job did not end";
        ui.reset();
        fs::remove_all(folder);
    }
    void use_config(const char* config) {
        test::use_audio_config(config);
        ui = app::build_main_window(app::input_devices(app::enumerate_devices()),
                                    app::default_input_device());
        ui->window->show();
        answerer.start_button = ui->start_button;
    }
    // Presses "Start Recording" and waits until `count` dialogs were answered and the job ended.
    void record(std::size_t count) {
        QTest::mouseClick(ui->start_button, Qt::LeftButton);
        EXPECT_TRUE(wait_until([&] {
            return answerer.seen.size() >= count && recording::active_jobs() == 0;
        })) << "dialogs seen: "
            << answerer.seen.size();
    }

    fs::path folder;
    std::unique_ptr<app::main_window> ui;
    dialog_answerer answerer;
};

TEST_F(Window, WindowAndInitialForm) {
    QWidget* window = ui->window.get();
    EXPECT_EQ(window->windowTitle(), "ORVA AUSCORA");
    EXPECT_EQ(window->minimumSize(), QSize(700, 1000));
    EXPECT_EQ(window->maximumSize(), QSize(700, 1000));
    EXPECT_EQ(window->size(), QSize(700, 1000));
    EXPECT_FALSE(window->windowIcon().isNull());

    EXPECT_EQ(ui->name_var->text(), "");
    EXPECT_EQ(ui->organ_var->currentText(), "Heart");
    EXPECT_EQ(items(ui->organ_var), (QStringList{"Heart", "Lungs"}));
    EXPECT_EQ(items(ui->device_var),
              (QStringList{"Sim Stethoscope", "Sim Microphone", "Sim Silence"}));
    EXPECT_EQ(ui->device_var->currentText(), "Sim Stethoscope");
    EXPECT_EQ(ui->duration_var->currentText(), "10");
    EXPECT_EQ(items(ui->duration_var), (QStringList{"10", "15", "20", "30", "60"}));
    EXPECT_EQ(ui->lpf_var->currentText(), "200");
    EXPECT_EQ(items(ui->lpf_var), (QStringList{"200", "500", "1000"}));
    EXPECT_FALSE(ui->organ_var->isEditable());
    EXPECT_EQ(ui->folder_path, QDir::currentPath());
    EXPECT_EQ(ui->folder_label->text(), QDir::currentPath());
    EXPECT_EQ(ui->start_button->text(), "Start Recording");
    EXPECT_EQ(ui->browse_button->text(), "Browse Folder");
    EXPECT_EQ(ui->live_section->title(), "Live Waveform (Buffered)");

    QStringList titles;
    // A title shows "&&" as one "&".
    for (const QGroupBox* box : window->findChildren<QGroupBox*>()) {
        titles << QString(box->title()).replace("&&", "&");
    }
    EXPECT_EQ(titles, (QStringList{"Patient Name", "Organ & Audio Input", "Recording Settings",
                                   "Save Location", "Live Waveform (Buffered)"}));
    QStringList labels;
    for (const QLabel* label : window->findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains("ORVA AUSCORA"));
    EXPECT_TRUE(labels.contains("Designed by Talvenor \U0001F493"));

    // The embedded faces really render.
    EXPECT_EQ(QFontInfo(ui->start_button->font()).family(), "Oswald");
    // The live section takes the height the other rows leave.
    EXPECT_GT(ui->live_section->height(), 350);
}

TEST_F(Window, FormChecksStartNoJob) {
    struct row {
        QString name;
        QString title;
        QString text_start;
    };
    const row rows[] = {
        {"", "Missing Input", "Please enter a name."},
        {"   \t ", "Missing Input", "Please enter a name."},
        {"a/b", "Invalid Input", "The name must not contain"},
        {"a\\b", "Invalid Input", "The name must not contain"},
        {"two\nlines", "Invalid Input", "The name must not contain control characters"},
        {QString(221, 'x'), "Invalid Input", "The name is too long"},
    };
    ui->folder_path = QString::fromStdString(folder.string());
    for (const row& r : rows) {
        answerer.seen.clear();
        ui->name_var->setText(r.name);
        record(1);
        ASSERT_EQ(answerer.seen.size(), 1u) << r.name.toStdString();
        EXPECT_EQ(answerer.seen[0].title, r.title) << r.name.toStdString();
        EXPECT_TRUE(answerer.seen[0].text.startsWith(r.text_start))
            << answerer.seen[0].text.toStdString();
        EXPECT_TRUE(answerer.seen[0].error);
    }
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(Window, RecordsAConditionedPair) {
    ui->name_var->setText("  Patient A  ");
    ui->organ_var->setCurrentText("Lungs");
    ui->lpf_var->setCurrentText("500");
    ui->folder_path = QString::fromStdString(folder.string());
    record(2);
    ASSERT_EQ(answerer.seen.size(), 2u);
    EXPECT_EQ(answerer.seen[0].title, "Recording");
    EXPECT_EQ(answerer.seen[0].text, "Recording 10 sec at 8kHz...");
    EXPECT_FALSE(answerer.seen[0].error);
    EXPECT_TRUE(answerer.seen[0].start_enabled);
    EXPECT_EQ(answerer.seen[1].title, "Saved");
    const QRegularExpression saved(
        "^Saved as:\\n(Patient A_Lungs_\\d{8}_\\d{6})_raw\\.wav\\n\\1_filtered\\.wav$");
    const auto match = saved.match(answerer.seen[1].text);
    ASSERT_TRUE(match.hasMatch()) << answerer.seen[1].text.toStdString();
    const std::string base = match.captured(1).toStdString();

    const auto raw = wav_samples(folder / (base + "_raw.wav"));
    const auto filtered = wav_samples(folder / (base + "_filtered.wav"));
    const auto signal = test::standard_signal("stethoscope");
    ASSERT_EQ(raw.size(), 80000u);
    ASSERT_EQ(filtered.size(), 80000u);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), signal.begin()));
    const std::vector<double> expected = dsp::lowpass_filter(
        dsp::notch_filter(std::vector<double>(signal.begin(), signal.begin() + 80000), 50, 8000),
        500, 8000);
    for (std::size_t i = 0; i < filtered.size(); ++i) {
        ASSERT_EQ(filtered[i], static_cast<float>(expected[i])) << "sample " << i;
    }
}

TEST_F(Window, FailuresEndInTheErrorDialog) {
    ui->name_var->setText("P");
    ui->folder_path = QString::fromStdString((folder / "gone").string());
    record(1);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].title, "Error");
    EXPECT_TRUE(answerer.seen[0].text.contains("No such file or directory"))
        << answerer.seen[0].text.toStdString();

    use_config("unopenable");
    answerer.seen.clear();
    ui->name_var->setText("P");
    ui->folder_path = QString::fromStdString(folder.string());
    ASSERT_EQ(ui->device_var->currentText(), "Sim Unplugged");
    record(2);
    ASSERT_EQ(answerer.seen.size(), 2u);
    EXPECT_EQ(answerer.seen[0].title, "Recording");
    EXPECT_EQ(answerer.seen[1].title, "Error");
    EXPECT_TRUE(answerer.seen[1].error);
    EXPECT_TRUE(answerer.seen[1].text.startsWith("Unanticipated host error"))
        << answerer.seen[1].text.toStdString();
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(Window, CancelledChooserSavesInTheWorkingDirectory) {
    answerer.other = [](QWidget* w) {
        if (auto* chooser = qobject_cast<QFileDialog*>(w)) chooser->reject();
    };
    QTest::mouseClick(ui->browse_button, Qt::LeftButton);
    EXPECT_TRUE(ui->folder_path.isEmpty());
    EXPECT_TRUE(ui->folder_label->text().isEmpty());

    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    ui->name_var->setText("Here");
    record(2);
    fs::current_path(previous);
    ASSERT_EQ(answerer.seen.size(), 2u);
    EXPECT_EQ(answerer.seen[1].title, "Saved");
    std::size_t pairs = 0;
    for (const auto& e : fs::directory_iterator(folder)) pairs += e.path().extension() == ".wav";
    EXPECT_EQ(pairs, 2u);
}

TEST_F(Window, ChosenFolderIsTaken) {
    const QString chosen = QString::fromStdString(folder.string());
    answerer.other = [chosen](QWidget* w) {
        if (auto* chooser = qobject_cast<QFileDialog*>(w)) {
            chooser->setDirectory(chosen);
            static_cast<QDialog*>(chooser)->accept();
        }
    };
    QTest::mouseClick(ui->browse_button, Qt::LeftButton);
    EXPECT_EQ(ui->folder_path, chosen);
    EXPECT_EQ(ui->folder_label->text(), chosen);
}

// The live chart follows the device chosen when it opened; a recording from another device, made
// while the live stream runs, is still exact.
TEST_F(Window, LiveChartAndRecordingSideBySide) {
    use_config("sim");
    QCustomPlot* chart = live::build_chart(ui->live_section);
    app::follow_recordings(*ui, chart);
    std::vector<std::string> badges;  // what the badge showed, every 100 ms
    QTimer badge_probe;
    QObject::connect(&badge_probe, &QTimer::timeout,
                     [&] { badges.push_back(live::recording_badge(chart)); });
    badge_probe.start(100);
    ASSERT_EQ(ui->device_var->currentText(), "Sim Stethoscope");
    live::start_live_waveform(app::resolve_device(ui->devices, "Sim Stethoscope"));
    ASSERT_NE(live::stream, nullptr);

    ui->device_var->setCurrentText("Sim Microphone");
    ui->name_var->setText("Side");
    ui->folder_path = QString::fromStdString(folder.string());
    record(2);
    ASSERT_EQ(answerer.seen.size(), 2u);
    ASSERT_EQ(answerer.seen[1].title, "Saved") << answerer.seen[1].text.toStdString();
    test::run_events_for(400);  // a pending redraw and the badge's last update
    live::stop_live_waveform();
    badge_probe.stop();

    // The badge counted the capture's seconds and was gone once it had ended.
    std::set<std::string> shown_badges(badges.begin(), badges.end());
    for (const char* text : {"\u25cf REC 2 / 10 s", "\u25cf REC 9 / 10 s"}) {
        EXPECT_TRUE(shown_badges.count(text)) << text;
    }
    EXPECT_EQ(badges.back(), "");
    EXPECT_EQ(badges.front(), "");

    const QString raw_name = answerer.seen[1].text.split('\n')[1];
    const auto raw = wav_samples(folder / raw_name.toStdString());
    const auto microphone = test::standard_signal("microphone");
    ASSERT_EQ(raw.size(), 80000u);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), microphone.begin()));

    // After more than five seconds the chart holds 40,000 consecutive stethoscope samples that
    // end on a block boundary.
    const std::vector<double> shown = live::chart_values(chart);
    const auto stethoscope = test::standard_signal("stethoscope");
    ASSERT_EQ(shown.size(), 40000u);
    bool found = false;
    for (std::size_t end = 157 * 256; end <= stethoscope.size() && !found; end += 256) {
        found = std::equal(shown.begin(), shown.end(), stethoscope.begin() + (end - 40000),
                           [](double a, float b) { return a == static_cast<double>(b); });
    }
    EXPECT_TRUE(found) << "the chart does not show the stethoscope's latest samples";
}

TEST(RecordingBadge, OneLinePerCaptureAtAnInjectedTime) {
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    const std::vector<recording::capture_progress> captures = {
        {1, t0, 30}, {2, t0 + std::chrono::seconds(5), 10}};
    using lines = std::vector<std::string>;
    EXPECT_EQ(app::recording_badge_lines({}, t0), lines{});
    EXPECT_EQ(app::recording_badge_lines(captures, t0 + std::chrono::milliseconds(12300)),
              (lines{"REC 12 / 30 s", "REC 7 / 10 s"}));
    EXPECT_EQ(app::recording_badge_lines(captures, t0 + std::chrono::seconds(40)),
              (lines{"REC 30 / 30 s", "REC 10 / 10 s"}));
}

TEST_F(Window, NoInputDevicesEndsTheProgram) {
    test::use_audio_config("none");
    test::end_audio();  // the program initialises PortAudio itself
    int status = 0;
    status = app::run_program(*qApp);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].title, "No input devices");
    EXPECT_EQ(answerer.seen[0].text, "No audio input devices found!");
    EXPECT_TRUE(answerer.seen[0].error);
}

}  // namespace
}  // namespace auscora

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const auto dir = auscora::test::make_temp_dir("xdg");
        qputenv("XDG_RUNTIME_DIR", dir.c_str());
    }
    QApplication app(argc, argv);
    auscora::resources::load_fonts();
    auscora::test::start_jack_clock();
    auscora::test::write_standard_signals();
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    auscora::test::stop_jack_clock();
    return status;
}
