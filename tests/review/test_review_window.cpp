// The review window, offscreen, on real files: the folder list, opening a pair, zoom and pan
// across the views, the marks, the export and the refusals; files made to break a reader and a
// folder of 5,000 pairs, none of which may hold the GUI thread up or fill the memory; newer
// choices superseding older ones, and closing while work is under way.
#include <gtest/gtest.h>
#include <qcustomplot.h>
#include <sndfile.h>

#include <QTest>
#include <QWheelEvent>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>

#ifdef __linux__
#include <unistd.h>
#endif

#include "recording/naming.hpp"
#include "recording/recovery.hpp"
#include "recording/wav_file.hpp"
#include "review/crafted_files.hpp"
#include "review/demo_folder.hpp"
#include "review/dialogs.hpp"
#include "review/fixtures.hpp"
#include "review/many_pairs.hpp"
#include "review/marks.hpp"
#include "review/review_window.hpp"
#include "review/stft.hpp"
#include "review/time_range.hpp"
#include "review/views.hpp"
#include "review/window_fixture.hpp"
#include "review/window_helpers.hpp"
#include "support/event_loop.hpp"
#include "support/sim_audio.hpp"

namespace auscora::review {
namespace {

namespace fs = std::filesystem;

// Every file's size and time of last change: what must stay as it was.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> folder_state(
    const fs::path& folder) {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> state;
    for (const auto& e : fs::directory_iterator(folder)) {
        state[e.path().filename().string()] = {e.file_size(), e.last_write_time()};
    }
    return state;
}

std::vector<QCustomPlot*> all_views(const review_window& ui) {
    std::vector<QCustomPlot*> views;
    for (QCustomPlot* v : ui.waveform_views) {
        if (v->isVisible()) views.push_back(v);
    }
    views.push_back(ui.spectrogram_plot);
    return views;
}

// The window x of an instant in a view.
int window_x(QCustomPlot* view, double t, QWidget* window) {
    const auto x = static_cast<int>(std::lround(view->xAxis->coordToPixel(t)));
    return view->mapTo(window, QPoint(x, 0)).x();
}

// The longest the GUI thread went without running a timer that asks every 10 ms, since it was
// made: what a user would feel as a frozen window.
struct gui_watch {
    QTimer timer;
    QElapsedTimer since;
    qint64 longest = 0;
    gui_watch() {
        QObject::connect(&timer, &QTimer::timeout,
                         [this] { longest = std::max(longest, since.restart()); });
        since.start();
        timer.start(10);
    }
    qint64 longest_ms() const { return std::max(longest, since.elapsed()); }
};

// The memory this process holds resident, in bytes (0 where the system does not say).
std::int64_t resident_bytes() {
#ifdef __linux__
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
#else
    return 0;
#endif
}

constexpr std::int64_t megabytes = 1 << 20;

// How much the memory may grow in one case: far below what a forged length would cost
// (gigabytes), with room for AddressSanitizer's quarantine of freed memory where it is built in.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::int64_t memory_bound = 512 * megabytes;
#else
constexpr std::int64_t memory_bound = 200 * megabytes;
#endif

// Opens `file` as the menu does and waits until the window shows it, or refused it, with its
// spectrogram drawn; whether it was opened.
bool open_file(review_window& ui, const fs::path& file) {
    const int shown = ui.generation;
    open_recording(ui, file);
    EXPECT_TRUE(test::run_events_until(
        [&] { return !is_loading(ui) && ui.computing.empty() && !is_listing(ui.folders); }, 60000));
    return ui.generation != shown;
}

// Lists `folder` as the menu does and waits until the list shows it, or refused it.
void list_folder_now(review_window& ui, const fs::path& folder) {
    open_folder(ui.folders, folder);
    EXPECT_TRUE(test::run_events_until([&] { return !is_listing(ui.folders); }, 60000));
}

void expect_aligned(const review_window& ui, QCPRange want) {
    for (QCustomPlot* v : all_views(ui)) {
        EXPECT_NEAR(v->xAxis->range().lower, want.lower, 1e-9) << v->yAxis->label().toStdString();
        EXPECT_NEAR(v->xAxis->range().upper, want.upper, 1e-9) << v->yAxis->label().toStdString();
    }
    const double probe = want.lower + 0.3 * want.size();
    const int x = window_x(ui.waveform_views[0], probe, ui.window.get());
    for (QCustomPlot* v : all_views(ui)) EXPECT_EQ(window_x(v, probe, ui.window.get()), x);
}

using ReviewWindow = test::review_window_test;

TEST_F(ReviewWindow, ListsTheFolderNewestFirstAndFollowsIt) {
    test::write_pair(folder, "Old_Patient", "Lungs", "20240101_080000", test::tone(100, 0.1, 2),
                     false);
    test::write_pair(folder, "Ann Lee", "Heart", "20250314_092955", test::tone(100, 0.1, 3), true,
                     test::steady_marks(3, 0.8));
    // One pair with its raw file cut short (its filtered file opens), one with both.
    const test::fixture_pair cut =
        test::write_pair(folder, "Cut", "Heart", "20250101_080000", test::tone(100, 0.1, 2), false);
    test::write_truncated(cut.raw, folder / "part", 5000);
    fs::rename(folder / "part", cut.raw);
    const test::fixture_pair broken = test::write_pair(folder, "Broken", "Heart", "20240601_080000",
                                                       test::tone(100, 0.1, 2), false);
    for (const fs::path& member : {broken.raw, broken.filtered}) {
        test::write_truncated(member, folder / "part", 5000);
        fs::rename(folder / "part", member);
    }
    test::write_text(folder / "notes.txt", "not a recording");

    list_folder_now(*ui, folder);
    ASSERT_EQ(ui->folders.folder, folder);
    EXPECT_EQ(ui->folders.folder_label->text().toStdString(), "Recordings in " + folder.string());
    QTreeWidget* list = ui->folders.list;
    ASSERT_EQ(list->topLevelItemCount(), 4);
    const QStringList first = {"Ann Lee", "Heart",  "2025-03-14 09:29:55",
                               "3.0 s",   "500 Hz", "75 bpm"};
    for (int c = 0; c < first.size(); ++c) EXPECT_EQ(list->topLevelItem(0)->text(c), first[c]) << c;
    EXPECT_TRUE(list->topLevelItem(0)->icon(col_patient).isNull());
    EXPECT_EQ(list->topLevelItem(1)->text(col_patient), "Cut");
    EXPECT_EQ(list->topLevelItem(1)->text(col_duration), "2.0 s");
    EXPECT_FALSE(list->topLevelItem(1)->icon(col_patient).isNull());
    EXPECT_TRUE(list->topLevelItem(1)->toolTip(col_patient).contains("truncated"));
    EXPECT_EQ(list->topLevelItem(2)->text(col_patient), "Broken");
    EXPECT_EQ(list->topLevelItem(2)->text(col_duration), "cannot be opened");
    EXPECT_TRUE(list->topLevelItem(2)->toolTip(col_patient).contains("truncated"));
    const QStringList older = {"Old_Patient", "Lungs",  "2024-01-01 08:00:00",
                               "2.0 s",       "\u2014", "\u2014"};
    for (int c = 0; c < older.size(); ++c) EXPECT_EQ(list->topLevelItem(3)->text(c), older[c]) << c;

    // The damaged one explains itself and opens nothing.
    list->setCurrentItem(list->topLevelItem(2));
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_TRUE(answerer.seen[0].text.contains("truncated")) << answerer.seen[0].text.toStdString();
    EXPECT_FALSE(ui->recording);

    // Enter opens a recording.
    list->setCurrentItem(list->topLevelItem(0));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(test::run_events_until([&] { return !is_loading(*ui); }, 10000));
    ASSERT_TRUE(ui->recording);
    EXPECT_EQ(ui->recording->patient_name, "Ann Lee");

    // A pair saved while the list is open appears within a second, in its place.
    const auto saved = std::chrono::steady_clock::now();
    test::write_pair(folder, "New", "Heart", "20250315_100000", test::tone(100, 0.1, 2), false);
    EXPECT_TRUE(test::run_events_until([&] { return list->topLevelItemCount() == 5; }, 1000));
    const auto took = std::chrono::steady_clock::now() - saved;
    EXPECT_EQ(list->topLevelItem(0)->text(col_patient), "New");
    EXPECT_EQ(list->currentItem()->text(col_patient), "Ann Lee") << "the selection stays";
    std::printf("new pair listed after %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST_F(ReviewWindow, OpensAPairOverItsDurationWithTheToneInItsRow) {
    const std::vector<float> raw = test::tone(100, 0.25, 4);
    const std::vector<float> filtered = test::tone(100, 0.2, 4);
    const test::fixture_pair pair = test::write_pair(folder, "Tone", "Lungs", "20250314_092955",
                                                     raw, false, std::nullopt, &filtered);
    ASSERT_TRUE(open_file(*ui, pair.filtered));
    test::run_events_for(50);
    EXPECT_EQ(ui->pages->currentIndex(), 1);
    EXPECT_TRUE(ui->title->text().startsWith("Tone"));
    EXPECT_TRUE(ui->window->windowTitle().contains("Tone, Lungs"));
    EXPECT_EQ(ui->folders.list->currentItem()->text(col_patient), "Tone");

    for (int i = 0; i < 2; ++i) {
        waveform_view* view = ui->waveform_views[i];
        ASSERT_TRUE(view->isVisible());
        EXPECT_EQ(view->xAxis->range(), QCPRange(0, 4.0));
        // The line runs from the first sample to the last, one column per pixel.
        const QCPGraphDataContainer& data = *view->waveform_graph()->data();
        ASSERT_GT(data.size(), 100);
        EXPECT_LE(data.size(), 2 * view->axisRect()->width());
        EXPECT_EQ(data.at(0)->key, 0.0);
        EXPECT_DOUBLE_EQ((data.constEnd() - 1)->key, 31999.0 / 8000);
        const double peak = (i == 0 ? 0.25 : 0.2);
        EXPECT_NEAR(view->yAxis->range().upper, 1.08 * peak, 1e-3);
        EXPECT_NEAR(view->yAxis->range().lower, -1.08 * peak, 1e-3);
    }
    EXPECT_EQ(ui->spectrogram_plot->xAxis->range(), QCPRange(0, 4.0));

    auto* map = qobject_cast<QCPColorMap*>(ui->spectrogram_plot->plottable(0));
    ASSERT_TRUE(map);
    QCPColorMapData* cells = map->data();
    EXPECT_NEAR(cells->keyRange().lower, 0, 1e-9);
    EXPECT_GE(cells->keyRange().upper, 4.0 - 0.01);
    EXPECT_EQ(ui->spectrogram_plot->yAxis->range(), QCPRange(0, 1000));
    int loudest = 0;
    double loudest_sum = -1e30;
    for (int row = 0; row < cells->valueSize(); ++row) {
        double sum = 0;
        for (int k = 0; k < cells->keySize(); ++k) sum += cells->cell(k, row);
        if (sum > loudest_sum) {
            loudest_sum = sum;
            loudest = row;
        }
    }
    double key = 0;
    double hz = 0;
    cells->cellToCoord(0, loudest, &key, &hz);
    const double bin_hz = cells->valueRange().size() / (cells->valueSize() - 1);
    EXPECT_LE(std::fabs(hz - 100), bin_hz / 2) << "peak row at " << hz << " Hz";

    // Up to 4000 Hz, and the other signal, computed once.
    choose_spectrogram(*ui, "Raw", 4000);
    EXPECT_TRUE(test::run_events_until([&] { return ui->computing.empty(); }, 10000));
    EXPECT_EQ(ui->spectrogram_plot->yAxis->range(), QCPRange(0, 4000));
    EXPECT_NEAR(cells->valueRange().upper, 4000, 1e-9);
    EXPECT_EQ(ui->spectrograms.size(), 2u);
}

TEST_F(ReviewWindow, ZoomAndPanKeepEveryViewOnOneTimeAxis) {
    const std::vector<float> raw = test::noise(80000, 0.2f, 5);
    const test::fixture_pair pair = test::write_pair(folder, "Zoom", "Heart", "20250314_092955",
                                                     raw, true, test::steady_marks(10));
    ASSERT_TRUE(open_file(*ui, pair.raw));
    test::run_events_for(50);
    expect_aligned(*ui, QCPRange(0, 10));

    // The wheel over the raw view zooms in around the pointer.
    waveform_view* raw_view = ui->waveform_views[0];
    const QPoint at(static_cast<int>(raw_view->xAxis->coordToPixel(5.0)), raw_view->height() / 2);
    for (int i = 0; i < 4; ++i) {
        QWheelEvent wheel(at, raw_view->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(raw_view, &wheel);
    }
    test::run_events_for(20);
    const QCPRange zoomed = ui->time->range();
    EXPECT_LT(zoomed.size(), 6.0);
    EXPECT_LT(zoomed.lower, 5.0);
    EXPECT_GT(zoomed.upper, 5.0);
    expect_aligned(*ui, zoomed);

    // Dragging the spectrogram to the right pans back in time; past the start it stops there.
    QCustomPlot* spectrogram_view = ui->spectrogram_plot;
    const int y = static_cast<int>(spectrogram_view->axisRect()->center().y());
    const int x0 = spectrogram_view->axisRect()->center().x();
    QTest::mousePress(spectrogram_view, Qt::LeftButton, {}, QPoint(x0, y));
    QTest::mouseMove(spectrogram_view, QPoint(x0 + 100, y));
    QTest::mouseRelease(spectrogram_view, Qt::LeftButton, {}, QPoint(x0 + 100, y));
    test::run_events_for(20);
    const QCPRange panned = ui->time->range();
    EXPECT_NEAR(panned.size(), zoomed.size(), 1e-9);
    EXPECT_LT(panned.lower, zoomed.lower);
    expect_aligned(*ui, panned);
    ui->time->set(QCPRange(-3, -3 + panned.size()));
    expect_aligned(*ui, QCPRange(0, panned.size()));
    ui->time->set(QCPRange(5, 5.001));
    expect_aligned(*ui, QCPRange(5.0005 - 0.025, 5.0005 + 0.025));
    // Zoomed in this far, the line is the samples themselves, one beyond each edge.
    raw_view->replot();
    const QCPGraphDataContainer& data = *raw_view->waveform_graph()->data();
    const QCPRange shown = raw_view->xAxis->range();
    const int first = static_cast<int>(std::floor(shown.lower * 8000)) - 1;
    ASSERT_EQ(data.size(), static_cast<int>(std::ceil(shown.upper * 8000)) + 1 - first + 1);
    for (int i = 0; i < data.size(); ++i) {
        ASSERT_EQ(data.at(i)->key, (first + i) / 8000.0) << i;
        ASSERT_EQ(data.at(i)->value, raw[static_cast<std::size_t>(first + i)]) << i;
    }

    QTest::mouseClick(ui->show_all_button, Qt::LeftButton);
    expect_aligned(*ui, QCPRange(0, 10));
}

TEST_F(ReviewWindow, DrawsTheMarksWhereTheSidecarSaysAndFindsThemWithout) {
    const analysis::heart_sounds marks = test::steady_marks(6, 0.75);
    const test::fixture_pair pair = test::write_pair(folder, "Marked", "Heart", "20250314_092955",
                                                     test::noise(48000, 0.2f, 6), true, marks);
    ASSERT_TRUE(open_file(*ui, pair.raw));
    EXPECT_TRUE(ui->title->text().contains("  \u00b7  80 bpm")) << ui->title->text().toStdString();
    EXPECT_TRUE(ui->legend->isVisible());
    auto same = [](const std::vector<analysis::sound_interval>& a,
                   const std::vector<analysis::sound_interval>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](auto& x, auto& y) {
            return x.start_s == y.start_s && x.end_s == y.end_s;
        });
    };
    for (waveform_view* view : ui->waveform_views) {
        EXPECT_TRUE(same(view->shaded_marks(false), marks.s1));
        EXPECT_TRUE(same(view->shaded_marks(true), marks.s2));
        // Shaded over the whole height, and nowhere between the marks.
        QCPGraph* s1 = view->graph(0);
        EXPECT_EQ(s1->valueAxis()->range(), QCPRange(0, 1));
        EXPECT_EQ(s1->lineStyle(), QCPGraph::lsStepLeft);
        EXPECT_EQ(s1->data()->at(0)->value, 1.0);
        EXPECT_EQ(s1->data()->at(1)->value, 0.0);
    }

    // Without a sidecar, a heart recording is analysed on opening (off the GUI thread), and the
    // rate found shows in the title and in the list.
    const fs::path plain =
        test::write_demo_pair(folder, "Plain", "Heart", "20250314_100000", 10, 5, false, 500);
    ASSERT_TRUE(open_file(*ui, plain));
    EXPECT_TRUE(test::run_events_until([&] { return !ui->analysing; }, 20000));
    ASSERT_TRUE(ui->recording->heart);
    EXPECT_FALSE(ui->recording->heart_from_sidecar);
    EXPECT_FALSE(ui->title->text().contains("finding"));
    EXPECT_TRUE(ui->title->text().contains(QRegularExpression("  \u00b7  [0-9]+ bpm")))
        << ui->title->text().toStdString();
    EXPECT_FALSE(ui->waveform_views[0]->shaded_marks(false).empty());
    EXPECT_TRUE(ui->folders.list->currentItem()->text(col_rate).endsWith(" bpm"));
}

TEST_F(ReviewWindow, ExportsTheMarksBesideThePairAndNeverReplacesSilently) {
    const analysis::heart_sounds marks = test::steady_marks(5, 0.9, 0.3);
    const test::fixture_pair pair = test::write_pair(
        folder, "Export Me", "Heart", "20250314_092955", test::noise(40000, 0.2f, 8), true, marks);
    const auto before = folder_state(folder);
    ASSERT_TRUE(open_file(*ui, pair.filtered));
    ASSERT_TRUE(ui->export_button->isEnabled());

    QTest::mouseClick(ui->export_button, Qt::LeftButton);
    const fs::path tsv = folder / (pair.base + ".tsv");
    ASSERT_TRUE(fs::exists(tsv));
    const std::vector<state_interval> back = parse_marks_tsv(test::read_text(tsv));
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.front().start_s, 0.0);
    EXPECT_EQ(back.back().end_s, 5.0);
    std::vector<analysis::sound_interval> s1;
    std::vector<analysis::sound_interval> s2;
    for (std::size_t i = 0; i < back.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(back[i].start_s, back[i - 1].end_s) << "stretches touch";
        }
        if (back[i].state == heart_state::s1) s1.push_back({back[i].start_s, back[i].end_s});
        if (back[i].state == heart_state::s2) s2.push_back({back[i].start_s, back[i].end_s});
    }
    ASSERT_EQ(s1.size(), marks.s1.size());
    ASSERT_EQ(s2.size(), marks.s2.size());
    for (std::size_t i = 0; i < s1.size(); ++i) {
        EXPECT_NEAR(s1[i].start_s, marks.s1[i].start_s, 1e-6);
        EXPECT_NEAR(s1[i].end_s, marks.s1[i].end_s, 1e-6);
        EXPECT_NEAR(s2[i].start_s, marks.s2[i].start_s, 1e-6);
        EXPECT_NEAR(s2[i].end_s, marks.s2[i].end_s, 1e-6);
    }
    EXPECT_TRUE(answerer.seen.empty());

    // Again: the user is asked, and "Keep Both" leaves the first file as it was.
    const std::string first = test::read_text(tsv);
    test::write_text(tsv, "mine\n");
    answerer.press = "Keep Both";
    QTest::mouseClick(ui->export_button, Qt::LeftButton);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].title, "Export Marks");
    EXPECT_EQ(test::read_text(tsv), "mine\n");
    EXPECT_EQ(test::read_text(folder / (pair.base + "_2.tsv")), first);
    answerer.press = "Cancel";
    QTest::mouseClick(ui->export_button, Qt::LeftButton);
    EXPECT_EQ(answerer.seen.size(), 2u);
    answerer.press = "Replace";
    QTest::mouseClick(ui->export_button, Qt::LeftButton);
    EXPECT_EQ(test::read_text(tsv), first);

    // Nothing else on disk changed.
    auto after = folder_state(folder);
    after.erase(pair.base + ".tsv");
    after.erase(pair.base + "_2.tsv");
    EXPECT_EQ(after, before);
}

