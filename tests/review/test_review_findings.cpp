// The review window, offscreen, on real files, with what the analyses found beyond the heart
// sounds: a heart recording's murmur call and a lung recording's call in the list and the title,
// the murmur's stretches and the lung sounds shaded on the views with their legend, what the
// sidecar lacks found on opening (also at another sample rate), and damaged findings in a sidecar
// read as none.
#include <gtest/gtest.h>
#include <qcustomplot.h>
#include <sndfile.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <map>

#include "analysis/lung_sounds.hpp"
#include "review/dialogs.hpp"
#include "review/fixtures.hpp"
#include "review/review_window.hpp"
#include "review/views.hpp"
#include "review/window_fixture.hpp"
#include "review/window_helpers.hpp"
#include "support/event_loop.hpp"
#include "support/sim_audio.hpp"

namespace auscora::review {
namespace {

namespace fs = std::filesystem;
using analysis::lung_event_type;
using analysis::lung_record_class;
using analysis::murmur_call;
using analysis::murmur_timing;

const QString dash = "\u2014";
const QString dot = "  \u00b7  ";

// Opens `file` as the menu does and waits until it is shown with its spectrogram and everything
// found on opening; whether it was opened.
bool open_file(review_window& ui, const fs::path& file) {
    const int shown = ui.generation;
    open_recording(ui, file);
    EXPECT_TRUE(test::run_events_until(
        [&] {
            return !is_loading(ui) && ui.computing.empty() && !ui.analysing &&
                   !is_listing(ui.folders);
        },
        60000));
    return ui.generation != shown;
}

void list_folder_now(review_window& ui, const fs::path& folder) {
    open_folder(ui.folders, folder);
    EXPECT_TRUE(test::run_events_until([&] { return !is_listing(ui.folders); }, 60000));
}

// The list's row of a patient (names are unique in these folders).
QTreeWidgetItem* row_of(const review_window& ui, const QString& patient) {
    for (int i = 0; i < ui.folders.list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ui.folders.list->topLevelItem(i);
        if (item->text(col_patient) == patient) return item;
    }
    ADD_FAILURE() << "no row for " << patient.toStdString();
    return nullptr;
}

analysis::lung_sounds lung_finding(lung_record_class call, std::vector<analysis::lung_event> e) {
    std::array<double, 5> p{0.05, 0.05, 0.05, 0.05, 0.05};
    p[static_cast<std::size_t>(call)] = 0.8;
    return {call, p, std::move(e), std::nan("")};
}

// Silence but for a faint hiss and one click at 5.9 s: the waveform is a flat line through the
// middle, so what colours a view above it is the shading alone.
std::vector<float> quiet_signal(double seconds) {
    std::vector<float> s = test::noise(static_cast<std::size_t>(seconds * 8000), 1e-4f, 3);
    s[static_cast<std::size_t>(5.9 * 8000)] = 0.5f;
    return s;
}

// The colour a view shows at instant `t` and value `v` of its own axes.
QColor colour_at(QCustomPlot* view, const QImage& picture, double t, double y_pixel) {
    const int x = static_cast<int>(std::lround(view->xAxis->coordToPixel(t)));
    return picture.pixelColor(x, static_cast<int>(std::lround(y_pixel)));
}

// `shade` over white, as the plot's background shows it.
QColor over_white(const QColor& shade) {
    const double a = shade.alphaF();
    auto mix = [a](int v) { return static_cast<int>(std::lround(v * a + 255 * (1 - a))); };
    return QColor(mix(shade.red()), mix(shade.green()), mix(shade.blue()));
}

void expect_near(const QColor& got, const QColor& want, const char* where) {
    EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                  std::abs(got.blue() - want.blue()),
              9)
        << where << ": " << got.name().toStdString() << " where " << want.name().toStdString()
        << " was wanted";
}

using ReviewFindings = test::review_window_test;

// The sidecar's events, each of its type's colour over exactly its span on both waveforms and
// along the top of the spectrogram, and only there; the legend names the types present. Opening
// a heart recording next takes them all away again.
TEST_F(ReviewFindings, ShadesTheLungSoundsOfTheSidecarWithTheirLegend) {
    const std::vector<analysis::lung_event> events = {
        {1.1, 1.5, lung_event_type::wheeze},
        {2.2, 2.5, lung_event_type::fine_crackle},
        {3.05, 3.35, lung_event_type::wheeze},
        {4.1, 4.2, lung_event_type::coarse_crackle},
    };
    const test::fixture_pair pair =
        test::write_pair(folder, "Breath", "Lungs", "20250314_092310", quiet_signal(7), true);
    test::add_findings(pair, std::nullopt, lung_finding(lung_record_class::cas_das, events));
    ASSERT_TRUE(open_file(*ui, pair.raw));

    // Grouped by type in the enum's order, each in time order.
    const std::vector<analysis::lung_event> want = {events[0], events[2], events[1], events[3]};
    auto same = [](const std::vector<analysis::lung_event>& a,
                   const std::vector<analysis::lung_event>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](auto& x, auto& y) {
            return x.start_s == y.start_s && x.end_s == y.end_s && x.type == y.type;
        });
    };
    const std::map<lung_event_type, QColor> colours = {
        {lung_event_type::wheeze, QColor(0x00, 0x72, 0xb2)},
        {lung_event_type::fine_crackle, QColor(0xe6, 0x9f, 0x00)},
        {lung_event_type::coarse_crackle, QColor(0xd5, 0x5e, 0x00)},
    };
    for (waveform_view* view : ui->waveform_views) {
        SCOPED_TRACE(view->yAxis->label().toStdString());
        EXPECT_TRUE(same(view->shaded_events(), want));
        EXPECT_TRUE(view->shaded_marks(false).empty());
        view->replot();
        const QImage picture = view->toPixmap().toImage();
        // Well above the line through the middle, between grid lines.
        const double y = view->yAxis->coordToPixel(0.7 * view->yAxis->range().upper);
        for (const analysis::lung_event& e : events) {
            QColor shade = colours.at(e.type);
            shade.setAlpha(lung_shade_alpha);
            EXPECT_EQ(view->event_shade_colour(e.type), shade);
            expect_near(colour_at(view, picture, (e.start_s + e.end_s) / 2, y), over_white(shade),
                        "inside an event");
        }
        for (const double t : {0.6, 1.8, 2.75, 3.7, 4.6}) {
            expect_near(colour_at(view, picture, t, y), Qt::white, "between events");
        }
    }
    spectrogram_view* spectrogram = ui->spectrogram_plot;
    EXPECT_TRUE(same(spectrogram->shaded_events(), want));
    spectrogram->replot();
    const QImage picture = spectrogram->toPixmap().toImage();
    const double band_y = spectrogram->axisRect()->top() + 2;
    for (const analysis::lung_event& e : events) {
        EXPECT_EQ(spectrogram->event_shade_colour(e.type), colours.at(e.type));
        expect_near(colour_at(spectrogram, picture, (e.start_s + e.end_s) / 2, band_y),
                    colours.at(e.type), "the spectrogram's band");
    }
    for (const double t : {0.6, 1.8, 2.75, 3.7, 4.6}) {
        const QColor c = colour_at(spectrogram, picture, t, band_y);
        for (const auto& [type, colour] : colours) EXPECT_NE(c.rgb(), colour.rgb()) << t;
    }

    EXPECT_TRUE(ui->legend->isVisible());
    const QString legend = ui->legend->text();
    for (const char* named : {"wheeze", "fine crackle", "coarse crackle"})
        EXPECT_TRUE(legend.contains(named)) << legend.toStdString();
    for (const char* absent : {"rhonchi", "stridor", "wheeze and crackle", "S1"})
        EXPECT_FALSE(legend.contains(absent)) << legend.toStdString();
    for (const auto& [type, colour] : colours) EXPECT_TRUE(legend.contains(colour.name()));
    EXPECT_TRUE(ui->title->text().endsWith(dot + "wheezes and crackles (CAS & DAS), 80 %"))
        << ui->title->text().toStdString();
    EXPECT_TRUE(ui->details->text().contains("screening aid, not a diagnosis"));

    const test::fixture_pair heart =
        test::write_pair(folder, "Beat", "Heart", "20250314_093000", quiet_signal(7), true,
                         test::steady_marks(7, 0.8));
    ASSERT_TRUE(open_file(*ui, heart.raw));
    for (waveform_view* view : ui->waveform_views) EXPECT_TRUE(view->shaded_events().empty());
    EXPECT_TRUE(spectrogram->shaded_events().empty());
    EXPECT_TRUE(ui->legend->text().contains("S1"));
}

