// The real window, offscreen: its form, its icon, its dialogs, start-up through run_program and
// whole recording jobs through the real PortAudio on simulated devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <portaudio.h>
#include <qcustomplot.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFontInfo>
#include <QImage>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "analysis/heart_sounds.hpp"
#include "app/main_window.hpp"
#include "app/program.hpp"
#include "app/saved_dialog.hpp"
#include "audio/audio_system.hpp"
#include "dsp/filters.hpp"
#include "live/chart.hpp"
#include "live/live_stream.hpp"
#include "live/sample_window.hpp"
#include "recording/recording_job.hpp"
#include "recording/sidecar.hpp"
#include "support/event_loop.hpp"
#include "support/read_back.hpp"
#include "support/sim_audio.hpp"
#include "support/sim_audio_environment.hpp"

namespace auscora {
namespace {

namespace fs = std::filesystem;
using test::wav_samples;

// One jackd and one set of signal files for the whole run.
[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new test::sim_audio_environment);

struct seen_dialog {
    QString title;
    QString text;
    bool error = false;
    bool start_enabled = false;  // the "Start Recording" button while the dialog was open
    QDateTime shown_at;          // local time when it was seen, at most one poll after it opened
    bool has_icon = false;       // a window icon with a picture
    QString informative;         // the line below a message box's text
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
                seen.push_back(
                    {box->windowTitle(), box->text(), box->icon() == QMessageBox::Critical,
                     start_button && start_button->isEnabled(), QDateTime::currentDateTime(),
                     !box->windowIcon().pixmap(32).isNull(), box->informativeText()});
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

QStringList items(const QComboBox* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
    return out;
}

// The local time in a recording's file name ("..._20250314_093005_raw.wav"); invalid if none.
QDateTime name_time(const QString& file_name) {
    const auto match = QRegularExpression("_(\\d{8}_\\d{6})_raw\\.wav$").match(file_name);
    return QDateTime::fromString(match.captured(1), "yyyyMMdd_HHmmss");
}

// An icon as the window shows it at title-bar size.
QImage icon_image(const QIcon& icon) {
    return icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The window's first list holding `entry`: the program's own window has no handles for tests.
QComboBox* list_with(QWidget* window, const QString& entry) {
    for (QComboBox* list : window->findChildren<QComboBox*>()) {
        if (items(list).contains(entry)) return list;
    }
    return nullptr;
}

// Everything written to standard output (file descriptor 1) while it exists goes to `file`.
struct captured_stdout {
    fs::path file;
    int saved = -1;
    explicit captured_stdout(fs::path path) : file(std::move(path)) {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    captured_stdout(const captured_stdout&) = delete;
    captured_stdout& operator=(const captured_stdout&) = delete;
    ~captured_stdout() {
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    std::string text() const {
        std::fflush(stdout);
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// A JACK client with one output port playing a constant: PortAudio's JACK host API lists it as
// an input device named after the client, beside the ALSA devices (a name ALSA cannot repeat).
struct jack_output_client {
    static constexpr float level = 0.125f;  // unlike any sample of the simulated files
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;

    explicit jack_output_client(const char* name) {
        client = jack_client_open(name, JackNoStartServer, nullptr);
        if (client == nullptr) return;
        port = jack_port_register(client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(
            client,
            [](jack_nframes_t frames, void* self) {
                auto* port = static_cast<jack_output_client*>(self)->port;
                auto* out = static_cast<float*>(jack_port_get_buffer(port, frames));
                std::fill(out, out + frames, level);
                return 0;
            },
            this);
        if (port == nullptr || jack_activate(client) != 0) {
            jack_client_close(client);
            client = nullptr;
        }
    }
    jack_output_client(const jack_output_client&) = delete;
    jack_output_client& operator=(const jack_output_client&) = delete;
    ~jack_output_client() {
        if (client == nullptr) return;
        jack_deactivate(client);
        jack_client_close(client);
    }
};

// Whether `shown` is zeros followed by the first samples of `signal` (what the live window holds
// a whole number of blocks after the stream opened, before five seconds have passed).
bool shows_start_of(const std::vector<double>& shown, const std::vector<float>& signal) {
    if (shown.size() != live::window_samples) return false;
    for (std::size_t received = 256; received <= shown.size(); received += 256) {
        const std::size_t zeros = shown.size() - received;
        if (std::all_of(shown.begin(), shown.begin() + zeros, [](double v) { return v == 0; }) &&
            std::equal(shown.begin() + zeros, shown.end(), signal.begin(),
                       [](double a, float b) { return a == static_cast<double>(b); })) {
            return true;
        }
    }
    return false;
}

bool all_zero(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return v == 0; });
}

std::set<fs::path> files_in(const fs::path& folder) {
    std::set<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path());
    return found;
}

// The base name a "Saved" dialog's text names.
std::string saved_base(const QString& saved_text) {
    const QRegularExpression saved("^Saved as:\\n(.+)_raw\\.wav\\n\\1_filtered\\.wav$");
    const auto match = saved.match(saved_text);
    EXPECT_TRUE(match.hasMatch()) << saved_text.toStdString();
    return match.captured(1).toStdString();
}

recording::recording_sidecar read_sidecar(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path << " missing";
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    return recording::parse_sidecar(text);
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
        build_window();
    }
    // A new window on the devices PortAudio lists now, built in the current working directory.
    void build_window() {
        ui = app::build_main_window(audio::input_devices(audio::enumerate_devices()),
                                    audio::default_input_device());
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

    // Records `name` and checks that the raw file the "Saved" dialog names holds the simulated
    // stethoscope's 10 s: the device chosen was the one recorded from.
    void expect_recorded_from_the_stethoscope(const QString& name) {
        ui->name_var->setText(name);
        ui->folder_path = QString::fromStdString(folder.string());
        record(2);
        ASSERT_EQ(answerer.seen.size(), 2u);
        ASSERT_EQ(answerer.seen[1].title, "Saved") << answerer.seen[1].text.toStdString();
        const auto raw = wav_samples(folder / answerer.seen[1].text.split('\n')[1].toStdString());
        const auto stethoscope = test::standard_signal("stethoscope");
        ASSERT_EQ(raw.size(), 80000u);
        EXPECT_TRUE(std::equal(raw.begin(), raw.end(), stethoscope.begin()))
            << "not the stethoscope's samples; first sample " << raw[0];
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

// The window shows heart.ico from the working directory at start; without a readable one, the
// icon built into the program.
TEST_F(Window, WindowIconFromTheWorkingDirectory) {
    // Two colours side by side: nothing like the built-in heart, and a mirrored or cropped
    // reading shows.
    QImage distinctive(32, 32, QImage::Format_ARGB32);
    distinctive.fill(QColor(0x00, 0xc0, 0x00));
    for (int y = 0; y < 32; ++y) {
        for (int x = 20; x < 32; ++x) distinctive.setPixelColor(x, y, QColor(0xff, 0x00, 0xff));
    }
    const QImage built_in = icon_image(QIcon(":/heart.ico"));
    ASSERT_FALSE(built_in.isNull());
    ASSERT_NE(built_in, distinctive);

    enum class icon_file { distinctive, missing, not_an_image };
    const struct {
        icon_file file;
        const char* what;
        const QImage& expected;
    } rows[] = {
        {icon_file::distinctive, "a heart.ico of its own", distinctive},
        {icon_file::missing, "no heart.ico", built_in},
        {icon_file::not_an_image, "a heart.ico that is no image", built_in},
    };
    const fs::path previous = fs::current_path();
    for (const auto& row : rows) {
        const fs::path dir = test::make_temp_dir("icon");
        const QString icon_path = QString::fromStdString((dir / "heart.ico").string());
        if (row.file == icon_file::distinctive) {
            ASSERT_TRUE(distinctive.save(icon_path, "ICO"));
        } else if (row.file == icon_file::not_an_image) {
            std::ofstream(dir / "heart.ico") << "not an icon";
        }
        fs::current_path(dir);
        build_window();
        fs::current_path(previous);
        // (== on the images: gtest would print their bytes)
        EXPECT_TRUE(icon_image(ui->window->windowIcon()) == row.expected) << row.what;
        fs::remove_all(dir);
    }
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

// A wiring check, not a check of the filters (tests/dsp compares them with scipy): the filtered
// file is our notch and then our low-pass at the chosen cutoff, applied to the raw capture.
void check_filter_wiring(const std::vector<float>& filtered, const std::vector<float>& raw,
                         int cutoff) {
    const std::vector<double> expected = dsp::lowpass_filter(
        dsp::notch_filter(std::vector<double>(raw.begin(), raw.end()), 50, 8000), cutoff, 8000);
    ASSERT_EQ(filtered.size(), expected.size());
    for (std::size_t i = 0; i < filtered.size(); ++i) {
        ASSERT_EQ(filtered[i], static_cast<float>(expected[i])) << "sample " << i;
    }
}

TEST_F(Window, RecordsAPairAndWiresTheFilters) {
    ui->name_var->setText("  Patient A  ");
    ui->organ_var->setCurrentText("Lungs");
    ui->lpf_var->setCurrentText("500");
    ui->folder_path = QString::fromStdString(folder.string());
    const QDateTime pressed = QDateTime::currentDateTime();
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

    // The name's time lies between the press and the "Saved" dialog (to the second).
    const QDateTime named = name_time(QString::fromStdString(base + "_raw.wav"));
    ASSERT_TRUE(named.isValid()) << base;
    EXPECT_GE(named.toSecsSinceEpoch(), pressed.toSecsSinceEpoch()) << base;
    EXPECT_LE(named.toSecsSinceEpoch(), answerer.seen[1].shown_at.toSecsSinceEpoch()) << base;

    const auto raw = wav_samples(folder / (base + "_raw.wav"));
    const auto filtered = wav_samples(folder / (base + "_filtered.wav"));
    const auto signal = test::standard_signal("stethoscope");
    ASSERT_EQ(raw.size(), 80000u);
    ASSERT_EQ(filtered.size(), 80000u);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), signal.begin()));
    check_filter_wiring(filtered, raw, 500);

    // Its sidecar: what the names do not say, and no heart fields for the lungs.
    const recording::recording_sidecar sidecar = read_sidecar(folder / (base + ".json"));
    EXPECT_EQ(sidecar.patient_name, "Patient A");
    EXPECT_EQ(sidecar.organ, "Lungs");
    EXPECT_EQ(sidecar.duration_s, 10);
    EXPECT_EQ(sidecar.conditioning.sample_rate_hz, 8000);
    EXPECT_EQ(sidecar.conditioning.lowpass_cutoff_hz, 500);
    EXPECT_EQ(sidecar.input_device, ui->device_var->currentText().toStdString());
    EXPECT_EQ(sidecar.device_sample_rate_hz, 8000);
    EXPECT_FALSE(sidecar.resampled);
    EXPECT_EQ(sidecar.raw_file, base + "_raw.wav");
    EXPECT_EQ(sidecar.filtered_file, base + "_filtered.wav");
    EXPECT_FALSE(sidecar.heart.has_value());
    EXPECT_FALSE(sidecar.murmur.has_value());
    // Its lung sounds, and "Saved" says what they call for.
    ASSERT_TRUE(sidecar.lung.has_value());
    EXPECT_EQ(answerer.seen[1].informative, app::findings_line(std::nullopt, sidecar.lung))
        << answerer.seen[1].informative.toStdString();
    const QDateTime started =
        QDateTime::fromString(QString::fromStdString(sidecar.start_time), Qt::ISODate);
    ASSERT_TRUE(started.isValid()) << sidecar.start_time;
    // The capture's start: after the press, and before the name's time, which is taken once the
    // capture is conditioned (this device delivers at once, not at real pace).
    EXPECT_GE(started.toSecsSinceEpoch(), pressed.toSecsSinceEpoch()) << sidecar.start_time;
    EXPECT_LE(started.toSecsSinceEpoch(), named.toSecsSinceEpoch()) << sidecar.start_time;
    EXPECT_EQ(files_in(folder).size(), 3u);
}

// A heart recording's sidecar carries what the analysis finds in the raw file, whatever that is
// (this device plays a chirp in noise); a sidecar name already taken is left alone and costs the
// pair nothing.
TEST_F(Window, HeartPairGetsTheHeartSoundsInItsSidecarNeverReplacingAFile) {
    ui->name_var->setText("P");
    ui->organ_var->setCurrentText("Heart");
    ui->folder_path = QString::fromStdString(folder.string());
    record(2);
    ASSERT_EQ(answerer.seen.size(), 2u);
    ASSERT_EQ(answerer.seen[1].title, "Saved") << answerer.seen[1].text.toStdString();
    const std::string base = saved_base(answerer.seen[1].text);
    const recording::recording_sidecar sidecar = read_sidecar(folder / (base + ".json"));
    EXPECT_EQ(sidecar.organ, "Heart");
    ASSERT_TRUE(sidecar.heart.has_value());
    const auto raw = wav_samples(folder / (base + "_raw.wav"));
    const analysis::heart_sounds found =
        analysis::find_heart_sounds(std::vector<double>(raw.begin(), raw.end()), 8000);
    EXPECT_EQ(sidecar.heart->reliable, found.reliable);
    EXPECT_EQ(sidecar.heart->s1.size(), found.s1.size());
    EXPECT_EQ(sidecar.heart->s2.size(), found.s2.size());
    EXPECT_EQ(std::isnan(sidecar.heart->heart_rate_bpm), std::isnan(found.heart_rate_bpm));
    // Its murmur too, and "Saved" says what it calls for.
    ASSERT_TRUE(sidecar.murmur.has_value());
    EXPECT_FALSE(sidecar.lung.has_value());
    EXPECT_EQ(answerer.seen[1].informative, app::findings_line(sidecar.murmur, std::nullopt))
        << answerer.seen[1].informative.toStdString();

    // Every name the next recording can get in the next half minute already has a sidecar.
    answerer.seen.clear();
    const QDateTime now = QDateTime::currentDateTime();
    std::set<fs::path> placeholders;
    for (int s = 0; s < 30; ++s) {
        const std::string name =
            "P_Heart_" + now.addSecs(s).toString("yyyyMMdd_HHmmss").toStdString() + ".json";
        std::ofstream(folder / name) << "not ours";
        placeholders.insert(folder / name);
    }
    record(2);
    ASSERT_EQ(answerer.seen.size(), 2u);
    ASSERT_EQ(answerer.seen[1].title, "Saved") << answerer.seen[1].text.toStdString();
    const std::string second = saved_base(answerer.seen[1].text);
    EXPECT_EQ(wav_samples(folder / (second + "_raw.wav")).size(), 80000u);
    EXPECT_EQ(wav_samples(folder / (second + "_filtered.wav")).size(), 80000u);
    for (const fs::path& p : placeholders) {
        std::ifstream in(p);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(text, "not ours") << p;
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

// The folder exists and is a folder, but no file can be made in it (sysfs refuses new files,
// even to root): the job ends in "Error" before "Recording", so nobody records in vain.
TEST_F(Window, FolderThatTakesNoFileEndsBeforeTheCapture) {
    ui->name_var->setText("P");
    ui->folder_path = "/sys";
    record(1);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].title, "Error");
    EXPECT_TRUE(answerer.seen[0].error);
    EXPECT_TRUE(answerer.seen[0].text.contains("Permission denied"))
        << answerer.seen[0].text.toStdString();
}

// Two devices with one name, through the real PortAudio: an ALSA device and a JACK client both
// called "Sim Stethoscope". Both are listed; choosing the second records from the first.
TEST_F(Window, SameNameDevicesBothListedFirstOneOpened) {
    const jack_output_client twin("Sim Stethoscope");
    ASSERT_NE(twin.client, nullptr) << "no JACK client";
    use_config("same-name");
    ASSERT_EQ(items(ui->device_var),
              (QStringList{"Sim Stethoscope", "Sim Microphone", "Sim Stethoscope"}));

    ui->device_var->setCurrentIndex(2);
    expect_recorded_from_the_stethoscope("Twin");
}

TEST_F(Window, DeviceNamedInLatin1IsRecordedFrom) {
    use_config("latin1-name");
    ASSERT_EQ(ui->devices.size(), 1u);
    ASSERT_EQ(ui->devices[0].name, "Caf\xe9 Stethoscope");
    expect_recorded_from_the_stethoscope("Latin");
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
    auto* chart = new live::live_chart(ui->live_section);
    app::follow_recordings(*ui, chart);
    std::vector<std::string> badges;  // what the badge showed, every 100 ms
    QTimer badge_probe;
    QObject::connect(&badge_probe, &QTimer::timeout,
                     [&] { badges.push_back(chart->recording_badge()); });
    badge_probe.start(100);
    ASSERT_EQ(ui->device_var->currentText(), "Sim Stethoscope");
    live::start_live_waveform(audio::resolve_device(ui->devices, "Sim Stethoscope"));
    ASSERT_TRUE(wait_until([] { return !live::live_stream_opening(); }, 10000));
    ASSERT_NE(live::stream, nullptr);

    ui->device_var->setCurrentText("Sim Microphone");
    ui->name_var->setText("Side");
    ui->folder_path = QString::fromStdString(folder.string());
    record(2);
    ASSERT_EQ(answerer.seen.size(), 2u);
    ASSERT_EQ(answerer.seen[1].title, "Saved") << answerer.seen[1].text.toStdString();
    // The badge's timer takes it away at its next tick after the capture.
    EXPECT_TRUE(wait_until([&] { return !badges.empty() && badges.back().empty(); }, 5000))
        << "the badge still shows " << badges.back();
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
    // The name's time is taken after the capture, which begins when "Recording" is dismissed
    // and lasts ten seconds of the audio clock (half a second allowed for its start).
    const QDateTime named = name_time(raw_name);
    ASSERT_TRUE(named.isValid()) << raw_name.toStdString();
    EXPECT_GE(named.toSecsSinceEpoch(), answerer.seen[0].shown_at.addMSecs(9500).toSecsSinceEpoch())
        << raw_name.toStdString();
    EXPECT_LE(named.toSecsSinceEpoch(), answerer.seen[1].shown_at.toSecsSinceEpoch())
        << raw_name.toStdString();
    const auto raw = wav_samples(folder / raw_name.toStdString());
    const auto microphone = test::standard_signal("microphone");
    ASSERT_EQ(raw.size(), 80000u);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), microphone.begin()));

    // After more than five seconds the chart holds 40,000 consecutive stethoscope samples that
    // end on a block boundary.
    const std::vector<double> shown = chart->values();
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
    EXPECT_TRUE(answerer.seen[0].has_icon);
}

// Start-up as the program's main() runs it, through run_program with its own event loop.
class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        folder = test::make_temp_dir("startup");
        // A fresh process starts with the live window at zero; earlier tests here filled it.
        live::clear_window_locked(live::live_buffer);
        live::take_redraw_request(live::redraw_pending);
    }
    void TearDown() override {
        EXPECT_TRUE(wait_until([] { return recording::active_jobs() == 0; }))
            << "a recording job did not end";
        fs::remove_all(folder);
    }

