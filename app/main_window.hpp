// The program's only window: the banner, the recording form, the buttons, the section that holds
// the live chart and the footer. The form values are the widgets' own texts.
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/recording_dialogs.hpp"
#include "audio/devices.hpp"

namespace auscora::app {

struct main_window {
    std::unique_ptr<QWidget> window;
    QLineEdit* name_var = nullptr;
    QComboBox* organ_var = nullptr;
    QComboBox* device_var = nullptr;
    QComboBox* duration_var = nullptr;
    QComboBox* lpf_var = nullptr;
    QString folder_path;  // empty: the current working directory
    QLabel* folder_label = nullptr;
    QPushButton* browse_button = nullptr;
    QPushButton* start_button = nullptr;
    QGroupBox* live_section = nullptr;
    std::vector<audio::input_device> devices;
};

// Builds the window with its form; `devices` must not be empty. "Browse Folder" and "Start
// Recording" are wired up; the live section is left empty for the chart. Closing the window
// while a recording waits to be saved asks first (may_close_with_unsaved_recordings).
std::unique_ptr<main_window> build_main_window(std::vector<audio::input_device> devices,
                                               int default_input);

// The name of the device chosen in the list, byte for byte as the device list has it.
std::string chosen_device_name(const main_window& ui);

// The form's current texts, as a recording job takes them.
form_texts read_form(const main_window& ui);

}  // namespace auscora::app