// Each call as the list and the title say it, from the sidecar; the line that it is a screening
// aid wherever a call is shown; where a murmur is heard shaded between the heart sounds.
TEST_F(ReviewFindings, TheListAndTheTitleSayTheCalls) {
    using analysis::murmur_finding;
    const struct {
        const char* organ;
        std::optional<murmur_finding> murmur;
        std::optional<lung_record_class> lung;
        QString says;  // in the Murmur or the Lung sounds column, and at the end of the title
        // The first murmur stretches shaded, of marks with an S1 at 0.2-0.32 s, an S2 at
        // 0.55-0.65 s and the next S1 at 1.0 s; none when empty.
        std::vector<analysis::sound_interval> shaded;
    } cases[] = {
        // clang-format off
        {"Heart", murmur_finding{murmur_call::present, 0.834, murmur_timing::systolic}, {},
         "possible systolic murmur, 83 %", {{0.32, 0.55}, {1.12, 1.35}}},
        {"Heart", murmur_finding{murmur_call::present, 0.61, murmur_timing::diastolic}, {},
         "possible diastolic murmur, 61 %", {{0.65, 1.0}, {1.45, 1.8}}},
        {"Heart", murmur_finding{murmur_call::present, 0.9, murmur_timing::both}, {},
         "possible systolic and diastolic murmur, 90 %", {{0.32, 0.55}, {0.65, 1.0}}},
        {"Heart", murmur_finding{murmur_call::present, 0.7, murmur_timing::none}, {},
         "possible murmur, 70 %", {}},
        {"Heart", murmur_finding{murmur_call::absent, 0.08, murmur_timing::none}, {},
         "no murmur", {}},
        {"Heart", murmur_finding{murmur_call::unknown, 0.5, murmur_timing::none}, {},
         "murmur: cannot tell", {}},
        {"Lungs", {}, lung_record_class::normal, "normal, 80 %", {}},
        {"Lungs", {}, lung_record_class::cas, "wheezes/rhonchi (CAS), 80 %", {}},
        {"Lungs", {}, lung_record_class::das, "crackles (DAS), 80 %", {}},
        {"Lungs", {}, lung_record_class::cas_das, "wheezes and crackles (CAS & DAS), 80 %", {}},
        {"Lungs", {}, lung_record_class::poor_quality, "too poor to judge", {}},
        // clang-format on
    };
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const test::fixture_pair pair = test::write_pair(
            folder, "Case" + std::to_string(i), c.organ,
            "2025031" + std::to_string(i % 10) + "_0" + std::to_string(i / 10) + "0000",
            test::noise(24000, 0.1f, static_cast<unsigned>(i)), true,
            c.murmur ? std::optional(test::steady_marks(3)) : std::nullopt);
        std::optional<analysis::lung_sounds> lung;
        if (c.lung) lung = lung_finding(*c.lung, {{0.5, 0.9, lung_event_type::wheeze}});
        test::add_findings(pair, c.murmur, lung);
        files.push_back(pair.raw);
    }
    list_folder_now(*ui, folder);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.says.toStdString());
        QTreeWidgetItem* row = row_of(*ui, "Case" + QString::number(i));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->text(col_murmur), c.murmur ? c.says : dash);
        EXPECT_EQ(row->text(col_lungs), c.lung ? c.says : dash);
        ASSERT_TRUE(open_file(*ui, files[i]));
        EXPECT_TRUE(ui->title->text().endsWith(dot + c.says)) << ui->title->text().toStdString();
        if (c.murmur) {
            EXPECT_TRUE(ui->title->text().contains(dot + "75 bpm" + dot));
        }
        EXPECT_TRUE(ui->details->text().contains(QString(screening_aid_text).toHtmlEscaped()));
        for (waveform_view* view : ui->waveform_views) {
            const std::vector<analysis::sound_interval> shaded = view->shaded_murmur();
            ASSERT_GE(shaded.size(), c.shaded.size());
            EXPECT_EQ(shaded.empty(), c.shaded.empty());
            for (std::size_t k = 0; k < c.shaded.size(); ++k) {
                EXPECT_NEAR(shaded[k].start_s, c.shaded[k].start_s, 1e-9) << k;
                EXPECT_NEAR(shaded[k].end_s, c.shaded[k].end_s, 1e-9) << k;
            }
        }
        EXPECT_EQ(ui->legend->isVisible() && ui->legend->text().contains("murmur"),
                  !c.shaded.empty());
    }
}

