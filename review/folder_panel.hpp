// The list of a folder's recordings at the top of the review window, and the folders opened
// before (File > Recent Folders). The folder is read on a worker thread, never on the GUI thread
// (a folder of thousands of pairs takes seconds), and the list changes only in the rows that
// changed, keeping the selection and the scroll position. The list follows its folder: a pair
// saved or removed there shows within a moment. Before each reading, pairs a recorder left under
// temporary names (it ended while saving) get their names, and the user is told once. The struct
// holds the widgets and what the list knows; the functions below fill and drive it.
#pragma once

#include <QFileSystemWatcher>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "review/folder_list.hpp"

namespace auscora::review {

inline constexpr int max_recent_folders = 8;

// The list's columns.
enum list_column {
    col_patient,
    col_organ,
    col_time,
    col_duration,
    col_cutoff,
    col_rate,
    col_murmur,  // a heart recording's murmur call
    col_lungs,   // a lung recording's call
    list_columns
};

using folder_listing = std::vector<listed_recording>;

// What opening a recording found that its sidecar did not hold, for the list to show in its
// place.
struct found_on_opening {
    double heart_rate_bpm = std::numeric_limits<double>::quiet_NaN();
    std::optional<analysis::murmur_finding> murmur;
    std::optional<lung_call> lung;
};

struct folder_panel {
    QLabel* folder_label = nullptr;
    QTreeWidget* list = nullptr;
    QMenu* recent_menu = nullptr;
    QFileSystemWatcher* watcher = nullptr;
    QTimer* relist_timer = nullptr;  // one reading for a burst of changes

    std::filesystem::path folder;  // the folder listed; empty before the first
    std::shared_ptr<const folder_listing> listing =
        std::make_shared<folder_listing>();  // row by row, as the list shows it
    // By the recording's folder and base (a base recurs from folder to folder).
    std::map<std::filesystem::path, found_on_opening> found;
    std::string open_base;  // the recording open in the window, selected when its folder is listed
    std::function<void(const std::filesystem::path& file)> open_file;  // a row double-clicked

    // The reading on the worker: one at a time for the folder listed; a folder opened meanwhile
    // supersedes it (what comes back of an older reading is dropped).
    int reading_number = 0;   // counts the readings started
    bool reading = false;     // the newest one has not come back yet
    bool read_again = false;  // the folder changed while it was being read
};

// The list with the folder's name above it; `open_file` opens the recording of a row
// double-clicked (or entered) there.
QWidget* build_folder_section(folder_panel& panel, QWidget* parent,
                              std::function<void(const std::filesystem::path& file)> open_file);

// Adds Recent Folders to `file_menu`, filled from the settings.
void add_recent_menu(folder_panel& panel, QMenu* file_menu);

// Starts reading `folder`; once read, the list shows it and follows it. Until then the folder
// listed before stays; one that cannot be read is refused with a message box and leaves the list
// as it was.
void open_folder(folder_panel& panel, const std::filesystem::path& folder);

// Reads the folder listed again (it is also done by itself when the folder changes).
void refresh_list(folder_panel& panel);

// Whether a reading of a folder is under way (the list is not yet what it will show).
bool is_listing(const folder_panel& panel);

// Selects the row of the recording `base`, if it is listed.
void select_in_list(folder_panel& panel, const std::string& base);

// What was found on opening the recording `base` in `folder` (a heart rate, a murmur call, a
// lung-sound call), shown in the list where its sidecar gives none.
void show_found(folder_panel& panel, const std::filesystem::path& folder, const std::string& base,
                const found_on_opening& found);

// The recent folders, newest first, as the File menu lists them.
std::vector<std::filesystem::path> recent_folders();

}  // namespace auscora::review
