// Answers the modal message boxes a test provokes, so no test hangs on one: records each box's
// title, text and time, lets `look` see it, and presses the button named in `press` (the default
// button when empty).
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

namespace auscora::test {

struct seen_box {
    QString title;
    QString text;
    std::chrono::steady_clock::time_point when;  // at most one poll after it opened
};

struct box_answerer {
    std::vector<seen_box> seen;
    QString press;                                                 // a button's text
    std::function<void(QMessageBox*)> look = [](QMessageBox*) {};  // before it is answered
    QTimer timer;

    box_answerer() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            seen.push_back({box->windowTitle(), box->text(), std::chrono::steady_clock::now()});
            look(box);
            for (QAbstractButton* b : box->buttons()) {
                if (!press.isEmpty() && b->text() == press) {
                    b->click();
                    return;
                }
            }
            if (box->defaultButton()) {
                box->defaultButton()->click();
            } else {
                box->close();
            }
        });
        timer.start();
    }
};

}  // namespace auscora::test