// Without the findings in a sidecar, or without a sidecar, they are found on opening and shown in
// the title and in the list; a lung pair at 16000 Hz is converted to the models' 8000 Hz first;
// one too short to judge says so.
TEST_F(ReviewFindings, WhatTheSidecarLacksIsFoundOnOpening) {
    const test::fixture_pair heart =
        test::write_pair(folder, "Old Heart", "Heart", "20240101_080000",
                         test::noise(40000, 0.1f, 4), true, test::steady_marks(5));
    // Its filtered file another sound altogether: the lung sounds are judged in the raw one, as
    // the recorder judges them.
    const std::vector<float> lungs_raw = test::noise(40000, 0.1f, 5);
    const std::vector<float> lungs_filtered = test::tone(400, 0.1, 5.0);
    const test::fixture_pair lungs =
        test::write_pair(folder, "Plain Lungs", "Lungs", "20240101_090000", lungs_raw, false,
                         std::nullopt, &lungs_filtered);
    // The recorder's names over files at twice its rate.
    const std::vector<float> fast = test::noise(64000, 0.1f, 6);
    const std::string base = "Fast Lungs_Lungs_20240101_100000";
    test::write_sndfile(folder / (base + "_raw.wav"), fast, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                        16000);
    test::write_sndfile(folder / (base + "_filtered.wav"), fast, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                        16000);
    const test::fixture_pair brief = test::write_pair(
        folder, "Brief Lungs", "Lungs", "20240101_110000", test::noise(4000, 0.1f, 7), false);
    list_folder_now(*ui, folder);
    for (const char* patient : {"Old Heart", "Plain Lungs", "Fast Lungs", "Brief Lungs"}) {
        EXPECT_EQ(row_of(*ui, patient)->text(col_murmur), dash);
        EXPECT_EQ(row_of(*ui, patient)->text(col_lungs), dash);
    }

    ASSERT_TRUE(open_file(*ui, heart.raw));
    ASSERT_TRUE(ui->recording->murmur);
    const QString murmur = murmur_text(*ui->recording->murmur);
    EXPECT_TRUE(ui->title->text().endsWith(dot + murmur)) << ui->title->text().toStdString();
    EXPECT_EQ(row_of(*ui, "Old Heart")->text(col_murmur), murmur);
    EXPECT_TRUE(ui->recording->heart_from_sidecar);

    for (const fs::path& file : {lungs.raw, folder / (base + "_raw.wav")}) {
        SCOPED_TRACE(file.filename().string());
        ASSERT_TRUE(open_file(*ui, file));
        EXPECT_TRUE(ui->problems.empty()) << ui->problems.front();
        ASSERT_TRUE(ui->recording->lung);
        const QString call =
            lung_call_text(ui->recording->lung->record, call_of(*ui->recording->lung).probability);
        EXPECT_TRUE(ui->title->text().endsWith(dot + call)) << ui->title->text().toStdString();
        EXPECT_EQ(row_of(*ui, qt(ui->recording->patient_name))->text(col_lungs), call);
        for (const analysis::lung_event& e : ui->recording->lung->events) {
            EXPECT_GE(e.start_s, 0);
            EXPECT_LE(e.end_s, duration_s(*ui->recording) + 1e-9);  // seconds, whatever the rate
        }
    }

    ASSERT_TRUE(open_file(*ui, lungs.raw));
    ASSERT_TRUE(ui->recording->lung);
    const analysis::lung_sounds in_raw =
        analysis::find_lung_sounds(std::vector<double>(lungs_raw.begin(), lungs_raw.end()), 8000);
    EXPECT_EQ(ui->recording->lung->record, in_raw.record);
    EXPECT_EQ(ui->recording->lung->probabilities, in_raw.probabilities);

    // Half a second is too short to judge, and the window says why.
    ASSERT_TRUE(open_file(*ui, brief.raw));
    EXPECT_FALSE(ui->recording->lung);
    EXPECT_TRUE(ui->title->text().endsWith(dot + "lung sounds not judged"));
    EXPECT_TRUE(ui->details->text().contains("1 to 120 seconds"))
        << ui->details->text().toStdString();
    EXPECT_FALSE(ui->details->text().contains("screening aid"));
    EXPECT_EQ(row_of(*ui, "Brief Lungs")->text(col_lungs), dash);
}