TEST_F(ReviewWindow, RefusesWhatItCannotOpenAndKeepsWhatIsOpen) {
    const test::fixture_pair pair = test::write_pair(folder, "Good", "Lungs", "20250314_092955",
                                                     test::tone(100, 0.1, 2), false);
    test::write_text(folder / "noise.wav", "RIFF....WAVEjunk");
    ASSERT_TRUE(open_file(*ui, pair.raw));
    EXPECT_FALSE(open_file(*ui, folder / "noise.wav"));
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].title, "Cannot Open Recording");
    EXPECT_TRUE(answerer.seen[0].text.contains("noise.wav")) << answerer.seen[0].text.toStdString();
    EXPECT_EQ(ui->recording->patient_name, "Good");
    list_folder_now(*ui, folder / "no such folder");
    ASSERT_EQ(answerer.seen.size(), 2u);
    EXPECT_EQ(answerer.seen[1].title, "Cannot Open Folder");
    EXPECT_EQ(ui->folders.folder, folder);
    EXPECT_EQ(recent_folders().front(), folder);
}

#ifndef _WIN32
// A file whose name is not UTF-8 (Latin-1 from an old drive), named on the command line: the
// argument's bytes reach the file system; the text QCommandLineParser made of them would not.
TEST_F(ReviewWindow, OpensWhatTheCommandLineNamesInBytesThatAreNotUtf8) {
    std::string argument = (folder / "\xe9t\xe9.wav").native();
    test::write_sndfile(argument, test::tone(100, 0.1, 2), 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    char program[] = "auscora-review";
    char* argv[] = {program, argument.data()};
    const QString parsed = QString::fromLocal8Bit(argument.c_str());
    EXPECT_FALSE(fs::exists(qt_path(parsed)));
    const fs::path given = argument_path(parsed, 2, argv);
    EXPECT_EQ(given.native(), argument);
    ASSERT_TRUE(open_file(*ui, given));
    EXPECT_TRUE(answerer.seen.empty());
    EXPECT_EQ(ui->pages->currentIndex(), 1);
}
#endif

// Every file of the shared table, through the real window: its folder listed, then the file
// opened. The GUI thread answers throughout, the memory stays bounded, and what opening gives is
// said in the window: a refusal in a message box, a note under the title, damaged samples counted.
TEST_F(ReviewWindow, NoCraftedFileHoldsTheWindowUpOrFillsTheMemory) {
    const std::vector<test::crafted_case> cases = test::crafted_cases();
    ASSERT_FALSE(cases.empty());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const test::crafted_case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path case_folder = folder / ("case " + std::to_string(i));
        fs::create_directory(case_folder);
        const fs::path file = c.make(case_folder);
        const std::size_t boxes = answerer.seen.size();
        const std::int64_t memory = resident_bytes();
        const gui_watch watch;

        list_folder_now(*ui, case_folder);
        EXPECT_EQ(ui->folders.folder, case_folder);
        const bool opened = open_file(*ui, file);

        EXPECT_LT(watch.longest_ms(), 1000) << "the GUI thread was held up";
        EXPECT_LT(resident_bytes() - memory, memory_bound);
        EXPECT_EQ(opened, c.opens);
        if (!c.opens) {
            ASSERT_EQ(answerer.seen.size(), boxes + 1);
            EXPECT_EQ(answerer.seen.back().title, "Cannot Open Recording");
            EXPECT_TRUE(answerer.seen.back().text.contains(QString::fromStdString(c.says)))
                << answerer.seen.back().text.toStdString();
            continue;
        }
        EXPECT_EQ(answerer.seen.size(), boxes);
        const QString details = ui->details->text();
        if (!c.says.empty()) {
            EXPECT_TRUE(details.contains(QString::fromStdString(c.says).toHtmlEscaped()))
                << details.toStdString();
        }
        if (c.damaged_samples > 0) {
            EXPECT_TRUE(details.contains(QString::number(c.damaged_samples) + " damaged sample"))
                << details.toStdString();
        }
    }
}

