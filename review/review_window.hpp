// The review program's window: the list of the recordings in a folder above, the open recording
// below (its waveforms, spectrogram and marks, the playback controls), and the File menu. The
// struct holds the widgets and what the window knows; the functions below drive it (the menu, the
// buttons and the command line use them, and so do the tests).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "review/folder_list.hpp"
#include "review/playback.hpp"
#include "review/recording.hpp"
#include "review/stft.hpp"

class QCustomPlot;

namespace auscora::review {

class time_range;

inline constexpr int cursor_interval_ms = 25;  // 40 cursor moves a second while playing
inline constexpr int max_recent_folders = 8;
inline constexpr int start_audio_after_ms = 300;

// The list's columns.
enum list_column { col_patient, col_organ, col_time, col_duration, col_cutoff, col_rate };

struct review_window {
    // The list.
    QLabel* folder_label = nullptr;
    QTreeWidget* list = nullptr;
    QMenu* recent_menu = nullptr;
    QAction* export_action = nullptr;
    QFileSystemWatcher* watcher = nullptr;
    QTimer* relist_timer = nullptr;

    // The recording.
    QStackedWidget* pages = nullptr;           // the hint while nothing is open, then the recording
    QLabel* title = nullptr;                   // patient, organ, time, heart rate
    QLabel* details = nullptr;                 // duration, cutoff, notes
    QLabel* legend = nullptr;                  // S1 and S2 colours
    std::vector<QCustomPlot*> waveform_views;  // one per signal: raw, filtered
    QCustomPlot* spectrogram_view = nullptr;
    QComboBox* spectrogram_signal = nullptr;
    QComboBox* spectrogram_max = nullptr;  // hertz
    QPushButton* show_all_button = nullptr;
    QPushButton* export_button = nullptr;
    time_range* time = nullptr;

    // Listening.
    QPushButton* play_button = nullptr;  // Play / Pause
    QPushButton* stop_button = nullptr;
    QLabel* position_label = nullptr;
    QComboBox* play_signal = nullptr;
    QSlider* gain = nullptr;  // dB
    QLabel* gain_label = nullptr;
    QCheckBox* half_speed = nullptr;
    QComboBox* output_device = nullptr;  // item data: the PortAudio index
    QTimer* cursor_timer = nullptr;

    // What the window knows.
    std::filesystem::path folder;
    std::vector<listed_recording> listing;  // in the list's order
    std::shared_ptr<loaded_recording> recording;
    std::map<std::string, spectrogram> spectrograms;  // by signal label, each computed once
    std::map<std::string, double> found_rates;  // heart rates found on opening, by base, for the list
    int generation = 0;      // counts openings; late analysis results of older ones are dropped
    bool analysing = false;  // find_heart_sounds is running for this recording
    double play_from_s = 0;  // where Play starts (the cursor while not playing)
    player audio;

    std::unique_ptr<QMainWindow> window;  // last: destroyed first, before what its parts use

    ~review_window();
};

// The window, empty; the audio layer starts in the background start_audio_after_ms later.
std::unique_ptr<review_window> build_review_window();

// Starts the audio layer now, in the background; the output list fills when it is up (done by
// build_review_window's timer; a second call does nothing).
void start_audio_layer(review_window& ui);

// Shows the list of `folder` and follows it. Returns false (with a message box) when it cannot be
// read.
bool open_folder(review_window& ui, const std::filesystem::path& folder);

// Opens a recording (either file of a pair, its sidecar, or a lone sound file), lists its folder
// and selects it there. Returns false when it cannot be opened; with `tell_user` the reason is
// shown in a message box.
bool open_recording(review_window& ui, const std::filesystem::path& file, bool tell_user = true);

// Reads the folder again now (it is also done by itself when the folder changes).
void refresh_list(review_window& ui);

// Writes the marks beside the pair; asks before replacing a file. Returns the path written, or
// an empty path when nothing was.
std::filesystem::path export_marks(review_window& ui);

// Playing.
void toggle_play(review_window& ui);
void stop(review_window& ui);
void play_from(review_window& ui, double time_s);
bool is_playing(const review_window& ui);

// Which signal is shown in the spectrogram and played ("Raw", "Filtered", "Signal").
void choose_spectrogram(review_window& ui, const std::string& label, int max_hz);

// The recent folders, newest first, as the File menu lists them.
std::vector<std::filesystem::path> recent_folders();

}  // namespace auscora::review
