/*
 * Builds and runs the review window: a folder list above a stacked page holding the title,
 * details, transport bar, two waveform views, a view bar and a spectrogram. open_recording reads
 * the file on a worker, and show_opened swaps it in, bumping generation so that spectrogram and
 * analysis answers still on their way for the earlier recording are dropped. show_recording fills
 * the views and asks for the spectrogram; start_analysis then runs the heart, murmur or lung
 * analyses the sidecar did not bring, holding them back while a spectrogram is computing. Answers
 * come back on the window's thread, which redraws marks, title, legend and export state.
 */
#include "review/review_window.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>

#ifdef __linux__
#include <sys/resource.h>
#endif

#include "analysis/heart_sounds.hpp"
#include "analysis/lung_sounds.hpp"
#include "analysis/murmurs.hpp"
#include "audio/resampler.hpp"
#include "recording/atomic_files.hpp"
#include "review/marks.hpp"
#include "review/time_range.hpp"
#include "review/views.hpp"
#include "review/window_helpers.hpp"

namespace auscora::review {

namespace fs = std::filesystem;

namespace {

// The shortest span the zoom allows, given to time_range as its lower bound, with the recording's
// duration as the upper one.
constexpr double narrowest_view_s = 0.05;

// The colour a translucent shade shows on white, for the legend's solid squares.
QColor on_white(const QColor& c) {
    // Each channel is blended with white by the alpha: e.g. red 200 at alpha 0.4 gives 200 * 0.4 +
    // 255 * 0.6 = 233.
    const double a = c.alphaF();
    auto mix = [a](int v) { return static_cast<int>(std::lround(v * a + 255 * (1 - a))); };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

// Called with no argument to fill the legend before any recording is open; the murmur square is
// appended only when asked for.
QString heart_legend_text(bool murmur = false) {
    QString text = QString(
                       "<span style='color:%1'>\u25a0</span> S1&nbsp;&nbsp;&nbsp;"
                       "<span style='color:%2'>\u25a0</span> S2")
                       .arg(on_white(s1_colour()).name(), on_white(s2_colour()).name());
    if (murmur) {
        text += QString("&nbsp;&nbsp;&nbsp;<span style='color:%1'>\u25a0</span> murmur")
                    .arg(on_white(murmur_colour()).name());
    }
    return text;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // Equal paths match at once; otherwise both are resolved on disk, and an error (one of them
    // missing) counts as a different folder.
    return a == b || fs::equivalent(a, b, ec);
}

QString in_quotes(const QString& name) {
    return "\u201c" + name + "\u201d";
}

// What a worker brings back: the recording read, or why not.
struct recording_reading {
    // Compared with ui.load_number when the answer arrives, to tell whether this reading is still
    // the one wanted.
    int number = 0;
    std::shared_ptr<loaded_recording> recording;
    std::string problem;
};

// What the analyses on a worker found, each only when it was asked for and did not fail.
struct findings {
    std::optional<analysis::heart_sounds> heart;
    std::optional<analysis::murmur_finding> murmur;
    std::optional<analysis::lung_sounds> lung;
    std::vector<std::string> problems;
};

// Runs `work` on a thread of its own at a lower priority, and waits for it: a model's tenth of a
// second never takes a core from the drawing of what was just opened. Where a thread's priority
// cannot be lowered by itself alone, it runs at the usual one.
template <class Work>
std::invoke_result_t<Work> at_low_priority(Work work) {
    // Filled on the worker, so the result type must be default-constructible; the join below keeps
    // the reference captures valid until the worker is done.
    std::invoke_result_t<Work> result;
    std::exception_ptr failure;  // thrown on the thread, thrown again here: never out of it
    std::thread worker;
    // std::thread reports a thread it cannot start as std::system_error; work has not run in that
    // case, so running it here runs it only once.
    try {
        worker = std::thread([&] {
#ifdef __linux__
            setpriority(PRIO_PROCESS, 0, 10);  // on Linux, the calling thread's own nice value
#endif
            try {
                result = work();
            } catch (...) {
                failure = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        return work();  // no thread to be had: here, at the usual priority
    }
    // result and failure are written by the worker through the reference captures, so they are
    // read only after the join.
    worker.join();
    if (failure) std::rethrow_exception(failure);
    return result;
}

// The murmur and lung models take the recorder's rate; a file at another is converted as the
// recorder converts its input.
constexpr double analysis_rate = 8000;
constexpr double murmur_min_seconds = 2;  // what find_murmur takes
constexpr double murmur_max_seconds = 120;

std::vector<double> at_analysis_rate(const std::vector<float>& samples, double rate) {
    // At 8000 Hz the samples are only widened to double. Otherwise the frame count scales by the
    // rate ratio and is rounded: 44100 samples at 44100 Hz give 8000 frames.
    if (rate == analysis_rate) return std::vector<double>(samples.begin(), samples.end());
    const auto frames =
        static_cast<std::size_t>(std::llround(samples.size() * (analysis_rate / rate)));
    const std::vector<float> converted =
        audio::resample_signal(samples, rate, analysis_rate, frames);
    return std::vector<double>(converted.begin(), converted.end());
}

struct spectrogram_result {
    std::shared_ptr<spectrogram> cells;
    std::string problem;
};

// The message of what a worker threw, for the window.
std::string failure_text(std::exception_ptr failure) {
    // bad_alloc is caught before std::exception because it derives from it; anything not derived
    // from std::exception gets the generic text.
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "There is not enough memory for it.";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "It failed for a reason it did not give.";
    }
}

void update_export(review_window& ui) {
    // Export needs at least one S1 or S2 mark. The tooltip tells a heart recording in which none
    // were found apart from a recording of another organ, or from no recording at all.
    const bool marks = ui.recording && ui.recording->heart &&
                       (!ui.recording->heart->s1.empty() || !ui.recording->heart->s2.empty());
    ui.export_button->setEnabled(marks);
    ui.export_action->setEnabled(marks);
    ui.export_button->setToolTip(
        marks ? "Write the S1/S2 marks beside the recording as a .tsv label file"
              : (ui.recording && ui.recording->organ == "Heart"
                     ? "No heart sounds were found"
                     : "Only heart recordings have marks"));
}

// Where the murmur is heard: the systoles, the diastoles or both between the heart sounds; none
// without a murmur present, its timing or the marks.
std::vector<analysis::sound_interval> murmur_stretches(const loaded_recording& r) {
    std::vector<analysis::sound_interval> out;
    // Nothing is shaded unless both the marks and a murmur called present are held.
    if (!r.heart || !r.murmur || r.murmur->call != analysis::murmur_call::present) return out;
    const analysis::murmur_timing timing = r.murmur->timing;
    const bool systole =
        timing == analysis::murmur_timing::systolic || timing == analysis::murmur_timing::both;
    const bool diastole =
        timing == analysis::murmur_timing::diastolic || timing == analysis::murmur_timing::both;
    // The marks become heart-state intervals over the recording's duration; each systole or
    // diastole is kept as chosen by the timing, and "both" keeps every one of either.
    for (const state_interval& i : state_intervals(*r.heart, duration_s(r))) {
        if ((systole && i.state == heart_state::systole) ||
            (diastole && i.state == heart_state::diastole))
            out.push_back({i.start_s, i.end_s});
    }
    return out;
}

// The lung sounds' types present, each in its full colour (the spectrogram's bands; the
// waveforms' shades are the same, lighter), for the legend.
QString lung_legend_text(const analysis::lung_sounds& lung) {
    std::vector<analysis::lung_event_type> present;
    // A linear search keeps each type once; the sort then puts them in enum order, so the legend's
    // order does not depend on which sound came first.
    for (const analysis::lung_event& e : lung.events) {
        if (std::find(present.begin(), present.end(), e.type) == present.end())
            present.push_back(e.type);
    }
    std::sort(present.begin(), present.end());
    QStringList items;
    for (const analysis::lung_event_type t : present) {
        items << QString("<span style='color:%1'>\u25a0</span> %2")
                     .arg(lung_event_colour(t).name(), lung_event_text(t).toHtmlEscaped());
    }
    return items.join("&nbsp;&nbsp;&nbsp;");
}

void show_legend(review_window& ui) {
    const loaded_recording& r = *ui.recording;
    // A lung recording with no events hides the legend; its old text stays but is not shown.
    if (r.organ == "Lungs") {
        const bool events = r.lung && !r.lung->events.empty();
        if (events) {
            ui.legend->setText(lung_legend_text(*r.lung));
            ui.legend->setToolTip(
                "The lung sounds found, shaded on the waveforms and marked "
                "along the top of the spectrogram");
        }
        ui.legend->setVisible(events);
        return;
    }
    // The heart text is set for any recording that is not a lung one, but it is shown only for a
    // heart recording with at least one mark.
    const bool murmur = !murmur_stretches(r).empty();
    ui.legend->setText(heart_legend_text(murmur));
    ui.legend->setToolTip(murmur ? "First (S1) and second (S2) heart sounds, and where the "
                                   "murmur is heard, shaded on the waveforms"
                                 : "First (S1) and second (S2) heart sounds, shaded on the "
                                   "waveforms");
    ui.legend->setVisible(r.organ == "Heart" && r.heart &&
                          (!r.heart->s1.empty() || !r.heart->s2.empty()));
}

void show_title(review_window& ui) {
    const loaded_recording& r = *ui.recording;
    QStringList parts{qt(r.patient_name)};
    if (!r.organ.empty()) parts << qt(r.organ);
    if (!r.recorded_at.empty()) parts << qt(r.recorded_at);
    bool call_shown = false;
    if (r.organ == "Heart") {
        // While the analysis runs and no marks are held, a progress note stands in for the heart
        // rate and no murmur part is added.
        if (ui.analysing && !r.heart) {
            parts << "finding heart sounds\u2026";
        } else {
            QString heart;
            if (r.heart && std::isfinite(r.heart->heart_rate_bpm)) {
                heart = rate_text(r.heart->heart_rate_bpm);
                if (!r.heart->reliable) heart += " (uncertain: poor signal)";
            } else {
                heart = "heart rate not found";
            }
            parts << heart;
            if (r.murmur) {
                parts << murmur_text(*r.murmur);
                call_shown = true;
            } else if (ui.analysing) {
                parts << "listening for a murmur\u2026";
            }
        }
    } else if (r.organ == "Lungs") {
        if (r.lung) {
            parts << lung_call_text(call_of(*r.lung).call, call_of(*r.lung).probability);
            call_shown = true;
        } else {
            parts << (ui.analysing ? "finding lung sounds\u2026" : "lung sounds not judged");
        }
    }
    ui.title->setText(parts.join("  \u00b7  "));
    // The window title takes the first three parts: with no organ or no time, the next part (such
    // as the heart rate) moves up into it.
    ui.window->setWindowTitle(parts.mid(0, 3).join(", ") + " \u2014 Auscora Review");

    QStringList facts;
    facts << seconds_text(duration_s(r)) + " at " + QString::number(r.sample_rate) + " Hz";
    if (r.lowpass_cutoff_hz > 0)
        facts << "low-pass " + QString::number(r.lowpass_cutoff_hz) + " Hz";
    for (const signal_track& s : r.tracks) facts << qt(s.file_name);
    // details is rich text, so the facts are escaped as a whole and each warning is escaped before
    // it is wrapped: file names and messages may hold markup characters.
    QString text = facts.join("  \u00b7  ").toHtmlEscaped();
    QStringList warnings;
    for (const signal_track& s : r.tracks) {
        if (s.damaged_samples == 0) continue;
        warnings << (s.label == "Signal" ? QString("This file")
                                         : "The " + qt(s.label).toLower() + " file") +
                        " holds " + QString::number(s.damaged_samples) +
                        (s.damaged_samples == 1 ? " damaged sample" : " damaged samples") +
                        " (not a number, or infinite), shown and played as silence.";
    }
    // Warnings come in a fixed order: damaged samples, the loader's notes, then problems from
    // spectrograms and analyses.
    for (const std::string& note : r.notes) warnings << qt(note);
    for (const std::string& problem : ui.problems) warnings << qt(problem);
    for (const QString& warning : warnings) {
        text += "<br><span style='color:#b35900'>" + warning.toHtmlEscaped() + "</span>";
    }
    // Also while a call is on its way: the line then stays put, and the views below keep their
    // height when the call comes.
    if (call_shown || ui.analysing)
        text += "<br><i>" + QString(screening_aid_text).toHtmlEscaped() + "</i>";
    ui.details->setText(text);
    show_legend(ui);
}

void show_marks_everywhere(review_window& ui) {
    // An empty local list stands in when no lung result is held, so every view gets a list to
    // show.
    const std::vector<analysis::lung_event> none;
    const std::vector<analysis::lung_event>& events =
        ui.recording->lung ? ui.recording->lung->events : none;
    const std::vector<analysis::sound_interval> murmur = murmur_stretches(*ui.recording);
    for (waveform_view* view : ui.waveform_views) {
        view->show_marks(ui.recording->heart);
        view->show_murmur(murmur);
        view->show_lung_events(events);
    }
    ui.spectrogram_plot->show_lung_events(events);
}

// What a recording's sidecar did not bring, found on a worker, in the raw file as the recorder
// finds them: a heart recording's heart sounds (at the file's own rate) and murmur, a lung
// recording's sounds. The answer is dropped if
// another recording was opened meanwhile or the window is gone.
void run_analysis(review_window& ui) {
    // The shared pointer keeps this recording alive for the worker even if another is opened; the
    // generation taken here tells the answer whether it still applies.
    const std::shared_ptr<const loaded_recording> r = ui.recording;
    const bool heart_wanted = wants_heart_analysis(*r);
    const bool murmur_wanted = wants_murmur_analysis(*r);
    const bool lung_wanted = wants_lung_analysis(*r);
    const int generation = ui.generation;
    run_in_background(
        ui.window.get(),
        [r, heart_wanted, murmur_wanted, lung_wanted] {
            return at_low_priority([&] {
                findings found;
                auto failed = [&found](const char* what) {
                    found.problems.push_back(what + failure_text(std::current_exception()));
                };
                // Starts from the marks the recording already holds, so the murmur gate below can
                // use them when no heart analysis was wanted.
                std::optional<analysis::heart_sounds> heart = r->heart;
                if (heart_wanted) {
                    try {
                        const std::vector<float>& raw = r->tracks.front().samples;
                        const std::vector<double> samples(raw.begin(), raw.end());
                        found.heart = analysis::find_heart_sounds(samples, r->sample_rate);
                        heart = found.heart;
                    } catch (...) {
                        failed("The heart sounds cannot be found: ");
                    }
                }
                // Without heart sounds there is no murmur to judge, and the reason is said above.
                const double seconds = duration_s(*r);
                // A wanted heart analysis that failed leaves heart empty and skips the murmur.
                // When none was wanted, the marks are there already, because a heart recording
                // with tracks and no marks wants them. Example: a 1.5 s recording gets the length
                // message instead of the model.
                if (murmur_wanted && (heart || !heart_wanted) &&
                    (seconds < murmur_min_seconds || seconds > murmur_max_seconds)) {
                    found.problems.push_back(
                        "A murmur is judged in recordings of 2 to 120 seconds.");
                } else if (murmur_wanted && (heart || !heart_wanted)) {
                    try {
                        const std::vector<double> samples =
                            at_analysis_rate(r->tracks.front().samples, r->sample_rate);
                        // The murmur is judged on the heart sounds of the very samples it is
                        // given, as found now: marks from a sidecar without a murmur came from
                        // an earlier analysis, and would give another call than the recorder's
                        // and auscora-analyze's.
                        if (!heart_wanted || r->sample_rate != analysis_rate)
                            heart = analysis::find_heart_sounds(samples, analysis_rate);
                        found.murmur = analysis::find_murmur(samples, analysis_rate, *heart);
                    } catch (...) {
                        failed("The murmur cannot be judged: ");
                    }
                }
                // Checked before the conversion, which a file of hours would make long.
                if (lung_wanted && (seconds < analysis::lung_min_seconds ||
                                    seconds > analysis::lung_max_seconds)) {
                    found.problems.push_back(
                        "The lung sounds are found in recordings of 1 to 120 seconds.");
                } else if (lung_wanted) {
                    try {
                        // The raw signal, as the recorder and auscora-analyze judge it: the
                        // models learned from unfiltered recordings, and a low-pass turns
                        // crackles into wheezes.
                        found.lung = analysis::find_lung_sounds(
                            at_analysis_rate(r->tracks.front().samples, r->sample_rate),
                            analysis_rate);
                    } catch (...) {
                        failed("The lung sounds cannot be found: ");
                    }
                }
                return found;
            });
        },
        [&ui, generation](findings found) {
            // show_opened bumps the generation when another recording replaces this one: the
            // findings are then dropped and the new recording's state is left as it is.
            if (ui.generation != generation) return;
            ui.analysing = false;
            // Only findings that arrived are stored, so a failed analysis leaves what the
            // recording held; show_found passes them on to the folder list.
            found_on_opening listed;
            if (found.heart) {
                ui.recording->heart = found.heart;
                listed.heart_rate_bpm = found.heart->heart_rate_bpm;
            }
            if (found.murmur) {
                ui.recording->murmur = found.murmur;
                listed.murmur = found.murmur;
            }
            if (found.lung) {
                ui.recording->lung = found.lung;
                listed.lung = call_of(*found.lung);
            }
            if (found.heart || found.murmur || found.lung)
                show_found(ui.folders, ui.recording->folder, ui.recording->base, listed);
            // Failures become problems, which show_title lists among the warnings.
            for (std::string& p : found.problems) ui.problems.push_back(std::move(p));
            // The views are drawn again only when something on them changed.
            if (found.heart || found.lung ||
                (found.murmur && !murmur_stretches(*ui.recording).empty()))
                show_marks_everywhere(ui);
            // Always refreshed, since analysing is now false and the title's progress notes must
            // go.
            show_title(ui);
            update_export(ui);
        });
}

// The analyses the recording needs: at once, or once the spectrogram being computed is in (what
// the user looks at first is not kept waiting by a core busy with a model).
void start_analysis(review_window& ui) {
    const loaded_recording& r = *ui.recording;
    // With nothing to run, analysing stays false and the title shows no progress note.
    if (!wants_heart_analysis(r) && !wants_murmur_analysis(r) && !wants_lung_analysis(r)) return;
    ui.analysing = true;
    // ui.computing holds the labels of spectrograms in progress; while any is pending,
    // analysis_waiting makes the spectrogram's answer start run_analysis.
    if (ui.computing.empty()) {
        run_analysis(ui);
    } else {
        ui.analysis_waiting = true;
    }
}

void fill_frequency_choice(QComboBox* box, double sample_rate) {
    // Signals are blocked so that refilling the box does not call rechoose for each item added.
    const QSignalBlocker block(box);
    box->clear();
    // Only heights up to half the sample rate are offered: at 2000 Hz just 500 and 1000 Hz. Below
    // 1000 Hz none fits, and half the rate is offered alone.
    for (const int hz : {500, 1000, 2000, 4000}) {
        if (hz <= sample_rate / 2) box->addItem(QString::number(hz) + " Hz", hz);
    }
    if (box->count() == 0) box->addItem(QString::number(sample_rate / 2) + " Hz", sample_rate / 2);
    const int standard = box->findData(default_spectrogram_max_hz);
    // The default height is chosen when it is offered, else the highest one.
    box->setCurrentIndex(standard >= 0 ? standard : box->count() - 1);
}

void show_recording(review_window& ui) {
    const loaded_recording& r = *ui.recording;
    // The time bounds are set first, since the views drawn next read the range.
    ui.time->set_bounds(duration_s(r), narrowest_view_s);
    for (std::size_t i = 0; i < ui.waveform_views.size(); ++i) {
        waveform_view* view = ui.waveform_views[i];
        view->setVisible(i < r.tracks.size());
        // Each view gets an aliasing shared pointer into the recording, which keeps the whole
        // recording alive while the view holds it; a view with no track gets null and is hidden.
        view->show_waveform(i < r.tracks.size()
                                ? std::shared_ptr<const signal_track>(ui.recording, &r.tracks[i])
                                : nullptr,
                            r.sample_rate);
    }
    show_marks_everywhere(ui);
    fill_signal_choice(ui.spectrogram_signal, r);
    fill_frequency_choice(ui.spectrogram_max, r.sample_rate);
    // Asked for before start_analysis, so computing is not empty and the analyses wait for the
    // spectrogram.
    choose_spectrogram(ui, ui.spectrogram_signal->currentText().toStdString(),
                       ui.spectrogram_max->currentData().toInt());
    set_playback_recording(ui.playback, ui.recording);
    // Page 1 is the recording page; page 0 is the hint shown before anything is opened.
    ui.pages->setCurrentIndex(1);
    // Before show_title, so the title already shows the progress notes that analysing brings.
    start_analysis(ui);
    show_title(ui);
    update_export(ui);
}

// Under the transport bar: zoom, the spectrogram's signal and height, the marks' export.
QWidget* build_view_bar(review_window& ui, QWidget* parent) {
    auto* bar = new QWidget(parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    ui.show_all_button = new QPushButton("Show All", bar);
    ui.show_all_button->setToolTip(
        "Zoom out to the whole recording (mouse wheel zooms, dragging pans)");
    ui.spectrogram_signal = new QComboBox(bar);
    ui.spectrogram_max = new QComboBox(bar);
    ui.export_button = new QPushButton("Export Marks\u2026", bar);
    row->addWidget(ui.show_all_button);
    row->addWidget(separator(bar));
    row->addWidget(labelled("Spectrogram of", ui.spectrogram_signal, bar));
    row->addWidget(labelled("up to", ui.spectrogram_max, bar));
    row->addStretch(1);
    row->addWidget(ui.export_button);

    QObject::connect(ui.show_all_button, &QPushButton::clicked, bar,
                     [&ui] { ui.time->set(ui.time->bounds()); });
    auto rechoose = [&ui] {
        // The boxes can change before any recording is open; nothing is computed then.
        if (!ui.recording) return;
        choose_spectrogram(ui, ui.spectrogram_signal->currentText().toStdString(),
                           ui.spectrogram_max->currentData().toInt());
    };
    QObject::connect(ui.spectrogram_signal, &QComboBox::currentIndexChanged, bar, rechoose);
    QObject::connect(ui.spectrogram_max, &QComboBox::currentIndexChanged, bar, rechoose);
    QObject::connect(ui.export_button, &QPushButton::clicked, bar, [&ui] { export_marks(ui); });
    return bar;
}

QWidget* build_recording_page(review_window& ui, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(8, 4, 8, 8);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    ui.title = new QLabel(page);
    ui.title->setTextFormat(Qt::PlainText);
    QFont title_font = ui.title->font();
    title_font.setPointSizeF(title_font.pointSizeF() * 1.35);
    title_font.setBold(true);
    ui.title->setFont(title_font);
    ui.legend = new QLabel(page);
    ui.legend->setTextFormat(Qt::RichText);
    ui.legend->setText(heart_legend_text());
    header->addWidget(ui.title, 1);
    header->addWidget(ui.legend);
    column->addLayout(header);

    ui.details = new QLabel(page);
    ui.details->setTextFormat(Qt::RichText);
    ui.details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette grey = ui.details->palette();
    grey.setColor(QPalette::WindowText, QColor(0x55, 0x5b, 0x66));
    ui.details->setPalette(grey);
    column->addWidget(ui.details);

    column->addWidget(build_transport(ui.playback, page, *ui.time));

    // A click on any waveform or on the spectrogram moves playback to that time through play_from.
    const seek_handler on_click = [&playback = ui.playback](double t) { play_from(playback, t); };
    // Two waveform views, one per track of a pair; show_recording hides those without a track.
    // Every view's cursor is added to playback.cursors, so playing moves them all.
    for (int i = 0; i < 2; ++i) {
        auto* view = new waveform_view(page, *ui.time, on_click);
        view->setMinimumHeight(110);
        ui.waveform_views.push_back(view);
        ui.playback.cursors.push_back(view->cursor);
        column->addWidget(view, 3);
    }
    column->addWidget(build_view_bar(ui, page));
    ui.spectrogram_plot = new spectrogram_view(page, *ui.time, on_click);
    ui.spectrogram_plot->setMinimumHeight(150);
    ui.playback.cursors.push_back(ui.spectrogram_plot->cursor);
    column->addWidget(ui.spectrogram_plot, 4);
    return page;
}

void build_menu(review_window& ui) {
    QMainWindow* w = ui.window.get();
    QMenu* file = w->menuBar()->addMenu("&File");
    file->addAction("&Open Recording\u2026", QKeySequence::Open, w, [&ui] {
        const QString chosen = QFileDialog::getOpenFileName(
            ui.window.get(), "Open Recording", path_qt(ui.folders.folder),
            "Recordings (*.wav *.WAV *.json);;All files (*)");
        // An empty string means the dialog was cancelled.
        if (!chosen.isEmpty()) open_recording(ui, qt_path(chosen));
    });
    file->addAction("Open &Folder\u2026", QKeySequence("Ctrl+Shift+O"), w, [&ui] {
        const QString chosen = QFileDialog::getExistingDirectory(ui.window.get(), "Open Folder",
                                                                 path_qt(ui.folders.folder));
        if (!chosen.isEmpty()) open_folder(ui.folders, qt_path(chosen));
    });
    add_recent_menu(ui.folders, file);
    file->addSeparator();
    // Kept so that update_export can enable it together with the button.
    ui.export_action = file->addAction("&Export Marks\u2026", QKeySequence("Ctrl+E"), w,
                                       [&ui] { export_marks(ui); });
    file->addSeparator();
    file->addAction("&Quit", QKeySequence::Quit, w, [w] { w->close(); });
}

}  // namespace

review_window::~review_window() {
    // The destructor's body runs before the members are destroyed, so the player is stopped while
    // the recording it plays is still held.
    stop_player(playback.audio, 2000);
}

std::unique_ptr<review_window> build_review_window() {
    auto ui = std::make_unique<review_window>();
    ui->window = std::make_unique<QMainWindow>();
    QMainWindow* w = ui->window.get();
    w->setWindowTitle("Auscora Review");
    w->setWindowIcon(QIcon(":/heart.ico"));
    w->resize(1280, 880);
    w->setMinimumSize(980, 640);
    // Parented to the window, which owns and deletes it; ui->time only points to it.
    ui->time = new time_range(w);

    build_menu(*ui);
    auto* splitter = new QSplitter(Qt::Vertical, w);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(build_folder_section(
        ui->folders, splitter, [u = ui.get()](const fs::path& file) { open_recording(*u, file); }));
    ui->pages = new QStackedWidget(splitter);
    auto* hint = new QLabel(
        "Double-click a recording in the list, or choose File \u25b8 Open "
        "Recording, to see and hear it.",
        ui->pages);
    hint->setAlignment(Qt::AlignCenter);
    hint->setEnabled(false);
    ui->pages->addWidget(hint);
    // Added in this order so that the hint is page 0 and the recording page is page 1, as
    // show_recording expects.
    ui->pages->addWidget(build_recording_page(*ui, ui->pages));
    splitter->addWidget(ui->pages);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({190, 690});
    w->setCentralWidget(splitter);
    w->statusBar()->setSizeGripEnabled(true);

    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), w);
    // Space toggles play anywhere in the window.
    QObject::connect(space, &QShortcut::activated, w, [u = ui.get()] { toggle_play(u->playback); });

    // The audio layer starts once the window is up: its start-up (a quarter of a second of work
    // with ALSA) would otherwise compete with the first drawing.
    QTimer::singleShot(start_audio_after_ms, w, [u = ui.get()] { start_audio_layer(u->playback); });
    update_export(*ui);
    return ui;
}

namespace {

// The recording read, in place of the one shown.
void show_opened(review_window& ui, std::shared_ptr<loaded_recording> r) {
    // Playback stops before the recording is replaced. The generation bump makes pending
    // spectrogram and analysis answers drop themselves, and clearing computing lets
    // choose_spectrogram start new work for the same labels.
    stop(ui.playback);
    ui.recording = std::move(r);
    ++ui.generation;
    ui.analysing = false;
    ui.analysis_waiting = false;
    ui.spectrograms.clear();
    ui.computing.clear();
    ui.problems.clear();
    ui.folders.open_base = ui.recording->base;
    // The folder list is reloaded only when the recording lies in another folder.
    if (ui.folders.folder.empty() || !same_folder(ui.folders.folder, ui.recording->folder)) {
        open_folder(ui.folders, ui.recording->folder);
    }
    select_in_list(ui.folders, ui.recording->base);
    show_recording(ui);
    // Each message replaces the last one, so the status bar ends on the last note; every note also
    // appears among the details' warnings.
    for (const std::string& note : ui.recording->notes)
        ui.window->statusBar()->showMessage(qt(note));
}

}  // namespace

void open_recording(review_window& ui, const fs::path& file_in, bool tell_user,
                    std::function<void()> refused) {
    const fs::path file = absolute_path(file_in);
    // Each request takes a new number, and only the answer carrying the latest one is applied, so
    // a slow earlier read never replaces a later one.
    const int number = ++ui.load_number;
    ui.loading = true;
    ui.window->statusBar()->showMessage("Opening " + in_quotes(path_qt(file.filename())) +
                                        "\u2026");
    run_in_background(
        ui.window.get(),
        [number, file] {
            recording_reading reading{number, nullptr, {}};
            try {
                reading.recording = std::make_shared<loaded_recording>(load_recording(file));
            } catch (const std::runtime_error& e) {
                reading.problem = e.what();  // the loader's messages name the file
            } catch (...) {
                // Anything else thrown, such as bad_alloc, gets a message that names the file.
                reading.problem = "\u201c" + recording::path_text(file.filename()) +
                                  "\u201d cannot be opened. " +
                                  failure_text(std::current_exception());
            }
            return reading;
        },
        [&ui, tell_user, refused = std::move(refused)](recording_reading reading) {
            if (reading.number != ui.load_number) return;  // another was asked for since
            ui.loading = false;
            ui.window->statusBar()->clearMessage();
            if (reading.recording) {
                show_opened(ui, std::move(reading.recording));
                return;
            }
            // A refused read leaves the recording shown as it is; refused lets the caller react as
            // well.
            if (tell_user)
                QMessageBox::warning(ui.window.get(), cannot_open_title, qt(reading.problem));
            if (refused) refused();
        });
}

bool is_loading(const review_window& ui) {
    return ui.loading;
}

void choose_spectrogram(review_window& ui, const std::string& label, int max_hz) {
    // Unknown labels are ignored. The boxes are set under signal blockers so that this choice does
    // not come back through rechoose.
    if (!ui.recording) return;
    const signal_track* signal = find_signal(*ui.recording, label);
    if (!signal) return;
    {
        const QSignalBlocker a(ui.spectrogram_signal);
        const QSignalBlocker b(ui.spectrogram_max);
        ui.spectrogram_signal->setCurrentText(qt(label));
        const int at = ui.spectrogram_max->findData(max_hz);
        if (at >= 0) ui.spectrogram_max->setCurrentIndex(at);
    }
    // A cached spectrogram shows at once; otherwise the plot is cleared until the worker's answer
    // arrives.
    const auto cached = ui.spectrograms.find(label);
    if (cached != ui.spectrograms.end()) {
        ui.spectrogram_plot->show_spectrogram(cached->second, max_hz);
        return;
    }
    ui.spectrogram_plot->clear_spectrogram();
    if (!ui.computing.insert(label).second) return;  // already on its way
    // An aliasing pointer keeps the recording alive for the worker while naming only the track.
    const std::shared_ptr<const signal_track> track(ui.recording, signal);
    const double rate = ui.recording->sample_rate;
    const int generation = ui.generation;
    run_in_background(
        ui.window.get(),
        [track, rate] {
            spectrogram_result out;
            try {
                out.cells =
                    std::make_shared<spectrogram>(compute_spectrogram(track->samples, rate));
            } catch (...) {
                std::string name = track->label;
                for (char& c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                out.problem = "The spectrogram of the " + name + " signal cannot be computed: " +
                              failure_text(std::current_exception());
            }
            return out;
        },
        [&ui, generation, label](spectrogram_result out) {
            // An answer for an earlier recording is dropped; show_opened has already cleared
            // computing and the cache.
            if (ui.generation != generation) return;
            // Erased before the failure check, so choosing the signal again after a failure tries
            // once more.
            ui.computing.erase(label);
            // The analyses waiting start now that the spectrogram is in: what the user looks at
            // first does not wait for a core busy with a model.
            if (ui.analysis_waiting) {
                ui.analysis_waiting = false;
                run_analysis(ui);
            }
            // The failure becomes a problem listed in the title's warnings.
            if (!out.cells) {
                ui.problems.push_back(out.problem);
                show_title(ui);
                return;
            }
            // Cached even if another signal has been chosen since, and drawn only when this label
            // is still the one chosen.
            const spectrogram& cells =
                ui.spectrograms.insert_or_assign(label, std::move(*out.cells)).first->second;
            if (ui.spectrogram_signal->currentText().toStdString() == label) {
                ui.spectrogram_plot->show_spectrogram(cells,
                                                      ui.spectrogram_max->currentData().toInt());
            }
        });
}

fs::path export_marks(review_window& ui) {
    // Returns the path written, or an empty path when there are no marks, the user cancels, or
    // writing fails.
    if (!ui.recording || !ui.recording->heart) return {};
    const loaded_recording& r = *ui.recording;
    const std::string text = marks_tsv(state_intervals(*r.heart, duration_s(r)));
    const std::string name = r.base + ".tsv";
    bool replace = false;
    std::error_code ec;
    // An error reading the folder counts as no file there, and no question is asked.
    if (fs::exists(r.folder / recording::utf8_path(name), ec)) {
        QMessageBox ask(QMessageBox::Question, "Export Marks",
                        "\u201c" + qt(name) + "\u201d already exists beside the recording.",
                        QMessageBox::NoButton, ui.window.get());
        ask.setInformativeText("Replace it, or keep it and write the marks under a new name?");
        QPushButton* keep = ask.addButton("Keep Both", QMessageBox::AcceptRole);
        QPushButton* overwrite = ask.addButton("Replace", QMessageBox::DestructiveRole);
        QPushButton* cancel = ask.addButton(QMessageBox::Cancel);
        ask.setDefaultButton(keep);
        ask.setEscapeButton(cancel);
        ask.exec();
        // Closing the box without a button counts as cancelling; Keep Both asks for no
        // replacement, and Replace asks for one.
        if (ask.clickedButton() == cancel || !ask.clickedButton()) return {};
        replace = ask.clickedButton() == overwrite;
    }
    try {
        const fs::path written = write_marks_file(r.folder, r.base, text, replace);
        ui.window->statusBar()->showMessage("Marks written to " + path_qt(written), 10000);
        return written;
    } catch (const std::exception& e) {
        QMessageBox::warning(ui.window.get(), "Export Marks", qt(e.what()));
        return {};
    }
}

}  // namespace auscora::review
