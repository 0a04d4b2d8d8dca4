// Small things the review window's parts share: work run off the GUI thread, Qt text for strings
// and paths, a path made absolute, the durations and heart rates as the list and the title both
// write them, a choice of the recording's signals, and a field with its label in a row of
// controls.
#pragma once

#include <QFutureWatcher>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>

#include "review/recording.hpp"

class QComboBox;
class QFrame;
class QWidget;

namespace auscora::review {

// The title of every refusal to open a recording, from the list or from a file.
inline constexpr const char* cannot_open_title = "Cannot Open Recording";

// Runs `work` on Qt's thread pool and hands what it returns to `deliver` on the GUI thread, unless
// `receiver` is destroyed first (a window closed meanwhile gets nothing). `work` catches what it
// throws and touches nothing the GUI thread owns; its result is copied once.
template <class Work, class Deliver>
void run_in_background(QObject* receiver, Work work, Deliver deliver) {
    using result = std::invoke_result_t<Work>;
    auto* watcher = new QFutureWatcher<result>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, deliver = std::move(deliver)]() mutable {
                         result r = watcher->result();
                         watcher->deleteLater();
                         deliver(std::move(r));
                     });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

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