// A folder of 5,000 pairs is listed on a worker, and a file added there changes one row: the GUI
// thread answers all along, and the row selected and the rows in view stay where they were.
TEST_F(ReviewWindow, AFolderOfFiveThousandPairsNeverHoldsTheWindowUp) {
    constexpr int pairs = 5000;
    test::write_many_pairs(folder, pairs);
    const std::int64_t memory = resident_bytes();
    QTreeWidget* list = ui->folders.list;
    {
        const gui_watch watch;
        list_folder_now(*ui, folder);
        ASSERT_EQ(list->topLevelItemCount(), pairs);
        EXPECT_LT(watch.longest_ms(), 1000) << "listing held the GUI thread up";
    }
    // Newest first: the last pair written is on top.
    EXPECT_EQ(list->topLevelItem(0)->text(col_patient), "Patient 4999");

    // A row in the middle selected, the list scrolled to it.
    QTreeWidgetItem* chosen = list->topLevelItem(2500);
    list->setCurrentItem(chosen);
    list->scrollToItem(chosen, QAbstractItemView::PositionAtTop);
    test::run_events_for(20);
    QTreeWidgetItem* top = list->itemAt(0, 0);
    ASSERT_TRUE(top);
    const QString top_patient = top->text(col_patient);
    {
        const gui_watch watch;
        fs::copy_file(folder / recording::raw_file_name(test::many_pairs_base(0)),
                      folder / "Added_Heart_20260101_120000_raw.wav");
        EXPECT_TRUE(
            test::run_events_until([&] { return list->topLevelItemCount() == pairs + 1; }, 30000));
        EXPECT_LT(watch.longest_ms(), 1000) << "following the folder held the GUI thread up";
    }
    EXPECT_EQ(list->topLevelItem(0)->text(col_patient), "Added");
    EXPECT_EQ(list->currentItem(), chosen) << "the selection stays";
    ASSERT_TRUE(list->itemAt(0, 0));
    EXPECT_EQ(list->itemAt(0, 0)->text(col_patient), top_patient) << "the rows in view stay";
    EXPECT_LT(resident_bytes() - memory, memory_bound);

    // Closed while the folder is read again: nothing comes back to the window gone.
    fs::remove(folder / "Added_Heart_20260101_120000_raw.wav");
    refresh_list(ui->folders);
    ui.reset();
    test::run_events_for(100);
    ui = build_review_window();
}

