// Small things the review window's parts share: work run off the GUI thread, Qt text for strings
// and paths, a command-line argument's path, a path made absolute, the durations, heart rates,
// murmur and lung-sound calls as the list and the title both write them, a choice of the
// recording's signals, and a field with its label in a row of controls.
#pragma once

#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "analysis/lung_sounds.hpp"
#include "analysis/murmurs.hpp"
#include "review/recording.hpp"

class QComboBox;
class QFrame;
class QWidget;

namespace auscora::review {

// The title of every refusal to open a recording, from the list or from a file.
inline constexpr const char* cannot_open_title = "Cannot Open Recording";

// Runs `job` on Qt's thread pool, then `done` on the GUI thread (a queued call). Jobs reach the
// pool through a queue under a std::mutex, not inside the pool's own tasks: the pool hands its
// tasks over with locks ThreadSanitizer cannot see, and this one it can. Call it on the GUI
// thread.
void start_in_pool(std::function<void()> job, std::function<void()> done);

// Runs `work` on Qt's thread pool and hands what it returns to `deliver` on the GUI thread, unless
// `receiver` is destroyed first (a window closed meanwhile gets nothing). `work` catches what it
// throws and touches nothing the GUI thread owns; both must be copyable.
template <class Work, class Deliver>
void run_in_background(QObject* receiver, Work work, Deliver deliver) {
    using result = std::invoke_result_t<Work>;
    const auto value = std::make_shared<std::optional<result>>();
    start_in_pool([value, work]() mutable { value->emplace(work()); },
                  [value, alive = QPointer<QObject>(receiver), deliver]() mutable {
                      if (alive && *value) deliver(std::move(**value));
                  });
}

QString qt(const std::string& s);
QString path_qt(const std::filesystem::path& p);
std::filesystem::path qt_path(const QString& s);

// The path a command-line argument names, byte for byte: on POSIX a name that is not UTF-8 (a file
// copied from an old FAT drive) reaches the file system as given, where the QString that
// QCommandLineParser made of it holds replacement characters instead. `argc` and `argv` as
// QApplication left them; on Windows the arguments are text already.
std::filesystem::path argument_path(const QString& argument, int argc, char** argv);

// `p` made absolute and normal; as it is when that fails.
std::filesystem::path absolute_path(const std::filesystem::path& p);

QString seconds_text(double s);  // "3.0 s"
QString rate_text(double bpm);   // "75 bpm"; a dash when not known (NaN)

// "possible systolic murmur, 83 %", "possible murmur, 83 %" (no timing), "no murmur",
// "murmur: cannot tell".
QString murmur_text(const analysis::murmur_finding& m);

// The lung-sound call in plain words with its probability: "normal, 91 %", "wheezes/rhonchi
// (CAS), 70 %", "crackles (DAS), 78 %", "wheezes and crackles (CAS & DAS), 64 %", "too poor to
// judge".
QString lung_call_text(analysis::lung_record_class call, double probability);

// A lung event's type in plain words: "wheeze", "rhonchi", "stridor", "fine crackle", "coarse
// crackle", "wheeze and crackle".
QString lung_event_text(analysis::lung_event_type type);

// The line beside every murmur or lung-sound call.
inline constexpr const char* screening_aid_text =
    "A screening aid, not a diagnosis: the calls and shaded sounds point to what to listen to "
    "again.";

// The recording's signals to choose from, Filtered chosen when there is one (without signalling
// the change).
void fill_signal_choice(QComboBox* box, const loaded_recording& r);

// `field` after its label, in a box of its own.
QWidget* labelled(const QString& text, QWidget* field, QWidget* parent);

// A vertical line between groups of controls.
QFrame* separator(QWidget* parent);

}  // namespace auscora::review
