// The list of a folder's recordings at the top of the review window, and the folders opened
// before (File > Recent Folders). The list follows its folder: a pair saved or removed there
// shows within a moment. The struct holds the widgets and what the list knows; the functions
// below fill and drive it.
#pragma once

#include <QFileSystemWatcher>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "review/folder_list.hpp"

namespace auscora::review {

inline constexpr int max_recent_folders = 8;

// The list's columns.
enum list_column { col_patient, col_organ, col_time, col_duration, col_cutoff, col_rate };

struct folder_panel {
    QLabel* folder_label = nullptr;
    QTreeWidget* list = nullptr;
    QMenu* recent_menu = nullptr;
    QFileSystemWatcher* watcher = nullptr;
    QTimer* relist_timer = nullptr;  // one reading for a burst of changes

    std::filesystem::path folder;
    std::vector<listed_recording> listing;      // in the list's order
    std::map<std::string, double> found_rates;  // heart rates found on opening, by base
    std::string open_base;  // the recording open in the window, selected when its folder is listed
    std::function<void(const std::filesystem::path& file)> open_file;  // a row double-clicked
};

// The list with the folder's name above it; `open_file` opens the recording of a row
// double-clicked (or entered) there.
QWidget* build_folder_section(folder_panel& panel, QWidget* parent,
                              std::function<void(const std::filesystem::path& file)> open_file);

// Adds Recent Folders to `file_menu`, filled from the settings.
void add_recent_menu(folder_panel& panel, QMenu* file_menu);

// Shows the list of `folder` and follows it. Returns false (with a message box) when it cannot be
// read.
bool open_folder(folder_panel& panel, const std::filesystem::path& folder);

// Reads the folder again now (it is also done by itself when the folder changes).
void refresh_list(folder_panel& panel);

// Selects the row of the recording `base`, if it is listed.
void select_in_list(folder_panel& panel, const std::string& base);

// A heart rate found on opening `base`, shown in the list where its sidecar gives none.
void show_found_rate(folder_panel& panel, const std::string& base, double bpm);

// The recent folders, newest first, as the File menu lists them.
std::vector<std::filesystem::path> recent_folders();

}  // namespace auscora::review