// What was asked for last is what shows: an older recording still being read, or still being
// analysed, never replaces it; and a window closed while both are under way gets nothing.
TEST_F(ReviewWindow, TheNewestChoiceWinsAndClosingWhileWorkingIsSafe) {
    const fs::path slow =
        test::write_demo_pair(folder, "Long", "Heart", "20250314_100000", 60, 3, false, 500);
    const test::fixture_pair quick = test::write_pair(folder, "Quick", "Lungs", "20250314_110000",
                                                      test::tone(100, 0.1, 2), true);
    open_recording(*ui, slow);
    open_recording(*ui, quick.raw);
    EXPECT_TRUE(test::run_events_until([&] { return !is_loading(*ui); }, 20000));
    ASSERT_TRUE(ui->recording);
    EXPECT_EQ(ui->recording->patient_name, "Quick");
    test::run_events_for(300);
    EXPECT_EQ(ui->recording->patient_name, "Quick");
    EXPECT_TRUE(ui->title->text().startsWith("Quick"));

    // The long one shown, its analysis started, then the quick one: the long one's marks never
    // land on it.
    open_recording(*ui, slow);
    ASSERT_TRUE(test::run_events_until([&] { return !is_loading(*ui); }, 20000));
    open_recording(*ui, quick.raw);
    test::run_events_until([&] { return false; }, 1500);
    EXPECT_EQ(ui->recording->patient_name, "Quick");
    EXPECT_FALSE(ui->recording->heart);
    EXPECT_FALSE(ui->legend->isVisible() && ui->legend->text().contains("S1"));

    // Closed with a recording being read, analysed and drawn.
    open_recording(*ui, slow);
    test::run_events_until([&] { return !is_loading(*ui); }, 20000);
    open_recording(*ui, quick.raw);
    choose_spectrogram(*ui, "Raw", 4000);
    ui.reset();
    test::run_events_for(300);
    ui = build_review_window();
}

