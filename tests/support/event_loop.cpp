// Running the Qt event loop inside a test, always with a time limit.
#include "support/event_loop.hpp"

#include <QEventLoop>
#include <QTimer>

namespace auscora::test {

void run_events_for(int ms) {
    QEventLoop loop;
    // The loop is the timer's context, so quit runs inside this loop; every other event is
    // dispatched until then.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool run_events_until(const std::function<bool()>& done, int timeout_ms) {
    // A condition already true returns at once, without running any events.
    if (done()) return true;
    QEventLoop loop;
    bool finished = false;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            finished = true;
            loop.quit();
        }
    });
    check.start(10);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
    watchdog.start(timeout_ms);
    loop.exec();
    // finished tells a done() quit from the watchdog's quit, which leaves it false.
    return finished;
}

}  // namespace auscora::test
