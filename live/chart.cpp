// The live waveform chart: building the plot, polling for redraw requests and redrawing the line.
#include "live/chart.hpp"

#include <qcustomplot.h>

#include <QBoxLayout>
#include <QTimer>
#include <array>

#include "live/sample_window.hpp"

namespace auscora::live {

namespace {

const char* const line_layer_name = "line";
const char* const line_graph_name = "plot_line";
const char* const redraw_count_property = "auscora_live_redraws";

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
    line->layer()->replot();

    const qulonglong count = plot->property(redraw_count_property).toULongLong();
    plot->setProperty(redraw_count_property, QVariant::fromValue<qulonglong>(count + 1));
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
