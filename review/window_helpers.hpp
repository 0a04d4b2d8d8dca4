// Small things the review window's parts share: Qt text for strings and paths, a path made
// absolute, the durations and heart rates as the list and the title both write them, a choice of
// the recording's signals, and a field with its label in a row of controls.
#pragma once

#include <QString>

#include <filesystem>
#include <string>

#include "review/recording.hpp"

class QComboBox;
class QFrame;
class QWidget;

namespace auscora::review {

// The title of every refusal to open a recording, from the list or from a file.
inline constexpr const char* cannot_open_title = "Cannot Open Recording";

QString qt(const std::string& s);
QString path_qt(const std::filesystem::path& p);
std::filesystem::path qt_path(const QString& s);

// `p` made absolute and normal; as it is when that fails.
std::filesystem::path absolute_path(const std::filesystem::path& p);

QString seconds_text(double s);  // "3.0 s"
QString rate_text(double bpm);   // "75 bpm"; a dash when not known (NaN)

// The recording's signals to choose from, Filtered chosen when there is one (without signalling
// the change).
void fill_signal_choice(QComboBox* box, const loaded_recording& r);

// `field` after its label, in a box of its own.
QWidget* labelled(const QString& text, QWidget* field, QWidget* parent);

// A vertical line between groups of controls.
QFrame* separator(QWidget* parent);

}  // namespace auscora::review
