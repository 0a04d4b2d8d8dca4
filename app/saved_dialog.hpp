// The recorder's "Saved" dialog: the pair's names, one line on what the analysis found when it
// calls for the clinician's attention, and the "Review" button, which starts auscora-review on
// the pair just saved.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "analysis/lung_sounds.hpp"
#include "analysis/murmurs.hpp"

namespace auscora::app {

// The review program: the one beside `program_folder` (where the running program lives) first,
// else the one on PATH; empty when there is neither.
QString find_review_program(const QString& program_folder);

// Starts the review program on `file` as a process of its own (the file is an argument, never
// part of a shell command). Returns a message for the user when it cannot, else an empty string.
QString start_review(const QString& file);

// The line on a recording's findings, or an empty string when there is nothing to act on (no
// murmur heard, normal lung sounds, or no finding): a murmur possible, adventitious lung sounds
// likely, or a recording too poor to judge, so that it can be made again at once. A heart
// recording has `murmur`, a lung recording `lung`.
QString findings_line(const std::optional<analysis::murmur_finding>& murmur,
                      const std::optional<analysis::lung_sounds>& lung);

// The "Saved" dialog: its title, `text`, `findings` (findings_line) below it when there are any,
// and OK as the default button (Return and Escape dismiss it), with one more button, "Review",
// that opens `raw_file` in the review program. Shown on the parent's thread; from another thread
// it returns once the dialog is dismissed, and runs `while_shown` on the calling thread once the
// dialog is on its way (work that must not delay it).
void show_saved_dialog(QWidget* parent, const QString& text, const QString& raw_file,
                       const std::function<void()>& while_shown = {}, const QString& findings = {});

}  // namespace auscora::app
