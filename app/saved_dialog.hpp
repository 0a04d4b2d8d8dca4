// From the recorder to the review program: the "Saved" dialog's "Review" button, which starts
// auscora-review on the pair just saved.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace auscora::app {

// The review program: the one beside `program_folder` (where the running program lives) first,
// else the one on PATH; empty when there is neither.
QString find_review_program(const QString& program_folder);

// Starts the review program on `file` as a process of its own (the file is an argument, never
// part of a shell command). Returns a message for the user when it cannot, else an empty string.
QString start_review(const QString& file);

// The "Saved" dialog: its title, `text`, and OK as the default button (Return and Escape
// dismiss it), with one more button, "Review", that opens `raw_file` in the review program.
// Shown on the parent's thread; from another thread it returns once the dialog is dismissed, and
// runs `while_shown` on the calling thread once the dialog is on its way (work that must not
// delay it).
void show_saved_dialog(QWidget* parent, const QString& text, const QString& raw_file,
                       const std::function<void()>& while_shown = {});

}  // namespace auscora::app
