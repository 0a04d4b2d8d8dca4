// The job behind "Start Recording": the checks on the GUI thread, then a worker that captures,
// conditions and saves the recording pair, with a modal dialog at every step.
#pragma once

#include <QString>
#include <QWidget>

#include <string>
#include <vector>

#include "app/devices.hpp"

namespace auscora::recording {

// The form's texts at the moment of the press.
struct form_texts {
    QString name;
    QString organ;
    QString device;
    QString duration;  // whole seconds
    QString cutoff;    // whole hertz
    QString folder;    // empty: the current working directory
};

// The worker's own copies.
struct job_parameters {
    std::string name;  // trimmed, UTF-8
    std::string organ;
    int duration = 10;
    int cutoff = 200;
    std::string folder;
    std::string device_name;
};

// Checks the form on the GUI thread (the "Missing Input" and "Invalid Input" dialogs) and starts
// a worker running thread_record; returns at once.
void record_audio(const form_texts& form, const std::vector<app::input_device>& devices,
                  QWidget* dialog_parent);

// The worker's body. Every failure ends in the "Error" dialog.
void thread_record(job_parameters job, std::vector<app::input_device> devices,
                   QWidget* dialog_parent);

// Jobs whose worker has started and not yet ended.
int active_jobs();

// Shows a modal information or error dialog on the GUI thread and returns once it is dismissed;
// callable from any thread.
void show_dialog(QWidget* parent, bool error, const QString& title, const QString& text);

}  // namespace auscora::recording