    // Points the program at an ALSA configuration; the program initialises PortAudio itself.
    static void use_devices(const char* config) {
        test::use_audio_config(config);
        test::end_audio();
    }

    // Runs the program; once its window shows, `probe` runs inside the program's event loop and
    // then the window is closed, as the user would. Returns the program's exit status.
    static int run_program_with(const std::function<void(QWidget* window)>& probe) {
        QObject scope;  // nothing below outlives this call
        QTimer::singleShot(0, &scope, [&] {
            QWidget* window = nullptr;
            wait_until([&] { return (window = program_window()) != nullptr; }, 10000);
            if (window == nullptr) {
                ADD_FAILURE() << "the program's window did not show";
                qApp->exit(2);
                return;
            }
            probe(window);
            window->close();
        });
        QTimer watchdog;  // a probe stuck in a dialog must not hang the run
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            ADD_FAILURE() << "the program did not end";
            qApp->exit(3);
        });
        watchdog.start(60000);
        const int status = app::run_program(*qApp);
        // The program leaves its window to the end of the process. Its chart would keep polling
        // for the next test's redraws: remove it.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->windowTitle() == "ORVA AUSCORA" && !w->isVisible()) {
                delete w->findChild<QCustomPlot*>();
            }
        }
        return status;
    }

    static QWidget* program_window() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->windowTitle() == "ORVA AUSCORA" && w->isVisible()) return w;
        }
        return nullptr;
    }

    fs::path folder;
    dialog_answerer answerer;
};

