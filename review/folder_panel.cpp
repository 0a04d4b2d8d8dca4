#include "review/folder_panel.hpp"

#include <QBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QSettings>
#include <QSignalBlocker>

#include <cmath>

#include "recording/atomic_files.hpp"
#include "review/window_helpers.hpp"

namespace auscora::review {

namespace fs = std::filesystem;

namespace {

const char* const settings_organisation = "Auscora";
const char* const settings_application = "auscora-review";
const char* const recent_key = "recent_folders";

QStringList stored_recent_folders() {
    return QSettings(settings_organisation, settings_application).value(recent_key).toStringList();
}

void fill_list(folder_panel& panel) {
    QString selected;
    if (QTreeWidgetItem* current = panel.list->currentItem()) {
        selected = current->data(col_patient, Qt::UserRole).toString();
    }
    const QSignalBlocker block(panel.list);
    panel.list->clear();
    QList<QTreeWidgetItem*> items;
    for (const listed_recording& r : panel.listing) {
        auto* item = new QTreeWidgetItem;
        item->setText(col_patient, qt(r.patient_name));
        item->setText(col_organ, r.organ.empty() ? QString("\u2014") : qt(r.organ));
        item->setText(col_time, qt(r.recorded_at));
        item->setText(col_cutoff,
                      r.cutoff_hz > 0 ? QString::number(r.cutoff_hz) + " Hz" : QString("\u2014"));
        const auto found = panel.found_rates.find(r.files.base);
        item->setText(col_rate,
                      rate_text(std::isnan(r.heart_rate_bpm) && found != panel.found_rates.end()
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
                          panel.list->style()->standardIcon(QStyle::SP_MessageBoxWarning));
            for (int c = 0; c <= col_rate; ++c) item->setToolTip(c, qt(r.problem));
        }
        items << item;
    }
    panel.list->addTopLevelItems(items);
    if (!selected.isEmpty()) select_in_list(panel, selected.toStdString());
}

void fill_recent_menu(folder_panel& panel, const QStringList& recent) {
    panel.recent_menu->clear();
    for (const QString& f : recent) {
        panel.recent_menu->addAction(f, panel.recent_menu,
                                     [&panel, f] { open_folder(panel, qt_path(f)); });
    }
    panel.recent_menu->setEnabled(!recent.isEmpty());
}

void remember_folder(folder_panel& panel, const fs::path& folder) {
    QSettings settings(settings_organisation, settings_application);
    QStringList recent = settings.value(recent_key).toStringList();
    const QString text = path_qt(folder);
    recent.removeAll(text);
    recent.prepend(text);
    while (recent.size() > max_recent_folders) recent.removeLast();
    settings.setValue(recent_key, recent);
    fill_recent_menu(panel, recent);
}

void activate(folder_panel& panel, QTreeWidgetItem* item) {
    if (!item) return;
    const std::string base = item->data(col_patient, Qt::UserRole).toString().toStdString();
    for (const listed_recording& r : panel.listing) {
        if (r.files.base != base) continue;
        if (!r.problem.empty()) {
            QMessageBox::warning(panel.list->window(), cannot_open_title, qt(r.problem));
            return;
        }
        panel.open_file(panel.folder / recording::utf8_path(file_to_open(r.files)));
        return;
    }
}

}  // namespace

QWidget* build_folder_section(folder_panel& panel, QWidget* parent,
                              std::function<void(const fs::path& file)> open_file) {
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
    panel.list->setHeaderLabels(
        {"Patient", "Organ", "Date and time", "Duration", "Cutoff", "Heart rate"});
    panel.list->setRootIsDecorated(false);
    panel.list->setUniformRowHeights(true);
    panel.list->setAlternatingRowColors(true);
    panel.list->setSelectionMode(QAbstractItemView::SingleSelection);
    panel.list->setAllColumnsShowFocus(true);
    QHeaderView* header = panel.list->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(col_patient, QHeaderView::Stretch);
    for (const int c : {col_organ, col_time, col_duration, col_cutoff, col_rate}) {
        header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    }
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(panel.list);
    QObject::connect(panel.list, &QTreeWidget::itemActivated, panel.list,
                     [&panel](QTreeWidgetItem* item) { activate(panel, item); });

    panel.relist_timer = new QTimer(section);
    panel.relist_timer->setSingleShot(true);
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

bool open_folder(folder_panel& panel, const fs::path& folder_in) {
    const fs::path folder = absolute_path(folder_in);
    std::vector<listed_recording> listing;
    try {
        listing = list_folder(folder);
    } catch (const std::exception& e) {
        QMessageBox::warning(panel.list->window(), "Cannot Open Folder", qt(e.what()));
        return false;
    }
    if (!panel.watcher->directories().isEmpty()) {
        panel.watcher->removePaths(panel.watcher->directories());
    }
    panel.watcher->addPath(path_qt(folder));
    panel.folder = folder;
    panel.listing = std::move(listing);
    panel.folder_label->setText("Recordings in " + path_qt(folder));
    fill_list(panel);
    if (!panel.open_base.empty()) select_in_list(panel, panel.open_base);
    remember_folder(panel, folder);
    return true;
}

void refresh_list(folder_panel& panel) {
    if (panel.folder.empty()) return;
    try {
        panel.listing = list_folder(panel.folder);
        panel.folder_label->setText("Recordings in " + path_qt(panel.folder));
    } catch (const std::exception& e) {
        panel.listing.clear();
        panel.folder_label->setText(qt(e.what()));
    }
    fill_list(panel);
}

void select_in_list(folder_panel& panel, const std::string& base) {
    for (int i = 0; i < panel.list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = panel.list->topLevelItem(i);
        if (item->data(col_patient, Qt::UserRole).toString() == qt(base)) {
            panel.list->setCurrentItem(item);
            panel.list->scrollToItem(item);
            return;
        }
    }
}

void show_found_rate(folder_panel& panel, const std::string& base, double bpm) {
    panel.found_rates[base] = bpm;
    fill_list(panel);
}

std::vector<fs::path> recent_folders() {
    std::vector<fs::path> out;
    for (const QString& f : stored_recent_folders()) out.push_back(qt_path(f));
    return out;
}

}  // namespace auscora::review
