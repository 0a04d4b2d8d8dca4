#include "app/recording_dialogs.hpp"

#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "app/saved_dialog.hpp"
#include "recording/atomic_files.hpp"

namespace auscora::app {

namespace {

QString utf8(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

recording::job_parameters job_from_form(const form_texts& form) {
    recording::job_parameters job;
    job.name = form.name.trimmed().toStdString();
    job.organ = form.organ.toStdString();
    job.duration = form.duration.toInt();
    job.cutoff = form.cutoff.toInt();
    job.folder = form.folder.toStdString();
    job.device_name = form.device.toStdString();
    return job;
}

void show_dialog(QWidget* parent, bool error, const QString& title, const QString& text) {
    auto show = [=] {
        QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information, title, text,
                        QMessageBox::Ok, parent);
        box.exec();
    };
    if (QThread::currentThread() == parent->thread()) {
        show();
    } else {
        QMetaObject::invokeMethod(parent, show, Qt::BlockingQueuedConnection);
    }
}

recording::job_observer dialog_observer(QWidget* dialog_parent) {
    recording::job_observer observer;
    observer.recording = [dialog_parent](const std::string& text) {
        show_dialog(dialog_parent, false, "Recording", utf8(text));
    };
    observer.saved = [dialog_parent](const recording::saved_notice& notice) {
        show_saved_dialog(dialog_parent, utf8(notice.text),
                          utf8(recording::path_text(notice.raw_file)), notice.while_shown);
    };
    observer.failed = [dialog_parent](const std::string& message) {
        show_dialog(dialog_parent, true, "Error", utf8(message));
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
