#include "app/recording_dialogs.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "app/saved_dialog.hpp"
#include "recording/atomic_files.hpp"

namespace auscora::app {

namespace {

QString utf8(const std::string& s) {
    return QString::fromStdString(s);
}

// Set once the user has chosen to quit with recordings unsaved: their dialogs, ended by the end
// of the event loop, then count as discarded.
std::atomic<bool> quitting_without_saving{false};

// Held by a worker across posting a call to the GUI thread, and taken by the call before it reads
// what it captured. Qt's event queue orders the two already, but with locks the thread sanitizer
// cannot see in a Qt not built with it; this one it sees, at the cost of an uncontended lock.
std::mutex post_lock;

// Runs `work` on the parent's (GUI) thread and returns once it is done; callable from any thread.
// The end is awaited through a promise rather than Qt's blocking call, for the same reason.
void on_gui_thread(QWidget* parent, const std::function<void()>& work) {
    if (QThread::currentThread() == parent->thread()) {
        work();
        return;
    }
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    {
        const std::lock_guard posting(post_lock);
        QMetaObject::invokeMethod(
            parent,
            // The call alone owns the promise: one Qt drops unrun (the program ending) breaks
            // it, and the wait below returns.
            [&work, finished = std::move(finished)] {
                { const std::lock_guard posted(post_lock); }
                work();
                finished->set_value();
            },
            Qt::QueuedConnection);
    }
    done.wait();
}

// Said of what is in memory only: the raw file alone may have been kept (the "Error" before it
// then names it).
bool confirm_discard(QWidget* parent) {
    QMessageBox box(QMessageBox::Warning, "Discard Recording",
                    "Discard the recording held in memory? It cannot be recovered afterwards.",
                    QMessageBox::NoButton, parent);
    QPushButton* discard = box.addButton("Discard", QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.exec();
    return box.clickedButton() == discard;
}

}  // namespace

recording::job_parameters job_from_form(const form_texts& form) {
    recording::job_parameters job;
    job.name = form.name.trimmed().toStdString();
    job.organ = form.organ.toStdString();
    job.duration = form.duration.toInt();
    job.cutoff = form.cutoff.toInt();
    job.folder = form.folder.toStdString();
    job.device_name = form.device;
    return job;
}

void show_dialog(QWidget* parent, bool error, const QString& title, const QString& text) {
    on_gui_thread(parent, [=] {
        QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information, title, text,
                        QMessageBox::Ok, parent);
        box.exec();
    });
}

std::optional<std::filesystem::path> ask_where_to_save(QWidget* parent, const QString& text) {
    for (;;) {
        QMessageBox box(QMessageBox::Critical, "Error", text, QMessageBox::NoButton, parent);
        QPushButton* save = box.addButton("Save Elsewhere...", QMessageBox::AcceptRole);
        QPushButton* discard = box.addButton("Discard", QMessageBox::DestructiveRole);
        box.setDefaultButton(save);
        box.exec();  // no Escape and no close button: one of the two must be chosen
        if (box.clickedButton() == save) {
            const QString chosen = QFileDialog::getExistingDirectory(parent, "Save Elsewhere");
            if (!chosen.isEmpty()) return recording::utf8_path(chosen.toStdString());
        } else if (box.clickedButton() == discard) {
            if (confirm_discard(parent)) return std::nullopt;
        }
        if (quitting_without_saving) return std::nullopt;
    }
}

bool may_close_with_unsaved_recordings(QWidget* parent) {
    if (recording::unsaved_recordings() == 0) return true;
    QMessageBox box(QMessageBox::Warning, "Unsaved Recording",
                    "A recording has not been saved. Quit and discard it?", QMessageBox::NoButton,
                    parent);
    QPushButton* quit = box.addButton("Discard and Quit", QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.exec();
    if (box.clickedButton() != quit) return false;
    quitting_without_saving = true;
    // The recording's own dialog keeps a window open: the program would not end by itself.
    QCoreApplication::quit();
    return true;
}

recording::job_observer dialog_observer(QWidget* dialog_parent) {
    recording::job_observer observer;
    observer.recording = [dialog_parent](const std::string& text) {
        show_dialog(dialog_parent, false, "Recording", utf8(text));
    };
    observer.saved = [dialog_parent](const recording::saved_notice& notice) {
        show_saved_dialog(dialog_parent, utf8(notice.text),
                          utf8(recording::path_text(notice.raw_file)), notice.while_shown,
                          findings_line(notice.murmur, notice.lung));
    };
    observer.failed = [dialog_parent](const std::string& message) {
        show_dialog(dialog_parent, true, "Error", utf8(message));
    };
    observer.unsaved = [dialog_parent](const std::string& message) {
        // The answer comes back through a promise: the wait inside Qt's blocking call orders
        // nothing that a race checker could see.
        std::promise<std::optional<std::filesystem::path>> answer;
        std::future<std::optional<std::filesystem::path>> folder = answer.get_future();
        on_gui_thread(dialog_parent,
                      [&] { answer.set_value(ask_where_to_save(dialog_parent, utf8(message))); });
        return folder.get();
    };
    return observer;
}

void record_audio(const form_texts& form, const std::vector<audio::input_device>& devices,
                  QWidget* dialog_parent) {
    recording::job_parameters job = job_from_form(form);
    if (const std::optional<recording::input_problem> problem = recording::check_job(job)) {
        show_dialog(dialog_parent, true, utf8(problem->title), utf8(problem->message));
        return;
    }
    recording::start_job(std::move(job), devices, dialog_observer(dialog_parent));
}

}  // namespace auscora::app
