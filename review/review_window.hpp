// The review program's window: the list of the recordings in a folder above (folder_panel), the
// open recording below (its waveforms, spectrogram and marks or lung sounds, the playback
// controls: playback_controls), and the File menu. Loading a recording, finding its heart sounds,
// murmur or lung sounds, and its spectrograms run on worker threads, never on the GUI thread: the
// window answers whatever a file holds, and what fails is said in the window. The struct holds the
// parts, the widgets of the recording page and what the window knows of the open recording; the
// functions below drive it (the menu, the buttons and the command line use them, and so do the
// tests).
#pragma once

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "review/folder_panel.hpp"
#include "review/playback_controls.hpp"
#include "review/recording.hpp"
#include "review/stft.hpp"

namespace auscora::review {

class spectrogram_view;
class time_range;
class waveform_view;

inline constexpr int start_audio_after_ms = 300;

struct review_window {
    folder_panel folders;
    playback_controls playback;

    // The recording.
    QStackedWidget* pages = nullptr;  // the hint while nothing is open, then the recording
    QLabel* title = nullptr;          // patient, organ, time, heart rate and murmur, or lung sounds
    QLabel* details = nullptr;        // duration, cutoff, notes; that a call is a screening aid
    QLabel* legend = nullptr;         // S1 and S2 colours, or those of the lung sounds shown
    std::vector<waveform_view*> waveform_views;  // one per signal: raw, filtered
    spectrogram_view* spectrogram_plot = nullptr;
    QComboBox* spectrogram_signal = nullptr;
    QComboBox* spectrogram_max = nullptr;  // hertz
    QPushButton* show_all_button = nullptr;
    QPushButton* export_button = nullptr;
    QAction* export_action = nullptr;  // File > Export Marks
    time_range* time = nullptr;

    // What the window knows.
    std::shared_ptr<loaded_recording> recording;
    std::map<std::string, spectrogram> spectrograms;  // by signal label, each computed once
    std::set<std::string> computing;                  // the labels whose spectrogram is on its way
    std::vector<std::string> problems;  // what failed for this recording after it was opened
    int generation = 0;                 // counts openings; late results for older ones are dropped
    bool analysing = false;             // its heart sounds, murmur or lung sounds are being found
    bool analysis_waiting = false;      // to start once the spectrogram being computed is in
    int load_number = 0;                // counts the recordings asked for: only the newest is shown
    bool loading = false;               // that one is being read

    std::unique_ptr<QMainWindow> window;  // last: destroyed first, before what its parts use

    ~review_window();
};

// The window, empty; the audio layer starts in the background start_audio_after_ms later.
std::unique_ptr<review_window> build_review_window();

// Starts opening a recording (either file of a pair, its sidecar, or a lone sound file); once
// read, the window shows it, lists its folder and selects it there. A recording asked for later
// supersedes it. One that cannot be opened leaves the window as it was: with `tell_user` the
// reason is shown in a message box, and `refused` is called.
void open_recording(review_window& ui, const std::filesystem::path& file, bool tell_user = true,
                    std::function<void()> refused = {});

// Whether a recording asked for is still being read.
bool is_loading(const review_window& ui);

// Writes the marks beside the pair; asks before replacing a file. Returns the path written, or
// an empty path when nothing was.
std::filesystem::path export_marks(review_window& ui);

// Which signal is shown in the spectrogram ("Raw", "Filtered", "Signal"), up to max_hz; it shows
// once computed (each signal's once per recording).
void choose_spectrogram(review_window& ui, const std::string& label, int max_hz);

}  // namespace auscora::review