// A pair a recorder left under temporary names (it ended while saving) gets its names when its
// folder is listed, is listed, and the user is told once.
TEST_F(ReviewWindow, StrandedRecordingsGetTheirNamesWhenTheirFolderIsListed) {
    const std::string base = "Stranded_Heart_20250314_093005";
    const std::vector<float> raw = test::tone(100, 0.1, 1);
    const std::vector<float> filtered = test::tone(100, 0.05, 1);
    recording::claim_note note =
        recording::write_claim_note(folder, base, recording::write_temporary_wav(folder, raw),
                                    recording::write_temporary_wav(folder, filtered));
    recording::finish_claim_note(note, true);  // the recorder ended here

    list_folder_now(*ui, folder);
    EXPECT_TRUE(test::run_events_until([&] { return !answerer.seen.empty(); }, 2000));
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].title, "Recordings Recovered");
    EXPECT_TRUE(fs::exists(folder / recording::raw_file_name(base)));
    EXPECT_TRUE(fs::exists(folder / recording::filtered_file_name(base)));
    ASSERT_TRUE(
        test::run_events_until([&] { return ui->folders.list->topLevelItemCount() == 1; }, 2000));
    EXPECT_EQ(ui->folders.list->topLevelItem(0)->text(col_patient), "Stranded");
    EXPECT_EQ(ui->folders.list->topLevelItem(0)->text(col_duration), "1.0 s");

    refresh_list(ui->folders);
    EXPECT_TRUE(test::run_events_until([&] { return !is_listing(ui->folders); }, 5000));
    test::run_events_for(100);
    EXPECT_EQ(answerer.seen.size(), 1u) << "told once";
    for (const auto& e : fs::directory_iterator(folder)) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path() << " left behind";
    }
}

}  // namespace
}  // namespace auscora::review