// A flat chart at first; a second later the timer opens the live stream on the preselected
// device (the default input, listed last), which the chart then shows.
TEST_F(Startup, FlatChartThenLiveStreamOnThePreselectedDeviceAfterOneSecond) {
    use_devices("default-last");
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point first_look, opened;
    std::vector<double> shown;
    const int status = run_program_with([&](QWidget* window) {
        first_look = std::chrono::steady_clock::now();
        auto* chart = window->findChild<live::live_chart*>();
        ASSERT_NE(chart, nullptr);
        auto* section = qobject_cast<QGroupBox*>(chart->parentWidget());
        ASSERT_NE(section, nullptr);
        EXPECT_EQ(section->title(), "Live Waveform (Buffered)");
        EXPECT_EQ(live::stream, nullptr) << "the live stream opened at once";
        EXPECT_EQ(chart->values().size(), live::window_samples);
        EXPECT_TRUE(all_zero(chart->values()));
        QComboBox* devices = list_with(window, "Sim Microphone");
        ASSERT_NE(devices, nullptr);
        EXPECT_EQ(devices->currentText(), "default");

        ASSERT_TRUE(wait_until([] { return live::stream != nullptr; }, 10000))
            << "the live stream did not open";
        opened = std::chrono::steady_clock::now();
        EXPECT_TRUE(wait_until([&] { return !all_zero(chart->values()); }, 10000))
            << "the chart stayed flat";
        shown = chart->values();

        // The live heart rate follows the organ: shown for "Heart" (the first), not for "Lungs".
        QComboBox* organs = list_with(window, "Lungs");
        ASSERT_NE(organs, nullptr);
        EXPECT_EQ(organs->currentText(), "Heart");
        EXPECT_TRUE(chart->heart_rate_readout().starts_with("\u2665"))
            << chart->heart_rate_readout();
        organs->setCurrentText("Lungs");
        EXPECT_EQ(chart->heart_rate_readout(), "");
        organs->setCurrentText("Heart");
        EXPECT_TRUE(chart->heart_rate_readout().starts_with("\u2665"));
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(live::stream, nullptr) << "the live stream outlived the program";
    using std::chrono::milliseconds;
    EXPECT_GE(opened - started, milliseconds(990));
    EXPECT_LE(opened - first_look, milliseconds(3000));
    // The "default" entry plays the microphone's file; the first entry plays the stethoscope's.
    EXPECT_TRUE(shows_start_of(shown, test::standard_signal("microphone")))
        << "the chart does not show the preselected device from its first sample";
    EXPECT_TRUE(answerer.seen.empty()) << answerer.seen[0].title.toStdString();
}

// A live stream that cannot be opened: one line on standard output, no dialog, a flat chart.
TEST_F(Startup, UnopenableDeviceGivesTheLiveStreamErrorLine) {
    use_devices("unopenable");
    std::string printed;
    int status = -1;
    {
        const captured_stdout out(folder / "stdout.txt");
        status = run_program_with([&](QWidget* window) {
            auto* chart = window->findChild<live::live_chart*>();
            ASSERT_NE(chart, nullptr);
            EXPECT_TRUE(
                wait_until([&] { return out.text().find('\n') != std::string::npos; }, 10000))
                << "nothing on standard output";
            EXPECT_EQ(live::stream, nullptr);
            EXPECT_TRUE(all_zero(chart->values()));
        });
        printed = out.text();
    }
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(QRegularExpression("^Live stream error: Unanticipated host error[^\n]*\n$")
                    .match(QString::fromStdString(printed))
                    .hasMatch())
        << printed;
    EXPECT_TRUE(answerer.seen.empty()) << answerer.seen[0].title.toStdString();
}

// The sound server freezes as the program starts: the live stream's open hangs. The window keeps
// answering, the chart stays flat, and after the open's time limit the error line comes, once;
// the stream that opens when the server runs again is closed. Closed while the open is under
// way, the program ends at once and prints nothing.
TEST_F(Startup, AFrozenSoundServerLeavesTheWindowResponsiveAndTheChartFlat) {
    for (const bool close_while_opening : {false, true}) {
        SCOPED_TRACE(close_while_opening ? "closed while opening" : "left open");
        live::clear_window_locked(live::live_buffer);
        use_devices("sim");
        std::string printed;
        int status = -1;
        std::chrono::steady_clock::duration longest_wait{};
        std::chrono::steady_clock::time_point closed;
        {
            const captured_stdout out(folder / "stdout.txt");
            status = run_program_with([&](QWidget* window) {
                test::pause_jack_clock();
                auto* chart = window->findChild<live::live_chart*>();
                ASSERT_NE(chart, nullptr);
                // A liveness check: the event loop keeps running while the open hangs.
                auto last_tick = std::chrono::steady_clock::now();
                QTimer tick;
                QObject::connect(&tick, &QTimer::timeout, [&] {
                    const auto now = std::chrono::steady_clock::now();
                    longest_wait = std::max(longest_wait, now - last_tick);
                    last_tick = now;
                });
                tick.start(50);
                if (close_while_opening) {
                    test::run_events_for(2000);  // the open began at one second
                } else {
                    EXPECT_TRUE(wait_until(
                        [&] { return out.text().find('\n') != std::string::npos; }, 10000))
                        << "nothing on standard output";
                    test::resume_jack_clock();
                    EXPECT_TRUE(audio::wait_for_background_audio(std::chrono::seconds(10)))
                        << "the late open or its close did not end";
                    test::run_events_for(500);
                }
                EXPECT_EQ(live::stream, nullptr);
                EXPECT_TRUE(all_zero(chart->values()));
                closed = std::chrono::steady_clock::now();
            });
            EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(3))
                << "the program's end waited for the open";
            test::resume_jack_clock();
            EXPECT_TRUE(audio::wait_for_background_audio(std::chrono::seconds(10)));
            // The program leaves PortAudio up while an open is under way at its end.
            if (Pa_GetDeviceCount() != paNotInitialized) audio::stop_audio();
            printed = out.text();
        }
        EXPECT_EQ(status, 0);
        EXPECT_LT(longest_wait, std::chrono::seconds(1)) << "the window stopped answering";
        EXPECT_EQ(printed, close_while_opening
                               ? ""
                               : "Live stream error: The input device did not respond within 5 "
                                 "seconds.\n");
        EXPECT_EQ(live::stream, nullptr);
        EXPECT_TRUE(answerer.seen.empty()) << answerer.seen[0].title.toStdString();
    }
}

}  // namespace
}  // namespace auscora
