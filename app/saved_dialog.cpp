#include "app/saved_dialog.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QThread>

#include <future>
#include <memory>
#include <mutex>

namespace auscora::app {

namespace {

const char* const program_name = "auscora-review";

}  // namespace

QString find_review_program(const QString& program_folder) {
    // findExecutable adds ".exe" where the system wants it.
    if (!program_folder.isEmpty()) {
        const QString beside = QStandardPaths::findExecutable(program_name, {program_folder});
        if (!beside.isEmpty()) return beside;
    }
    return QStandardPaths::findExecutable(program_name);
}

QString start_review(const QString& file) {
    const QString program = find_review_program(QCoreApplication::applicationDirPath());
    if (program.isEmpty()) {
        return QString("The review program (%1) is neither beside this program nor on the PATH.")
            .arg(program_name);
    }
    const QFileInfo recording(file);
    if (!QProcess::startDetached(program, {recording.absoluteFilePath()},
                                 recording.absolutePath())) {
        return QString("The review program could not be started: %1")
            .arg(QDir::toNativeSeparators(program));
    }
    return {};
}

namespace {

// A call posted from a worker reaches the GUI thread through Qt's event queue, whose locks the
// thread sanitizer cannot see in a Qt not built with it, so the call's captured values would look
// raced. The worker holds this across the post and the call takes it before it reads them: the
// hand-over is then visible, and it costs no more than an uncontended lock.
std::mutex post_lock;

}  // namespace

namespace {

QString percent(double p) {
    return QString::number(qRound(100 * p)) + " %";
}

const char* const not_a_diagnosis = ": a screening aid, not a diagnosis.";

}  // namespace

QString findings_line(const std::optional<analysis::murmur_finding>& murmur,
                      const std::optional<analysis::lung_sounds>& lung) {
    if (murmur && murmur->call == analysis::murmur_call::present) {
        QString kind;
        switch (murmur->timing) {
            case analysis::murmur_timing::systolic:
                kind = "A systolic murmur";
                break;
            case analysis::murmur_timing::diastolic:
                kind = "A diastolic murmur";
                break;
            case analysis::murmur_timing::both:
                kind = "A systolic and diastolic murmur";
                break;
            case analysis::murmur_timing::none:
                kind = "A murmur";
                break;
        }
        return kind + " is possible (" + percent(murmur->probability) + ")" + not_a_diagnosis;
    }
    if (murmur && murmur->call == analysis::murmur_call::unknown) {
        return "The heart sounds are too faint or noisy to tell whether there is a murmur: "
               "record again.";
    }
    if (!lung) return {};
    const double p = lung->probabilities[static_cast<std::size_t>(lung->record)];
    switch (lung->record) {
        case analysis::lung_record_class::cas:
            return "Wheezes or rhonchi are likely (CAS, " + percent(p) + ")" + not_a_diagnosis;
        case analysis::lung_record_class::das:
            return "Crackles are likely (DAS, " + percent(p) + ")" + not_a_diagnosis;
        case analysis::lung_record_class::cas_das:
            return "Wheezes and crackles are likely (CAS and DAS, " + percent(p) + ")" +
                   not_a_diagnosis;
        case analysis::lung_record_class::poor_quality:
            return "The lung sounds are too faint or noisy to judge: record again.";
        case analysis::lung_record_class::normal:
            break;
    }
    return {};
}

void show_saved_dialog(QWidget* parent, const QString& text, const QString& raw_file,
                       const std::function<void()>& while_shown, const QString& findings) {
    auto show = [=] {
        QMessageBox box(QMessageBox::Information, "Saved", text, QMessageBox::Ok, parent);
        // Below the names, apart from them: what the clinician may act on now.
        if (!findings.isEmpty()) {
            box.setInformativeText(findings);
            // One line, as wide as it needs: wrapped to the names' width it breaks mid-phrase.
            // (Qt's own name for the label; should it change, the line merely wraps.)
            if (auto* label = box.findChild<QLabel*>("qt_msgbox_informativelabel"))
                label->setWordWrap(false);
        }
        QPushButton* review = box.addButton("Review", QMessageBox::ActionRole);
        review->setToolTip(
            "Open the recording in Auscora Review: listen to it, see its waveform "
            "and spectrogram");
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        box.exec();
        if (box.clickedButton() != review) return;
        const QString problem = start_review(raw_file);
        if (!problem.isEmpty()) QMessageBox::warning(parent, "Review", problem);
    };
    if (QThread::currentThread() == parent->thread()) {
        if (while_shown) while_shown();
        show();
        return;
    }
    auto dismissed = std::make_shared<std::promise<void>>();
    std::future<void> done = dismissed->get_future();
    {
        const std::lock_guard posting(post_lock);
        QMetaObject::invokeMethod(
            parent,
            // The call alone owns the promise: one Qt drops unrun (the program ending) breaks
            // it, and the wait below returns.
            [show, dismissed = std::move(dismissed)] {
                { const std::lock_guard posted(post_lock); }
                show();
                dismissed->set_value();
            },
            Qt::QueuedConnection);
    }
    if (while_shown) while_shown();
    done.wait();
}

}  // namespace auscora::app
