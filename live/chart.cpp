// The live waveform chart: building the plot, polling for redraw requests and redrawing the line.
#include "live/chart.hpp"

#include <qcustomplot.h>

#include <QBoxLayout>
#include <QTimer>
#include <array>

#include "live/level.hpp"
#include "live/sample_window.hpp"

namespace auscora::live {

namespace {

const char* const line_layer_name = "line";
const char* const line_graph_name = "plot_line";
const char* const redraw_count_property = "auscora_live_redraws";
const char* const level_item_name = "level";
const char* const clip_item_name = "clip";
const char* const badge_item_name = "recording_badge";

constexpr double x_lower = -1999.95;
constexpr double x_upper = 41998.95;
constexpr double y_lower = -0.055;
constexpr double y_upper = 0.055;

// The GUI thread's copy of the window, reused by every redraw (no allocation per frame).
std::array<double, window_samples> chart_copy;

QCPGraph* find_line(QCustomPlot* plot) {
    for (int i = 0; i < plot->graphCount(); ++i) {
        if (plot->graph(i)->name() == QLatin1String(line_graph_name)) return plot->graph(i);
    }
    return nullptr;
}

// A text over the plotting area, at a fraction of its width and height, on the line's layer so
// it is repainted with the line and nothing else.
QCPItemText* add_overlay(QCustomPlot* plot, const char* name, double x, double y,
                         Qt::Alignment alignment, const QColor& colour, bool bold) {
    auto* item = new QCPItemText(plot);
    item->setObjectName(name);
    item->setLayer(line_layer_name);
    item->position->setType(QCPItemPosition::ptAxisRectRatio);
    item->position->setCoords(x, y);
    item->setPositionAlignment(alignment);
    item->setTextAlignment(alignment & Qt::AlignHorizontal_Mask);
    item->setColor(colour);
    item->setClipToAxisRect(true);
    QFont font = plot->font();
    font.setPointSize(9);
    font.setBold(bold);
    item->setFont(font);
    return item;
}

QCPItemText* overlay(QCustomPlot* plot, const char* name) {
    return plot->findChild<QCPItemText*>(name, Qt::FindDirectChildrenOnly);
}

// The peak level and clip warning of the window just drawn.
void show_level(QCustomPlot* plot, std::span<const double> window) {
    const window_level level = measure_level(window);
    if (QCPItemText* text = overlay(plot, level_item_name)) {
        text->setText(QString::fromStdString(level_text(level)));
    }
    if (QCPItemText* clip = overlay(plot, clip_item_name)) clip->setVisible(level.clipping);
}

void redraw_if_requested(QCustomPlot* plot) {
    if (take_redraw_request(redraw_pending)) redraw_chart(plot);
}

}  // namespace

QCustomPlot* build_chart(QWidget* section) {
    auto* plot = new QCustomPlot(section);
    plot->resize(700, 200);
    plot->setMinimumSize(120, 80);
    plot->setInteractions(QCP::Interactions());

    // The line on a buffered layer of its own, above the grid and below the axes: a redraw
    // repaints that layer only.
    plot->addLayer(line_layer_name, plot->layer("main"), QCustomPlot::limAbove);
    QCPLayer* line_layer = plot->layer(line_layer_name);
    line_layer->setMode(QCPLayer::lmBuffered);

    QCPGraph* line = plot->addGraph();
    line->setName(line_graph_name);
    line->setLayer(line_layer);
    QPen pen(QColor(0x00, 0x00, 0xff), line_pen_width_px);
    pen.setCosmetic(true);
    line->setPen(pen);
    line->setAntialiased(false);
    line->setAdaptiveSampling(true);

    // Keys never change: fill the container once, redraws write the values in place.
    QVector<double> keys(static_cast<qsizetype>(window_samples));
    QVector<double> values(static_cast<qsizetype>(window_samples), 0.0);
    for (qsizetype i = 0; i < keys.size(); ++i) keys[i] = static_cast<double>(i);
    line->setData(keys, values, true);

    QFont title_font = plot->font();
    title_font.setPointSize(10);
    plot->plotLayout()->insertRow(0);
    plot->plotLayout()->addElement(0, 0,
                                   new QCPTextElement(plot, "Stethescope Signal", title_font));

    plot->xAxis->setLabel("Samples");
    plot->yAxis->setLabel("Amplitude");
    plot->xAxis->grid()->setVisible(true);
    plot->yAxis->grid()->setVisible(true);
    plot->xAxis->setRange(x_lower, x_upper);
    plot->yAxis->setRange(y_lower, y_upper);

    const QColor red(0xe6, 0x39, 0x46);
    add_overlay(plot, level_item_name, 0.01, 0.02, Qt::AlignLeft | Qt::AlignTop,
                QColor(0x44, 0x44, 0x44), false);
    QCPItemText* clip =
        add_overlay(plot, clip_item_name, 0, 0, Qt::AlignLeft | Qt::AlignTop, red, true);
    clip->position->setType(QCPItemPosition::ptAbsolute);
    clip->position->setParentAnchor(overlay(plot, level_item_name)->topRight);
    clip->position->setCoords(8, 0);
    clip->setText("CLIP");
    clip->setVisible(false);
    QCPItemText* badge =
        add_overlay(plot, badge_item_name, 0.99, 0.02, Qt::AlignRight | Qt::AlignTop, red, true);
    badge->setVisible(false);
    show_level(plot, chart_copy);

    plot->setProperty(redraw_count_property, QVariant::fromValue<qulonglong>(0));

    if (section->layout() == nullptr) new QVBoxLayout(section);
    section->layout()->addWidget(plot);

    plot->replot();

    auto* poll = new QTimer(plot);
    poll->setTimerType(Qt::CoarseTimer);
    poll->setInterval(redraw_poll_interval_ms);
    QObject::connect(poll, &QTimer::timeout, plot, [plot] { redraw_if_requested(plot); });
    poll->start();
    return plot;
}

void redraw_chart(QCustomPlot* plot) {
    QCPGraph* line = find_line(plot);
    if (line == nullptr) return;
    copy_window_locked(live_buffer, chart_copy);

    const auto data = line->data();
    auto point = data->begin();
    for (std::size_t i = 0; i < window_samples && point != data->end(); ++i, ++point) {
        point->value = chart_copy[i];
    }
    show_level(plot, chart_copy);
    line->layer()->replot();

    const qulonglong count = plot->property(redraw_count_property).toULongLong();
    plot->setProperty(redraw_count_property, QVariant::fromValue<qulonglong>(count + 1));
}

void show_recording_badge(QCustomPlot* plot, const std::vector<std::string>& lines) {
    QCPItemText* badge = overlay(plot, badge_item_name);
    if (badge == nullptr) return;
    QStringList text;
    for (const std::string& line : lines)
        text << QString::fromUtf8("\u25cf ") + QString::fromStdString(line);
    const QString joined = text.join('\n');
    if (badge->visible() == !lines.empty() && badge->text() == joined) return;
    badge->setText(joined);
    badge->setVisible(!lines.empty());
    badge->layer()->replot();
}

std::string recording_badge(QCustomPlot* plot) {
    QCPItemText* badge = overlay(plot, badge_item_name);
    return badge && badge->visible() ? badge->text().toStdString() : std::string();
}

std::string level_readout(QCustomPlot* plot) {
    QCPItemText* level = overlay(plot, level_item_name);
    QCPItemText* clip = overlay(plot, clip_item_name);
    if (!level) return {};
    return level->text().toStdString() + (clip && clip->visible() ? " CLIP" : "");
}

std::vector<double> chart_values(QCustomPlot* plot) {
    std::vector<double> values;
    QCPGraph* line = find_line(plot);
    if (line == nullptr) return values;
    values.reserve(static_cast<std::size_t>(line->data()->size()));
    for (auto point = line->data()->constBegin(); point != line->data()->constEnd(); ++point) {
        values.push_back(point->value);
    }
    return values;
}

std::uint64_t chart_redraw_count(QCustomPlot* plot) {
    return plot->property(redraw_count_property).toULongLong();
}

}  // namespace auscora::live
