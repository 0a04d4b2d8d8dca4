#include "review/window_helpers.hpp"

#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QSignalBlocker>

#include <cmath>

#include "recording/atomic_files.hpp"

namespace auscora::review {

QString qt(const std::string& s) {
    return QString::fromStdString(s);
}

QString path_qt(const std::filesystem::path& p) {
    return qt(recording::path_text(p));
}

std::filesystem::path qt_path(const QString& s) {
    return recording::utf8_path(s.toStdString());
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
