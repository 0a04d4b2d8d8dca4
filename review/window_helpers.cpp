#include "review/window_helpers.hpp"

#include <QBoxLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QSignalBlocker>
#include <QThreadPool>

#include <cmath>
#include <deque>
#include <mutex>

#include "recording/atomic_files.hpp"

namespace auscora::review {

namespace {

// The jobs on their way to the pool, and the answers on their way back to the GUI thread, both
// under one std::mutex: the pool and Qt's event queue hand data over with locks of their own that
// ThreadSanitizer cannot see, so only this lock carries what a job reads and what it hands back;
// the pool's tasks and the wake-up events carry nothing.
struct pool_queues {
    std::mutex lock;
    std::deque<std::pair<std::function<void()>, std::function<void()>>> waiting;  // job, done
    std::deque<std::function<void()>> finished;                                   // done
    QObject* application = nullptr;
    QObject* wake_up = nullptr;  // a child of the application: there until the pool is done
};

pool_queues& queues() {
    static pool_queues q;
    return q;
}

// On the GUI thread: every answer that has come back.
void run_finished() {
    std::deque<std::function<void()>> ready;
    {
        const std::lock_guard hold(queues().lock);
        ready.swap(queues().finished);
    }
    for (std::function<void()>& done : ready) done();
}

// Runs the answers that have come back when the pool's wake-up event reaches it (the event itself
// is not looked at: Qt posts, reads and deletes it).
class wake_up_receiver : public QObject {
public:
    using QObject::QObject;

protected:
    void customEvent(QEvent*) override { run_finished(); }
};

}  // namespace

void start_in_pool(std::function<void()> job, std::function<void()> done) {
    {
        const std::lock_guard hold(queues().lock);
        queues().waiting.emplace_back(std::move(job), std::move(done));
        if (queues().application != QCoreApplication::instance()) {
            queues().application = QCoreApplication::instance();
            queues().wake_up = new wake_up_receiver(queues().application);
        }
    }
    // Each run takes the oldest job waiting: as many runs as jobs, each job run once.
    QThreadPool::globalInstance()->start([] {
        std::pair<std::function<void()>, std::function<void()>> next;
        QObject* wake_up = nullptr;
        {
            const std::lock_guard hold(queues().lock);
            next = std::move(queues().waiting.front());
            queues().waiting.pop_front();
            wake_up = queues().wake_up;
        }
        next.first();
        // What the job holds is let go of here: what it hands over is the GUI thread's alone.
        next.first = nullptr;
        {
            const std::lock_guard hold(queues().lock);
            queues().finished.push_back(std::move(next.second));
        }
        QCoreApplication::postEvent(wake_up, new QEvent(QEvent::User));
    });
}

QString qt(const std::string& s) {
    return QString::fromStdString(s);
}

QString path_qt(const std::filesystem::path& p) {
    return qt(recording::path_text(p));
}

std::filesystem::path qt_path(const QString& s) {
    return recording::utf8_path(s.toStdString());
}

std::filesystem::path argument_path(const QString& argument, int argc, char** argv) {
#ifndef _WIN32
    for (int i = 1; i < argc; ++i) {
        if (QString::fromLocal8Bit(argv[i]) == argument) return std::filesystem::path(argv[i]);
    }
#else
    (void)argc;
    (void)argv;
#endif
    return qt_path(argument);
}

std::filesystem::path absolute_path(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::path a = std::filesystem::absolute(p, ec);
    return ec ? p : a.lexically_normal();
}

QString seconds_text(double s) {
    return QString::number(s, 'f', 1) + " s";
}

QString rate_text(double bpm) {
    return std::isfinite(bpm) ? QString::number(std::lround(bpm)) + " bpm" : QString("\u2014");
}

namespace {

// ", 83 %"; nothing for a probability that is not a number from 0 to 1.
QString percent_text(double p) {
    if (!(p >= 0 && p <= 1)) return {};
    return ", " + QString::number(std::lround(100 * p)) + " %";
}

}  // namespace

QString murmur_text(const analysis::murmur_finding& m) {
    switch (m.call) {
        case analysis::murmur_call::present: {
            QString timing;
            switch (m.timing) {
                case analysis::murmur_timing::systolic:
                    timing = "systolic ";
                    break;
                case analysis::murmur_timing::diastolic:
                    timing = "diastolic ";
                    break;
                case analysis::murmur_timing::both:
                    timing = "systolic and diastolic ";
                    break;
                case analysis::murmur_timing::none:
                    break;
            }
            return "possible " + timing + "murmur" + percent_text(m.probability);
        }
        case analysis::murmur_call::absent:
            return "no murmur";
        case analysis::murmur_call::unknown:
            break;
    }
    return "murmur: cannot tell";
}

QString lung_call_text(analysis::lung_record_class call, double probability) {
    switch (call) {
        case analysis::lung_record_class::normal:
            return "normal" + percent_text(probability);
        case analysis::lung_record_class::cas:
            return "wheezes/rhonchi (CAS)" + percent_text(probability);
        case analysis::lung_record_class::das:
            return "crackles (DAS)" + percent_text(probability);
        case analysis::lung_record_class::cas_das:
            return "wheezes and crackles (CAS & DAS)" + percent_text(probability);
        case analysis::lung_record_class::poor_quality:
            break;
    }
    return "too poor to judge";
}

QString lung_event_text(analysis::lung_event_type type) {
    switch (type) {
        case analysis::lung_event_type::wheeze:
            return "wheeze";
        case analysis::lung_event_type::rhonchi:
            return "rhonchi";
        case analysis::lung_event_type::stridor:
            return "stridor";
        case analysis::lung_event_type::fine_crackle:
            return "fine crackle";
        case analysis::lung_event_type::coarse_crackle:
            return "coarse crackle";
        case analysis::lung_event_type::wheeze_crackle:
            break;
    }
    return "wheeze and crackle";
}

void fill_signal_choice(QComboBox* box, const loaded_recording& r) {
    const QSignalBlocker block(box);
    box->clear();
    for (const signal_track& s : r.tracks) box->addItem(qt(s.label));
    const int filtered = box->findText("Filtered");
    box->setCurrentIndex(filtered >= 0 ? filtered : 0);
}

QWidget* labelled(const QString& text, QWidget* field, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* label = new QLabel(text, box);
    label->setBuddy(field);
    row->addWidget(label);
    row->addWidget(field);
    return box;
}

QFrame* separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace auscora::review
