/*
 * Lists the recordings of one folder in a tree widget and keeps that list in step with the folder.
 * start_reading runs recovery and list_folder on a worker, and show_reading takes the result back.
 * show_reading then rebuilds every row with fill_list or patches only the changed rows with
 * change_rows. A file-system watcher restarts a single-shot timer, so a burst of changes leads to
 * one refresh_list. While a reading is out, refresh_list only sets read_again, and reading_number
 * lets show_reading drop results of superseded readings. Recent folders are kept in QSettings,
 * newest first, and mirrored in the menu; show_found keeps values found on opening a recording,
 * which describe_row shows where the listing has none.
 */
#include "review/folder_panel.hpp"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMessageBox>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "recording/atomic_files.hpp"
#include "recording/recovery.hpp"
#include "review/window_helpers.hpp"

namespace auscora::review {

namespace fs = std::filesystem;

namespace {

const char* const settings_organisation = "Auscora";
const char* const settings_application = "auscora-review";
const char* const recent_key = "recent_folders";

// Read fresh from the settings on every call; an empty list when nothing has been stored.
QStringList stored_recent_folders() {
    return QSettings(settings_organisation, settings_application).value(recent_key).toStringList();
}

QString listed_text(const fs::path& folder) {
    return "Recordings in " + path_qt(folder);
}

// What a reading of a folder brings back from the worker.
struct folder_reading {
    // The reading_number this reading was started with; show_reading compares it with the panel's
    // to drop superseded results.
    int number = 0;
    fs::path folder;
    std::shared_ptr<const folder_listing> before;  // what the change was computed against
    std::shared_ptr<const folder_listing> after;   // null when the folder cannot be read
    listing_change change;
    // The exception text when the folder could not be listed; empty when after is set.
    std::string problem;
    std::vector<recording::saved_pair> recovered;  // stranded pairs given their names first
};

// One row's text, icon and tooltips for `r` (replacing what the row showed).
void describe_row(const folder_panel& panel, QTreeWidgetItem* item, const listed_recording& r) {
    item->setText(col_patient, qt(r.patient_name));
    item->setText(col_organ, r.organ.empty() ? QString("\u2014") : qt(r.organ));
    item->setText(col_time, qt(r.recorded_at));
    item->setText(col_cutoff,
                  r.cutoff_hz > 0 ? QString::number(r.cutoff_hz) + " Hz" : QString("\u2014"));
    // Nothing is looked up until something has been found: a listing of thousands of rows builds
    // no path per row.
    const found_on_opening* found = nullptr;
    if (!panel.found.empty()) {
        // The key is built as show_found builds it, from panel.folder and the base, so a finding
        // stored for a same-named recording in another folder is not shown here.
        const auto known = panel.found.find(panel.folder / recording::utf8_path(r.files.base));
        if (known != panel.found.end()) found = &known->second;
    }
    // What the listing holds comes first: a found heart rate only fills a NaN rate, and a found
    // murmur or lung call only fills one the listing lacks.
    item->setText(col_rate, rate_text(std::isnan(r.heart_rate_bpm) && found ? found->heart_rate_bpm
                                                                            : r.heart_rate_bpm));
    const std::optional<analysis::murmur_finding> murmur =
        r.murmur ? r.murmur : (found ? found->murmur : std::nullopt);
    item->setText(col_murmur, murmur ? murmur_text(*murmur) : QString("\u2014"));
    const std::optional<lung_call> lung = r.lung ? r.lung : (found ? found->lung : std::nullopt);
    item->setText(col_lungs,
                  lung ? lung_call_text(lung->call, lung->probability) : QString("\u2014"));
    // The base kept in UserRole is how fill_list and select_in_list find this row again.
    item->setData(col_patient, Qt::UserRole, qt(r.files.base));
    for (const int c : {col_duration, col_cutoff, col_rate}) {
        item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
    if (r.problem.empty()) {
        item->setText(col_duration, seconds_text(r.duration_s));
        // Clearing the foreground undoes the red of an earlier description, since change_rows and
        // show_found describe existing rows again.
        item->setData(col_duration, Qt::ForegroundRole, QVariant());
    } else {
        item->setText(col_duration, "cannot be opened");
        item->setForeground(col_duration, QColor(0xb0, 0x10, 0x20));
    }
    // What cannot be read, whether or not the other member opens, is said over the whole row.
    const QString warning = qt(r.problem.empty() ? r.note : r.problem);
    item->setIcon(col_patient, warning.isEmpty() ? QIcon()
                                                 : panel.list->style()->standardIcon(
                                                       QStyle::SP_MessageBoxWarning));
    for (int c = 0; c < list_columns; ++c) item->setToolTip(c, warning);
}

QTreeWidgetItem* new_row(const folder_panel& panel, const listed_recording& r) {
    // The item has no parent until the caller adds it to the tree, which then owns it.
    auto* item = new QTreeWidgetItem;
    describe_row(panel, item, r);
    return item;
}

// Every row anew: for another folder, or when most rows change (faster than row by row).
void fill_list(folder_panel& panel) {
    // The selection is remembered by base rather than by item because clear deletes every item.
    QString selected;
    if (QTreeWidgetItem* current = panel.list->currentItem()) {
        selected = current->data(col_patient, Qt::UserRole).toString();
    }
    // Blocks the list's signals so that clearing and refilling emit no selection or current-item
    // signals for each row.
    const QSignalBlocker block(panel.list);
    panel.list->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(panel.listing->size()));
    for (const listed_recording& r : *panel.listing) items << new_row(panel, r);
    panel.list->addTopLevelItems(items);
    // If the selected recording is no longer listed, select_in_list finds nothing and no row is
    // selected.
    if (!selected.isEmpty()) select_in_list(panel, selected.toStdString());
}

// Only the rows that changed; the selected row stays selected, and the row at the top of a
// scrolled list stays at the top.
void change_rows(folder_panel& panel, const listing_change& change) {
    QScrollBar* scroll = panel.list->verticalScrollBar();
    // The top row is remembered only when the list is scrolled; itemAt(0, 0) is the item at the
    // viewport's top-left corner.
    QTreeWidgetItem* top = scroll->value() > 0 ? panel.list->itemAt(0, 0) : nullptr;
    const QSignalBlocker block(panel.list);
    // Taking rows from the back means that, when removed holds ascending indexes, each index still
    // names the row it named before any removal.
    for (auto row = change.removed.rbegin(); row != change.removed.rend(); ++row) {
        QTreeWidgetItem* item = panel.list->takeTopLevelItem(*row);
        // A remembered top row that is removed is not scrolled back to.
        if (item == top) top = nullptr;
        delete item;
    }
    // Inserted and updated indexes are used as indexes into panel.listing, which already holds the
    // new listing.
    for (const int row : change.inserted) {
        panel.list->insertTopLevelItem(row, new_row(panel, (*panel.listing)[row]));
    }
    for (const int row : change.updated) {
        describe_row(panel, panel.list->topLevelItem(row), (*panel.listing)[row]);
    }
    if (top) panel.list->scrollToItem(top, QAbstractItemView::PositionAtTop);
}

void fill_recent_menu(folder_panel& panel, const QStringList& recent) {
    panel.recent_menu->clear();
    for (const QString& f : recent) {
        // The action captures the panel by reference, so the panel must outlive the menu; f is
        // captured by value.
        panel.recent_menu->addAction(f, panel.recent_menu,
                                     [&panel, f] { open_folder(panel, qt_path(f)); });
    }
    // With no recent folders the submenu stays but is disabled.
    panel.recent_menu->setEnabled(!recent.isEmpty());
}

void remember_folder(folder_panel& panel, const fs::path& folder) {
    QSettings settings(settings_organisation, settings_application);
    QStringList recent = settings.value(recent_key).toStringList();
    const QString text = path_qt(folder);
    // Moving the folder to the front drops its earlier place: reopening the third of eight folders
    // puts it first and still keeps eight.
    recent.removeAll(text);
    recent.prepend(text);
    while (recent.size() > max_recent_folders) recent.removeLast();
    settings.setValue(recent_key, recent);
    fill_recent_menu(panel, recent);
}

// Leaves at most one directory watched; with an empty folder none is watched. This also drops a
// path open_folder added for a folder that failed to open.
void watch_only(folder_panel& panel, const fs::path& folder) {
    if (!panel.watcher->directories().isEmpty()) {
        panel.watcher->removePaths(panel.watcher->directories());
    }
    if (!folder.empty()) panel.watcher->addPath(path_qt(folder));
}

void activate(folder_panel& panel, QTreeWidgetItem* item) {
    // The list mirrors panel.listing row for row, so the item's row indexes the listing; a null
    // item or an index out of range does nothing.
    const int row = item ? panel.list->indexOfTopLevelItem(item) : -1;
    if (row < 0 || row >= static_cast<int>(panel.listing->size())) return;
    const listed_recording& r = (*panel.listing)[row];
    if (!r.problem.empty()) {
        QMessageBox::warning(panel.list->window(), cannot_open_title, qt(r.problem));
        return;
    }
    // open_file gets the folder joined with the name that file_to_open picks from the row's files.
    panel.open_file(panel.folder / recording::utf8_path(file_to_open(r.files)));
}

void show_reading(folder_panel& panel, folder_reading reading);

// Reads `folder` on the worker; `before` is what the list shows of it (empty for another folder).
void start_reading(folder_panel& panel, const fs::path& folder,
                   std::shared_ptr<const folder_listing> before) {
    // Clearing read_again here means a change noticed before this point is covered by this
    // reading.
    panel.reading = true;
    panel.read_again = false;
    // Every start takes a new number, so only the newest reading's result is shown.
    const int number = ++panel.reading_number;
    run_in_background(
        panel.list,
        [number, folder, before] {
            // The lambda holds its own copy of the shared pointer, so the earlier listing stays
            // alive even if the panel replaces its own meanwhile.
            folder_reading reading{number, folder, before, nullptr, {}, {}, {}};
            // A pair a recorder left under temporary names when it ended while saving gets its
            // names first, so that it is listed (the recorder does the same before recording).
            reading.recovered = recording::recover_stranded_recordings(folder);
            try {
                // before is never null here: open_folder and refresh_list pass panel.listing or a
                // new empty listing, and show_reading never leaves panel.listing null.
                auto after = std::make_shared<folder_listing>(list_folder(folder, *before));
                reading.change = compare_listings(*before, *after);
                reading.after = std::move(after);
            } catch (const std::exception& e) {
                reading.problem = e.what();
            } catch (...) {
                reading.problem =
                    "The folder \u201c" + recording::path_text(folder) + "\u201d cannot be read.";
            }
            return reading;
        },
        [&panel](folder_reading reading) { show_reading(panel, std::move(reading)); });
}

// Says once which recordings a reading gave their names back.
void tell_recovered(folder_panel& panel, const std::vector<recording::saved_pair>& recovered) {
    QStringList names;
    for (const recording::saved_pair& pair : recovered) {
        names << qt(pair.raw_name);
        // A pair with only a raw file adds just one name.
        if (!pair.filtered_name.empty()) names << qt(pair.filtered_name);  // raw alone
    }
    auto* box = new QMessageBox(QMessageBox::Information, "Recordings Recovered",
                                "Recovered from an earlier session:", QMessageBox::Ok,
                                panel.list->window());
    box->setInformativeText(names.join("\n") +
                            "\n\nThe recorder ended before it had named these files; they "
                            "have their names now.");
    // open shows the box window-modal and returns at once, so show_reading goes on; the box
    // deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void show_reading(folder_panel& panel, folder_reading reading) {
    // Told even when a newer reading supersedes this one: the names are given either way.
    if (!reading.recovered.empty()) tell_recovered(panel, reading.recovered);
    // A superseded result returns here and leaves reading true, since the newer reading has not
    // come back.
    if (reading.number != panel.reading_number) return;  // a newer one is under way
    panel.reading = false;
    // opening is true when the reading was of a folder other than the one listed.
    const bool opening = reading.folder != panel.folder;
    const bool listed = reading.after != nullptr;
    if (!listed && opening) {
        // A folder that fails to open leaves the previous one listed, and the watcher is pointed
        // back at it.
        watch_only(panel, panel.folder);
        panel.folder_label->setText(panel.folder.empty() ? QString() : listed_text(panel.folder));
        // What the list shows may have changed meanwhile: its own reading was dropped.
        if (!panel.folder.empty()) refresh_list(panel);
        QMessageBox::warning(panel.list->window(), "Cannot Open Folder", qt(reading.problem));
        return;
    }
    // Before the rows are described: what was found on opening is looked up by folder.
    if (opening) panel.folder = reading.folder;
    // A failed reading of the folder already listed empties the list and puts the problem in the
    // label.
    if (!listed) {
        panel.listing = std::make_shared<folder_listing>();
        panel.folder_label->setText(qt(reading.problem));
        fill_list(panel);
    } else if (opening || reading.before != panel.listing ||
               2 * (reading.change.removed.size() + reading.change.inserted.size()) >
                   panel.listing->size() + reading.after->size()) {
        panel.listing = std::move(reading.after);
        fill_list(panel);
    } else {
        panel.listing = std::move(reading.after);
        change_rows(panel, reading.change);
    }
    if (opening) {
        watch_only(panel, panel.folder);
        remember_folder(panel, panel.folder);
        // The recording open in the window is selected once its folder is listed.
        if (!panel.open_base.empty()) select_in_list(panel, panel.open_base);
    }
    if (listed) panel.folder_label->setText(listed_text(panel.folder));
    // reading is false by now, so this starts the reading for changes seen meanwhile.
    if (panel.read_again) refresh_list(panel);
    // The listing before, thousands of descriptions for a long list, is freed on the worker.
    std::shared_ptr<const folder_listing> earlier = std::move(reading.before);
    // A count of one means this function holds the last reference, so destroying it here would
    // free the whole listing on the GUI thread; an empty one is cheap and is freed here.
    if (earlier && earlier.use_count() == 1 && !earlier->empty()) {
        start_in_pool([earlier = std::move(earlier)]() mutable { earlier.reset(); }, [] {});
    }
}

}  // namespace

QWidget* build_folder_section(folder_panel& panel, QWidget* parent,
                              std::function<void(const fs::path& file)> open_file) {
    // The section's lambdas capture panel by reference, so the panel must outlive the section.
    panel.open_file = std::move(open_file);
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(8, 8, 8, 4);
    column->setSpacing(4);
    panel.folder_label = new QLabel(section);
    panel.folder_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    panel.folder_label->setTextFormat(Qt::PlainText);
    QFont bold = panel.folder_label->font();
    bold.setBold(true);
    panel.folder_label->setFont(bold);
    column->addWidget(panel.folder_label);

    panel.list = new QTreeWidget(section);
    // The labels' order must match the list_column values.
    panel.list->setHeaderLabels({"Patient", "Organ", "Date and time", "Duration", "Cutoff",
                                 "Heart rate", "Murmur", "Lung sounds"});
    panel.list->setRootIsDecorated(false);
    panel.list->setUniformRowHeights(true);
    panel.list->setAlternatingRowColors(true);
    panel.list->setSelectionMode(QAbstractItemView::SingleSelection);
    panel.list->setAllColumnsShowFocus(true);
    QHeaderView* header = panel.list->header();
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(col_patient, QHeaderView::Stretch);
    // The other columns as wide as the widest they can hold, set once: sized to their contents,
    // every change to a long list would measure a thousand rows.
    const QFontMetrics rows(panel.list->font());
    const QFontMetrics labels(header->font());
    // Three focus-frame margins and 12 pixels are added to each measured width.
    const int padding = 3 * panel.list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
    // Sets a column to the width of its header label or its widest sample text, whichever is
    // wider, plus padding; Interactive lets the user resize it.
    const auto fit = [&](int column, std::initializer_list<QString> texts) {
        int width = labels.horizontalAdvance(panel.list->headerItem()->text(column));
        for (const QString& t : texts) width = std::max(width, rows.horizontalAdvance(t));
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        header->resizeSection(column, width + padding);
    };
    fit(col_organ, {"Lungs", "Heart"});
    fit(col_time, {"2025-12-31 23:59:59"});
    fit(col_duration, {"cannot be opened", "000.0 s"});
    fit(col_cutoff, {"1000 Hz"});
    fit(col_rate, {"000 bpm"});
    fit(col_murmur, {"possible diastolic murmur, 100 %", "murmur: cannot tell"});
    fit(col_lungs, {"wheezes and crackles (CAS & DAS), 100 %"});
    column->addWidget(panel.list);
    // itemActivated comes from a double-click or Enter, as the platform's style decides.
    QObject::connect(panel.list, &QTreeWidget::itemActivated, panel.list,
                     [&panel](QTreeWidgetItem* item) { activate(panel, item); });

    panel.relist_timer = new QTimer(section);
    panel.relist_timer->setSingleShot(true);
    // Every directoryChanged restarts the single-shot timer, so a burst of changes gives one
    // refresh 150 ms after the last of them.
    panel.relist_timer->setInterval(150);
    QObject::connect(panel.relist_timer, &QTimer::timeout, section,
                     [&panel] { refresh_list(panel); });
    panel.watcher = new QFileSystemWatcher(section);
    QObject::connect(panel.watcher, &QFileSystemWatcher::directoryChanged, section,
                     [&panel] { panel.relist_timer->start(); });
    return section;
}

void add_recent_menu(folder_panel& panel, QMenu* file_menu) {
    panel.recent_menu = file_menu->addMenu("&Recent Folders");
    fill_recent_menu(panel, stored_recent_folders());
}

void open_folder(folder_panel& panel, const fs::path& folder_in) {
    const fs::path folder = absolute_path(folder_in);
    // Changes there while it is read call for another reading.
    panel.watcher->addPath(path_qt(folder));
    panel.folder_label->setText("Listing the recordings in " + path_qt(folder) + "\u2026");
    start_reading(panel, folder,
                  folder == panel.folder ? panel.listing : std::make_shared<folder_listing>());
}

void refresh_list(folder_panel& panel) {
    // While a reading is out, only read_again is set; show_reading starts the next reading when
    // the current one comes back.
    if (panel.reading) {
        panel.read_again = true;
        return;
    }
    // Before any folder has been listed there is nothing to read.
    if (panel.folder.empty()) return;
    start_reading(panel, panel.folder, panel.listing);
}

bool is_listing(const folder_panel& panel) {
    // True from start_reading until the newest reading's result has been shown.
    return panel.reading;
}

void select_in_list(folder_panel& panel, const std::string& base) {
    const QString wanted = qt(base);
    // Searches row by row for the base kept in UserRole; the first match wins, and with none the
    // selection is left as it was.
    for (int i = 0; i < panel.list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = panel.list->topLevelItem(i);
        if (item->data(col_patient, Qt::UserRole).toString() == wanted) {
            panel.list->setCurrentItem(item);
            panel.list->scrollToItem(item);
            return;
        }
    }
}

void show_found(folder_panel& panel, const fs::path& folder, const std::string& base,
                const found_on_opening& found) {
    // Stored even for a folder not listed now, so the finding shows once that folder is listed.
    panel.found.insert_or_assign(folder / recording::utf8_path(base), found);
    // Rows are matched by base alone, but describe_row looks the finding up under panel.folder, so
    // a finding for another folder changes nothing shown.
    for (std::size_t row = 0; row < panel.listing->size(); ++row) {
        if ((*panel.listing)[row].files.base == base) {
            describe_row(panel, panel.list->topLevelItem(static_cast<int>(row)),
                         (*panel.listing)[row]);
        }
    }
}

std::vector<fs::path> recent_folders() {
    std::vector<fs::path> out;
    // Each stored text is converted back to a path, newest first as stored.
    for (const QString& f : stored_recent_folders()) out.push_back(qt_path(f));
    return out;
}

}  // namespace auscora::review
