// The recording job as the window shows it: record_audio, the action of "Start Recording" (it
// takes the form's texts, answers a form that cannot start a job with the "Missing Input" or
// "Invalid Input" dialog, and starts the job), and the job's observer made of modal dialogs on
// the GUI thread: "Recording", "Saved" with its "Review" button, and "Error", which for a
// recording that could not be saved offers to save it elsewhere or to discard it.
#pragma once

#include <QString>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/devices.hpp"
#include "recording/recording_job.hpp"

namespace auscora::app {

// The form's texts at the moment of the press.
struct form_texts {
    QString name;
    QString organ;
    std::string device;  // the chosen device's name as the system gives it: not always UTF-8
    QString duration;    // whole seconds
    QString cutoff;      // whole hertz
    QString folder;      // empty: the current working directory
};

// The job's parameters from the form's texts: the name trimmed, the numbers read.
recording::job_parameters job_from_form(const form_texts& form);

// Checks the form on the GUI thread and starts a job whose dialogs belong to `dialog_parent`;
// returns at once.
void record_audio(const form_texts& form, const std::vector<audio::input_device>& devices,
                  QWidget* dialog_parent);

// An observer that shows each of the job's steps as a modal dialog of `dialog_parent`.
recording::job_observer dialog_observer(QWidget* dialog_parent);

// Shows a modal information or error dialog on the GUI thread and returns once it is dismissed;
// callable from any thread.
void show_dialog(QWidget* parent, bool error, const QString& title, const QString& text);

// The "Error" dialog of a recording that could not be saved, on the GUI thread: `text`, with
// "Save Elsewhere..." (the default; a folder chooser) and "Discard", which asks "Discard
// Recording" first. Comes back after a cancelled chooser or a discard not confirmed. Returns the
// chosen folder, or nothing once the discard is confirmed (or the program ends, see below).
std::optional<std::filesystem::path> ask_where_to_save(QWidget* parent, const QString& text);

// Asks "Unsaved Recording" (quit and discard, or cancel) when a recording job holds a recording
// that could not be saved; true when there is none or the user chose to quit. On quitting, the
// recordings' dialogs let go of them and the event loop is told to end.
bool may_close_with_unsaved_recordings(QWidget* parent);

}  // namespace auscora::app