// A finding another program or a damaged disk garbled costs only itself: read as none (or, when
// mistyped, the sidecar is set aside as any damaged sidecar is), listed as a dash, and the window
// finds it anew; an event out of range is left out and the others are shaded.
TEST_F(ReviewFindings, ADamagedFindingReadsAsNone) {
    using nlohmann::json;
    const struct {
        const char* organ;
        std::function<void(json&)> damage;
        bool sidecar_kept;   // the rest of the sidecar is read (its cutoff shows)
        std::size_t shaded;  // lung events kept from the sidecar (lungs only; 0: none kept)
    } cases[] = {
        {"Lungs", [](json& j) { j["lung"]["call"] = "asthma"; }, true, 0},
        {"Lungs", [](json& j) { j["lung"]["probability"]["cas"] = -0.1; }, true, 0},
        {"Lungs", [](json& j) { j["lung"]["events"] = json::object(); }, false, 0},
        {"Lungs", [](json& j) { j["lung"] = "crackles"; }, false, 0},
        {"Lungs", [](json& j) { j["lung"]["events"][0]["start_s"] = -1; }, true, 1},
        {"Heart", [](json& j) { j["murmur"]["probability"] = 1.5; }, true, 0},
        {"Heart", [](json& j) { j["murmur"]["call"] = "maybe"; }, true, 0},
        {"Heart", [](json& j) { j["murmur"] = "present"; }, false, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        const fs::path case_folder = folder / ("case " + std::to_string(i));
        fs::create_directory(case_folder);
        const bool heart = std::string(c.organ) == "Heart";
        const test::fixture_pair pair = test::write_pair(
            case_folder, "Damaged", c.organ, "20250314_092310", test::noise(40000, 0.1f, 7), true,
            heart ? std::optional(test::steady_marks(5)) : std::nullopt, nullptr, 700);
        test::add_findings(
            pair,
            heart ? std::optional(analysis::murmur_finding{murmur_call::present, 0.83,
                                                           murmur_timing::systolic})
                  : std::nullopt,
            heart ? std::nullopt
                  : std::optional(lung_finding(lung_record_class::das,
                                               {{0.5, 0.9, lung_event_type::fine_crackle},
                                                {2.0, 2.4, lung_event_type::fine_crackle}})));
        test::edit_sidecar(pair, c.damage);

        list_folder_now(*ui, case_folder);
        QTreeWidgetItem* row = row_of(*ui, "Damaged");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->text(col_cutoff), c.sidecar_kept ? "700 Hz" : dash);
        EXPECT_EQ(row->text(col_murmur), dash);
        EXPECT_EQ(row->text(col_lungs), c.shaded > 0 ? "crackles (DAS), 80 %" : dash);

        ASSERT_TRUE(open_file(*ui, pair.raw));
        EXPECT_EQ(answerer.seen.size(), 0u);
        if (!c.sidecar_kept) {
            EXPECT_TRUE(ui->details->text().contains("The names and headers are used instead"))
                << ui->details->text().toStdString();
        }
        if (heart) {
            // Found anew by the analysis, and listed as found.
            ASSERT_TRUE(ui->recording->murmur);
            EXPECT_EQ(row_of(*ui, "Damaged")->text(col_murmur),
                      murmur_text(*ui->recording->murmur));
        } else {
            ASSERT_TRUE(ui->recording->lung);
            if (c.shaded > 0) {
                EXPECT_EQ(ui->waveform_views[0]->shaded_events().size(), c.shaded);
            } else {
                EXPECT_EQ(row_of(*ui, "Damaged")->text(col_lungs),
                          lung_call_text(ui->recording->lung->record,
                                         call_of(*ui->recording->lung).probability));
            }
        }
    }
}

}  // namespace
}  // namespace auscora::review
