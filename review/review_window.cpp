#include "review/review_window.hpp"

#include <qcustomplot.h>

#include <QApplication>
#include <QBoxLayout>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

#include "analysis/heart_sounds.hpp"
#include "recording/atomic_files.hpp"
#include "review/marks.hpp"
#include "review/time_range.hpp"
#include "review/views.hpp"

namespace auscora::review {

namespace fs = std::filesystem;

namespace {

const char* const settings_organisation = "Auscora";
const char* const settings_application = "auscora-review";
const char* const recent_key = "recent_folders";
const char* const cannot_open_title = "Cannot Open Recording";
constexpr double narrowest_view_s = 0.05;
constexpr double stall_limit_s = 1.5;

QString qt(const std::string& s) {
    return QString::fromStdString(s);
}

QString path_qt(const fs::path& p) {
    return qt(recording::path_text(p));
}

fs::path qt_path(const QString& s) {
    return recording::utf8_path(s.toStdString());
}

// "1:05.25": minutes, seconds and hundredths.
QString clock_text(double s) {
    s = std::max(0.0, s);
    const int minutes = static_cast<int>(s / 60);
    return QString("%1:%2").arg(minutes).arg(s - minutes * 60, 5, 'f', 2, QChar('0'));
}

QString seconds_text(double s) {
    return QString::number(s, 'f', 1) + " s";
}

QString rate_text(double bpm) {
    return std::isfinite(bpm) ? QString::number(std::lround(bpm)) + " bpm" : QString("\u2014");
}

// The colour a translucent shade shows on white, for the legend's solid squares.
QColor on_white(const QColor& c) {
    const double a = c.alphaF();
    auto mix = [a](int v) { return static_cast<int>(std::lround(v * a + 255 * (1 - a))); };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

fs::path absolute_path(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a.lexically_normal();
}

const signal_track* signal_named(const review_window& ui, const QString& label) {
    return ui.recording ? find_signal(*ui.recording, label.toStdString()) : nullptr;
}

double duration_of(const review_window& ui) {
    return ui.recording ? duration_s(*ui.recording) : 0;
}

void show_cursor_at(review_window& ui, double t) {
    for (QCustomPlot* view : ui.waveform_views) move_cursor(view, t);
    move_cursor(ui.spectrogram_view, t);
    ui.position_label->setText(clock_text(t) + " / " + clock_text(duration_of(ui)));
}

void update_buttons(review_window& ui) {
    const bool playing = is_playing(ui);
    const bool can_play = ui.recording && ui.output_device->currentData().isValid();
    ui.play_button->setText(playing ? "Pause" : "Play");
    ui.play_button->setIcon(
        ui.window->style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    ui.play_button->setEnabled(can_play || playing);
    ui.stop_button->setEnabled(playing || ui.play_from_s > 0);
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

void show_title(review_window& ui) {
    const loaded_recording& r = *ui.recording;
    QStringList parts{qt(r.patient_name)};
    if (!r.organ.empty()) parts << qt(r.organ);
    if (!r.recorded_at.empty()) parts << qt(r.recorded_at);
    QString heart;
    if (r.organ == "Heart") {
        if (ui.analysing) {
            heart = "finding heart sounds\u2026";
        } else if (r.heart && std::isfinite(r.heart->heart_rate_bpm)) {
            heart = rate_text(r.heart->heart_rate_bpm);
            if (!r.heart->reliable) heart += " (uncertain: poor signal)";
        } else {
            heart = "heart rate not found";
        }
        parts << heart;
    }
    ui.title->setText(parts.join("  \u00b7  "));
    ui.window->setWindowTitle(parts.mid(0, 3).join(", ") + " \u2014 Auscora Review");

    QStringList facts;
    facts << seconds_text(duration_s(r)) + " at " + QString::number(r.sample_rate) + " Hz";
    if (r.lowpass_cutoff_hz > 0)
        facts << "low-pass " + QString::number(r.lowpass_cutoff_hz) + " Hz";
    for (const signal_track& s : r.tracks) facts << qt(s.file_name);
    QString text = facts.join("  \u00b7  ").toHtmlEscaped();
    for (const std::string& note : r.notes) {
        text += "<br><span style='color:#b35900'>" + qt(note).toHtmlEscaped() + "</span>";
    }
    ui.details->setText(text);
    ui.legend->setVisible(r.organ == "Heart" && r.heart &&
                          (!r.heart->s1.empty() || !r.heart->s2.empty()));
}

void show_marks_everywhere(review_window& ui) {
    for (QCustomPlot* view : ui.waveform_views) show_marks(view, ui.recording->heart);
}

void fill_list(review_window& ui);

// find_heart_sounds off the GUI thread; the answer is dropped if another recording was opened
// meanwhile or the window is gone.
void start_heart_analysis(review_window& ui) {
    ui.analysing = true;
    const std::shared_ptr<const loaded_recording> r = ui.recording;
    const int generation = ui.generation;
    QPointer<QMainWindow> window(ui.window.get());
    review_window* owner = &ui;
    QThreadPool::globalInstance()->start([r, generation, window, owner] {
        std::optional<analysis::heart_sounds> found;
        std::string problem;
        try {
            const std::vector<float>& raw = r->tracks.front().samples;
            const std::vector<double> samples(raw.begin(), raw.end());
            found = analysis::find_heart_sounds(samples, r->sample_rate);
        } catch (const std::exception& e) {
            problem = e.what();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [window, owner, generation, found, problem] {
                if (!window || owner->generation != generation) return;
                owner->analysing = false;
                owner->recording->heart = found;
                if (found && std::isfinite(found->heart_rate_bpm)) {
                    owner->found_rates[owner->recording->base] = found->heart_rate_bpm;
                    fill_list(*owner);
                }
                if (!problem.empty()) owner->window->statusBar()->showMessage(qt(problem));
                show_marks_everywhere(*owner);
                show_title(*owner);
                update_buttons(*owner);
            },
            Qt::QueuedConnection);
    });
}

void fill_signal_choice(QComboBox* box, const loaded_recording& r) {
    const QSignalBlocker block(box);
    box->clear();
    for (const signal_track& s : r.tracks) box->addItem(qt(s.label));
    const int filtered = box->findText("Filtered");
    box->setCurrentIndex(filtered >= 0 ? filtered : 0);
}

void fill_frequency_choice(QComboBox* box, double sample_rate) {
    const QSignalBlocker block(box);
    box->clear();
    for (const int hz : {500, 1000, 2000, 4000}) {
        if (hz <= sample_rate / 2) box->addItem(QString::number(hz) + " Hz", hz);
    }
    if (box->count() == 0) box->addItem(QString::number(sample_rate / 2) + " Hz", sample_rate / 2);
    const int standard = box->findData(default_spectrogram_max_hz);
    box->setCurrentIndex(standard >= 0 ? standard : box->count() - 1);
}

void show_recording(review_window& ui) {
    const loaded_recording& r = *ui.recording;
    ui.time->set_bounds(duration_s(r), narrowest_view_s);
    for (std::size_t i = 0; i < ui.waveform_views.size(); ++i) {
        QCustomPlot* view = ui.waveform_views[i];
        view->setVisible(i < r.tracks.size());
        show_waveform(view,
                      i < r.tracks.size()
                          ? std::shared_ptr<const signal_track>(ui.recording, &r.tracks[i])
                          : nullptr,
                      r.sample_rate);
    }
    show_marks_everywhere(ui);
    fill_signal_choice(ui.play_signal, r);
    fill_signal_choice(ui.spectrogram_signal, r);
    fill_frequency_choice(ui.spectrogram_max, r.sample_rate);
    choose_spectrogram(ui, ui.spectrogram_signal->currentText().toStdString(),
                       ui.spectrogram_max->currentData().toInt());
    ui.play_from_s = 0;
    show_cursor_at(ui, 0);
    ui.pages->setCurrentIndex(1);
    if (wants_heart_analysis(r)) start_heart_analysis(ui);
    show_title(ui);
    update_buttons(ui);
}

void select_in_list(review_window& ui, const std::string& base) {
    for (int i = 0; i < ui.list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ui.list->topLevelItem(i);
        if (item->data(col_patient, Qt::UserRole).toString() == qt(base)) {
            ui.list->setCurrentItem(item);
            ui.list->scrollToItem(item);
            return;
        }
    }
}

void fill_list(review_window& ui) {
    QString selected;
    if (QTreeWidgetItem* current = ui.list->currentItem()) {
        selected = current->data(col_patient, Qt::UserRole).toString();
    }
    const QSignalBlocker block(ui.list);
    ui.list->clear();
    QList<QTreeWidgetItem*> items;
    for (const listed_recording& r : ui.listing) {
        auto* item = new QTreeWidgetItem;
        item->setText(col_patient, qt(r.patient_name));
        item->setText(col_organ, r.organ.empty() ? QString("\u2014") : qt(r.organ));
        item->setText(col_time, qt(r.recorded_at));
        item->setText(col_cutoff,
                      r.cutoff_hz > 0 ? QString::number(r.cutoff_hz) + " Hz" : QString("\u2014"));
        const auto found = ui.found_rates.find(r.files.base);
        item->setText(col_rate,
                      rate_text(std::isnan(r.heart_rate_bpm) && found != ui.found_rates.end()
                                    ? found->second
                                    : r.heart_rate_bpm));
        item->setData(col_patient, Qt::UserRole, qt(r.files.base));
        for (const int c : {col_duration, col_cutoff, col_rate}) {
            item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        }
        if (r.problem.empty()) {
            item->setText(col_duration, seconds_text(r.duration_s));
        } else {
            item->setText(col_duration, "cannot be opened");
            item->setForeground(col_duration, QColor(0xb0, 0x10, 0x20));
            item->setIcon(col_patient,
                          ui.window->style()->standardIcon(QStyle::SP_MessageBoxWarning));
            for (int c = 0; c <= col_rate; ++c) item->setToolTip(c, qt(r.problem));
        }
        items << item;
    }
    ui.list->addTopLevelItems(items);
    if (!selected.isEmpty()) select_in_list(ui, selected.toStdString());
}

void remember_folder(review_window& ui, const fs::path& folder) {
    QSettings settings(settings_organisation, settings_application);
    QStringList recent = settings.value(recent_key).toStringList();
    const QString text = path_qt(folder);
    recent.removeAll(text);
    recent.prepend(text);
    while (recent.size() > max_recent_folders) recent.removeLast();
    settings.setValue(recent_key, recent);
    ui.recent_menu->clear();
    for (const QString& f : recent) {
        ui.recent_menu->addAction(f, ui.window.get(), [&ui, f] { open_folder(ui, qt_path(f)); });
    }
    ui.recent_menu->setEnabled(!recent.isEmpty());
}

void activate(review_window& ui, QTreeWidgetItem* item) {
    if (!item) return;
    const std::string base = item->data(col_patient, Qt::UserRole).toString().toStdString();
    for (const listed_recording& r : ui.listing) {
        if (r.files.base != base) continue;
        if (!r.problem.empty()) {
            QMessageBox::warning(ui.window.get(), cannot_open_title, qt(r.problem));
            return;
        }
        open_recording(ui, ui.folder / recording::utf8_path(file_to_open(r.files)));
        return;
    }
}

// Plays the chosen signal from play_from_s on the chosen device.
void start(review_window& ui) {
    const signal_track* signal = signal_named(ui, ui.play_signal->currentText());
    const QVariant device = ui.output_device->currentData();
    if (!signal || !device.isValid()) return;
    if (ui.play_from_s >= duration_of(ui) - 1e-3) ui.play_from_s = 0;
    std::shared_ptr<const std::vector<float>> samples(ui.recording, &signal->samples);
    start_playing(ui.audio, device.toInt(), samples, ui.recording->sample_rate,
                  // A whole sample: at normal speed the device gets the recording's own values.
                  std::round(ui.play_from_s * ui.recording->sample_rate),
                  gain_from_db(ui.gain->value()), ui.half_speed->isChecked() ? 0.5 : 1.0,
                  [&ui](const std::string& problem) {
                      ui.cursor_timer->stop();
                      update_buttons(ui);
                      QMessageBox::warning(ui.window.get(), "Cannot Play", qt(problem));
                  });
    ui.cursor_timer->start();
    update_buttons(ui);
}

// Where the recording is being heard, or where Play would start.
double current_position(const review_window& ui) {
    return ui.audio.session ? heard_position_s(*ui.audio.session) : ui.play_from_s;
}

// Pauses, keeping the position heard.
void pause(review_window& ui) {
    const double heard = current_position(ui);
    stop_playing(ui.audio);
    ui.cursor_timer->stop();
    ui.play_from_s = heard;
    show_cursor_at(ui, heard);
    update_buttons(ui);
}

// Plays on from where it is with changed settings (signal, device).
void restart_if_playing(review_window& ui) {
    if (!is_playing(ui)) return;
    pause(ui);
    start(ui);
}

void follow_cursor(review_window& ui) {
    const std::shared_ptr<play_session> s = ui.audio.session;
    if (!s) {
        ui.cursor_timer->stop();
        return;
    }
    if (stalled(*s, stall_limit_s)) {
        const QString device = ui.output_device->currentText();
        pause(ui);
        QMessageBox::warning(ui.window.get(), "Cannot Play",
                             "\u201c" + device +
                                 "\u201d stopped playing: it has not taken any "
                                 "sound for over a second.");
        return;
    }
    if (s->finished.load(std::memory_order_acquire)) {
        stop_playing(ui.audio);
        ui.cursor_timer->stop();
        ui.play_from_s = duration_of(ui);
        show_cursor_at(ui, ui.play_from_s);
        update_buttons(ui);
        return;
    }
    const double t = std::min(heard_position_s(*s), duration_of(ui));
    show_cursor_at(ui, t);
    // A zoomed view pages along with the sound.
    const QCPRange shown = ui.time->range();
    if (shown.size() < ui.time->bounds().size() && (t > shown.upper || t < shown.lower)) {
        ui.time->set(QCPRange(t - 0.02 * shown.size(), t + 0.98 * shown.size()));
    }
}

QWidget* labelled(const QString& text, QWidget* field, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* label = new QLabel(text, box);
    label->setBuddy(field);
    row->addWidget(label);
    row->addWidget(field);
    return box;
}

QFrame* separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QWidget* build_list_section(review_window& ui, QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(8, 8, 8, 4);
    column->setSpacing(4);
    ui.folder_label = new QLabel(section);
    ui.folder_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui.folder_label->setTextFormat(Qt::PlainText);
    QFont bold = ui.folder_label->font();
    bold.setBold(true);
    ui.folder_label->setFont(bold);
    column->addWidget(ui.folder_label);

    ui.list = new QTreeWidget(section);
    ui.list->setHeaderLabels(
        {"Patient", "Organ", "Date and time", "Duration", "Cutoff", "Heart rate"});
    ui.list->setRootIsDecorated(false);
    ui.list->setUniformRowHeights(true);
    ui.list->setAlternatingRowColors(true);
    ui.list->setSelectionMode(QAbstractItemView::SingleSelection);
    ui.list->setAllColumnsShowFocus(true);
    QHeaderView* header = ui.list->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(col_patient, QHeaderView::Stretch);
    for (const int c : {col_organ, col_time, col_duration, col_cutoff, col_rate}) {
        header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    }
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(ui.list);
    QObject::connect(ui.list, &QTreeWidget::itemActivated, ui.list,
                     [&ui](QTreeWidgetItem* item) { activate(ui, item); });
    return section;
}

QWidget* build_transport(review_window& ui, QWidget* parent) {
    auto* bar = new QWidget(parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    ui.play_button = new QPushButton("Play", bar);
    ui.play_button->setToolTip("Play or pause (Space)");
    ui.play_button->setMinimumWidth(92);
    ui.stop_button = new QPushButton(bar->style()->standardIcon(QStyle::SP_MediaStop), "Stop", bar);
    ui.stop_button->setToolTip("Stop and go back to the start");
    ui.position_label = new QLabel(bar);
    ui.position_label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    ui.position_label->setText("0:00.00 / 0:00.00");
    // A fixed size: its text changes 40 times a second while playing, and a label that may
    // change size makes the whole row lay itself out again each time.
    ui.position_label->setFixedSize(
        ui.position_label->fontMetrics().horizontalAdvance("00:00.00 / 00:00.00") + 8,
        ui.position_label->sizeHint().height());
    ui.play_signal = new QComboBox(bar);
    ui.play_signal->setToolTip("The signal to listen to");
    ui.gain = new QSlider(Qt::Horizontal, bar);
    ui.gain->setRange(0, 40);
    ui.gain->setPageStep(6);
    ui.gain->setFixedWidth(160);
    ui.gain->setToolTip(
        "Heart sounds are quiet: up to +40 dB; a limiter keeps loud parts from clipping");
    ui.gain_label = new QLabel("+0 dB", bar);
    ui.gain_label->setMinimumWidth(ui.gain_label->fontMetrics().horizontalAdvance("+40 dB") + 4);
    ui.half_speed = new QCheckBox("Half speed", bar);
    ui.half_speed->setToolTip("Play at half speed, an octave lower: murmurs are easier to hear");
    ui.output_device = new QComboBox(bar);
    ui.output_device->setMinimumContentsLength(24);
    ui.output_device->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ui.output_device->addItem("Looking for output devices\u2026");
    ui.output_device->setEnabled(false);

    row->addWidget(ui.play_button);
    row->addWidget(ui.stop_button);
    row->addWidget(ui.position_label);
    row->addWidget(separator(bar));
    row->addWidget(labelled("Listen to", ui.play_signal, bar));
    row->addWidget(labelled("Gain", ui.gain, bar));
    row->addWidget(ui.gain_label);
    row->addWidget(ui.half_speed);
    row->addStretch(1);
    row->addWidget(labelled("Output", ui.output_device, bar));

    QObject::connect(ui.play_button, &QPushButton::clicked, bar, [&ui] { toggle_play(ui); });
    QObject::connect(ui.stop_button, &QPushButton::clicked, bar, [&ui] { stop(ui); });
    QObject::connect(ui.gain, &QSlider::valueChanged, bar, [&ui](int db) {
        ui.gain_label->setText(QString("+%1 dB").arg(db));
        if (ui.audio.session) ui.audio.session->gain.store(gain_from_db(db));
    });
    QObject::connect(ui.half_speed, &QCheckBox::toggled, bar, [&ui](bool half) {
        if (ui.audio.session) ui.audio.session->speed.store(half ? 0.5 : 1.0);
    });
    QObject::connect(ui.play_signal, &QComboBox::currentIndexChanged, bar,
                     [&ui] { restart_if_playing(ui); });
    QObject::connect(ui.output_device, &QComboBox::currentIndexChanged, bar,
                     [&ui] { restart_if_playing(ui); });
    return bar;
}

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
    ui.legend->setText(QString("<span style='color:%1'>\u25a0</span> S1&nbsp;&nbsp;&nbsp;"
                               "<span style='color:%2'>\u25a0</span> S2")
                           .arg(on_white(s1_colour()).name(), on_white(s2_colour()).name()));
    ui.legend->setToolTip("First (S1) and second (S2) heart sounds, shaded on the waveforms");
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

    column->addWidget(build_transport(ui, page));

    const seek_handler on_click = [&ui](double t) { play_from(ui, t); };
    for (int i = 0; i < 2; ++i) {
        QCustomPlot* view = build_waveform_view(page, *ui.time, on_click);
        view->setMinimumHeight(110);
        ui.waveform_views.push_back(view);
        column->addWidget(view, 3);
    }
    column->addWidget(build_view_bar(ui, page));
    ui.spectrogram_view = build_spectrogram_view(page, *ui.time, on_click);
    ui.spectrogram_view->setMinimumHeight(150);
    column->addWidget(ui.spectrogram_view, 4);
    return page;
}

void build_menu(review_window& ui) {
    QMainWindow* w = ui.window.get();
    QMenu* file = w->menuBar()->addMenu("&File");
    file->addAction("&Open Recording\u2026", QKeySequence::Open, w, [&ui] {
        const QString chosen =
            QFileDialog::getOpenFileName(ui.window.get(), "Open Recording", path_qt(ui.folder),
                                         "Recordings (*.wav *.WAV *.json);;All files (*)");
        if (!chosen.isEmpty()) open_recording(ui, qt_path(chosen));
    });
    file->addAction("Open &Folder\u2026", QKeySequence("Ctrl+Shift+O"), w, [&ui] {
        const QString chosen =
            QFileDialog::getExistingDirectory(ui.window.get(), "Open Folder", path_qt(ui.folder));
        if (!chosen.isEmpty()) open_folder(ui, qt_path(chosen));
    });
    ui.recent_menu = file->addMenu("&Recent Folders");
    ui.recent_menu->setEnabled(false);
    file->addSeparator();
    ui.export_action = file->addAction("&Export Marks\u2026", QKeySequence("Ctrl+E"), w,
                                       [&ui] { export_marks(ui); });
    file->addSeparator();
    file->addAction("&Quit", QKeySequence::Quit, w, [w] { w->close(); });

    const QStringList recent =
        QSettings(settings_organisation, settings_application).value(recent_key).toStringList();
    for (const QString& f : recent) {
        ui.recent_menu->addAction(f, w, [&ui, f] { open_folder(ui, qt_path(f)); });
    }
    ui.recent_menu->setEnabled(!recent.isEmpty());
}

}  // namespace

review_window::~review_window() {
    stop_player(audio, 2000);
}

std::unique_ptr<review_window> build_review_window() {
    auto ui = std::make_unique<review_window>();
    ui->window = std::make_unique<QMainWindow>();
    QMainWindow* w = ui->window.get();
    w->setWindowTitle("Auscora Review");
    w->setWindowIcon(QIcon(":/heart.ico"));
    w->resize(1280, 880);
    w->setMinimumSize(980, 640);
    ui->time = new time_range(w);

    build_menu(*ui);
    auto* splitter = new QSplitter(Qt::Vertical, w);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(build_list_section(*ui, splitter));
    ui->pages = new QStackedWidget(splitter);
    auto* hint = new QLabel(
        "Double-click a recording in the list, or choose File \u25b8 Open "
        "Recording, to see and hear it.",
        ui->pages);
    hint->setAlignment(Qt::AlignCenter);
    hint->setEnabled(false);
    ui->pages->addWidget(hint);
    ui->pages->addWidget(build_recording_page(*ui, ui->pages));
    splitter->addWidget(ui->pages);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({190, 690});
    w->setCentralWidget(splitter);
    w->statusBar()->setSizeGripEnabled(true);

    ui->relist_timer = new QTimer(w);
    ui->relist_timer->setSingleShot(true);
    ui->relist_timer->setInterval(150);
    QObject::connect(ui->relist_timer, &QTimer::timeout, w, [u = ui.get()] { refresh_list(*u); });
    ui->watcher = new QFileSystemWatcher(w);
    QObject::connect(ui->watcher, &QFileSystemWatcher::directoryChanged, w,
                     [u = ui.get()] { u->relist_timer->start(); });

    ui->cursor_timer = new QTimer(w);
    ui->cursor_timer->setInterval(cursor_interval_ms);
    ui->cursor_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(ui->cursor_timer, &QTimer::timeout, w, [u = ui.get()] { follow_cursor(*u); });

    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), w);
    QObject::connect(space, &QShortcut::activated, w, [u = ui.get()] { toggle_play(*u); });

    // The audio layer starts once the window is up: its start-up (a quarter of a second of work
    // with ALSA) would otherwise compete with the first drawing.
    QTimer::singleShot(start_audio_after_ms, w, [u = ui.get()] { start_audio_layer(*u); });
    update_buttons(*ui);
    return ui;
}

void start_audio_layer(review_window& ui) {
    start_player(ui.audio, ui.window.get(), [u = &ui](const output_devices& found) {
        QComboBox* box = u->output_device;
        const QSignalBlocker block(box);
        box->clear();
        for (const audio::output_device& d : found.list.devices) box->addItem(qt(d.name), d.index);
        if (found.list.devices.empty()) {
            box->addItem(found.error.empty() ? QString("No output device")
                                             : "Audio unavailable: " + qt(found.error));
        }
        box->setEnabled(!found.list.devices.empty());
        if (found.list.default_position >= 0) box->setCurrentIndex(found.list.default_position);
        update_buttons(*u);
    });
}

bool open_folder(review_window& ui, const fs::path& folder_in) {
    const fs::path folder = absolute_path(folder_in);
    std::vector<listed_recording> listing;
    try {
        listing = list_folder(folder);
    } catch (const std::exception& e) {
        QMessageBox::warning(ui.window.get(), "Cannot Open Folder", qt(e.what()));
        return false;
    }
    if (!ui.watcher->directories().isEmpty()) ui.watcher->removePaths(ui.watcher->directories());
    ui.watcher->addPath(path_qt(folder));
    ui.folder = folder;
    ui.listing = std::move(listing);
    ui.folder_label->setText("Recordings in " + path_qt(folder));
    fill_list(ui);
    if (ui.recording) select_in_list(ui, ui.recording->base);
    remember_folder(ui, folder);
    return true;
}

void refresh_list(review_window& ui) {
    if (ui.folder.empty()) return;
    try {
        ui.listing = list_folder(ui.folder);
        ui.folder_label->setText("Recordings in " + path_qt(ui.folder));
    } catch (const std::exception& e) {
        ui.listing.clear();
        ui.folder_label->setText(qt(e.what()));
    }
    fill_list(ui);
}

bool open_recording(review_window& ui, const fs::path& file_in, bool tell_user) {
    const fs::path file = absolute_path(file_in);
    std::shared_ptr<loaded_recording> r;
    try {
        r = std::make_shared<loaded_recording>(load_recording(file));
    } catch (const std::exception& e) {
        if (tell_user) QMessageBox::warning(ui.window.get(), cannot_open_title, qt(e.what()));
        return false;
    }
    stop(ui);
    ui.recording = std::move(r);
    ++ui.generation;
    ui.analysing = false;
    ui.spectrograms.clear();
    if (ui.folder.empty() || !same_folder(ui.folder, ui.recording->folder)) {
        open_folder(ui, ui.recording->folder);
    }
    select_in_list(ui, ui.recording->base);
    show_recording(ui);
    for (const std::string& note : ui.recording->notes)
        ui.window->statusBar()->showMessage(qt(note));
    return true;
}

void choose_spectrogram(review_window& ui, const std::string& label, int max_hz) {
    if (!ui.recording) return;
    const signal_track* signal = find_signal(*ui.recording, label);
    if (!signal) return;
    auto cached = ui.spectrograms.find(label);
    if (cached == ui.spectrograms.end()) {
        cached =
            ui.spectrograms
                .emplace(label, compute_spectrogram(signal->samples, ui.recording->sample_rate))
                .first;
    }
    {
        const QSignalBlocker a(ui.spectrogram_signal);
        const QSignalBlocker b(ui.spectrogram_max);
        ui.spectrogram_signal->setCurrentText(qt(label));
        const int at = ui.spectrogram_max->findData(max_hz);
        if (at >= 0) ui.spectrogram_max->setCurrentIndex(at);
    }
    show_spectrogram(ui.spectrogram_view, cached->second, max_hz);
}

fs::path export_marks(review_window& ui) {
    if (!ui.recording || !ui.recording->heart) return {};
    const loaded_recording& r = *ui.recording;
    const std::string text = marks_tsv(state_intervals(*r.heart, duration_s(r)));
    const std::string name = r.base + ".tsv";
    bool replace = false;
    std::error_code ec;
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

bool is_playing(const review_window& ui) {
    return static_cast<bool>(ui.audio.session);
}

void toggle_play(review_window& ui) {
    if (is_playing(ui)) {
        pause(ui);
    } else {
        start(ui);
    }
}

void stop(review_window& ui) {
    stop_playing(ui.audio);
    ui.cursor_timer->stop();
    ui.play_from_s = 0;
    if (ui.recording) show_cursor_at(ui, 0);
    update_buttons(ui);
}

void play_from(review_window& ui, double time_s) {
    if (!ui.recording) return;
    ui.play_from_s = std::clamp(time_s, 0.0, duration_of(ui));
    if (ui.audio.session) {
        seek_playing(*ui.audio.session, ui.play_from_s * ui.recording->sample_rate);
    } else {
        start(ui);
    }
    show_cursor_at(ui, ui.play_from_s);
}

std::vector<fs::path> recent_folders() {
    std::vector<fs::path> out;
    for (const QString& f :
         QSettings(settings_organisation, settings_application).value(recent_key).toStringList()) {
        out.push_back(qt_path(f));
    }
    return out;
}

}  // namespace auscora::review
