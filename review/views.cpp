#include "review/views.hpp"

#include <algorithm>
#include <cmath>

#include "review/time_range.hpp"

namespace auscora::review {

namespace {

const char* const marks_layer = "marks";

constexpr int top_margin = 6;
constexpr int waveform_bottom_margin = 6;
constexpr int spectrogram_bottom_margin = 38;

QFont small_font(const QCustomPlot* view) {
    QFont f = view->font();
    f.setPointSizeF(std::max(8.0, f.pointSizeF() - 1));
    return f;
}

// An empty element with the colour scale's width, so that waveform and spectrogram areas line up.
void reserve_right_column(QCustomPlot* view) {
    auto* spacer = new QCPLayoutElement(view);
    spacer->setSizeConstraintRect(QCPLayoutElement::scrOuterRect);
    spacer->setMinimumSize(view_right_width, 1);
    spacer->setMaximumSize(view_right_width, QWIDGETSIZE_MAX);
    view->plotLayout()->addElement(0, 1, spacer);
}

// Black through purple and red to pale yellow: brightness rises evenly with the level, so quiet
// murmurs read as quiet and the scale survives printing in grey.
QCPColorGradient spectrogram_gradient() {
    QCPColorGradient g;
    g.setColorInterpolation(QCPColorGradient::ciRGB);
    const std::pair<double, QRgb> stops[] = {{0.00, 0x000004}, {0.13, 0x1c1044}, {0.25, 0x4f127b},
                                             {0.38, 0x812581}, {0.50, 0xb5367a}, {0.63, 0xe55964},
                                             {0.75, 0xfb8761}, {0.88, 0xfec287}, {1.00, 0xfcfdbf}};
    for (const auto& [at, rgb] : stops) g.setColorStopAt(at, QColor(rgb));
    return g;
}

}  // namespace

QColor s1_colour() {
    return QColor(230, 57, 70, 70);
}

QColor s2_colour() {
    return QColor(40, 110, 200, 70);
}

play_cursor::play_cursor(QCustomPlot* view, const QColor& colour) : QWidget(view), view_(view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);  // clicks reach the plot
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    setPalette(palette);
    hide();
    // Wherever the time axis or the layout moved, the cursor follows.
    QObject::connect(view, &QCustomPlot::afterReplot, this, [this] { place(); });
}

void play_cursor::move_to(double time_s) {
    time_s_ = time_s < 0 ? -1.0 : time_s;
    place();
}

void play_cursor::place() {
    const QRect area = view_->axisRect()->rect();
    const double x = view_->xAxis->coordToPixel(time_s_);
    if (time_s_ < 0 || !(x >= area.left() - 1 && x <= area.right() + 1)) {
        hide();
        return;
    }
    setGeometry(static_cast<int>(std::lround(x)) - 1, area.top(), 2, area.height());
    show();
}

namespace {

// What both kinds of view share: the layers, the fixed margins, wheel zoom and drag pan of the
// common time range (horizontally only) and the click.
void set_up_timeline(QCustomPlot* view, time_range& time, const seek_handler& on_click,
                     int bottom_margin) {
    // Lines without antialiasing take Qt's fast path; text stays smooth.
    view->setNotAntialiasedElements(QCP::aePlottables | QCP::aeItems | QCP::aeGrid | QCP::aeAxes |
                                    QCP::aeFills);
    view->addLayer(marks_layer, view->layer("grid"), QCustomPlot::limAbove);
    // Nothing is drawn on the top layer: without a buffer of its own, each repaint composes one
    // buffer less.
    view->layer("overlay")->setMode(QCPLayer::lmLogical);

    QCPAxisRect* rect = view->axisRect();
    rect->setAutoMargins(QCP::msNone);
    rect->setMargins(QMargins(view_left_margin, top_margin, 10, bottom_margin));
    rect->setRangeDrag(Qt::Horizontal);
    rect->setRangeZoom(Qt::Horizontal);
    rect->setRangeZoomFactor(0.85);
    view->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);

    const QFont font = small_font(view);
    for (QCPAxis* axis : {view->xAxis, view->yAxis}) {
        axis->setTickLabelFont(font);
        axis->setLabelFont(font);
    }
    view->xAxis->setRange(time.range());

    // The asking view's axis, like every other, follows the range `time` settles on.
    QObject::connect(view->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), &time,
                     [&time](const QCPRange& r) { time.set(r); });
    QObject::connect(&time, &time_range::changed, view, [view](const QCPRange& r) {
        if (view->xAxis->range() == r) return;
        view->xAxis->setRange(r);
        view->replot(QCustomPlot::rpQueuedReplot);
    });

    // A press and release in place is a click; anything that moved was a pan.
    auto pressed_at = std::make_shared<QPoint>();
    QObject::connect(view, &QCustomPlot::mousePress, view,
                     [pressed_at](QMouseEvent* e) { *pressed_at = e->pos(); });
    QObject::connect(view, &QCustomPlot::mouseRelease, view,
                     [view, pressed_at, on_click](QMouseEvent* e) {
                         if (e->button() != Qt::LeftButton || !on_click) return;
                         if ((e->pos() - *pressed_at).manhattanLength() > 3) return;
                         if (!view->axisRect()->rect().contains(e->pos())) return;
                         on_click(view->xAxis->pixelToCoord(e->pos().x()));
                     });
}

}  // namespace

waveform_view::waveform_view(QWidget* parent, time_range& time, const seek_handler& on_click)
    // Orange: apart from the navy line and the S1 and S2 shades.
    : QCustomPlot(parent), cursor(new play_cursor(this, QColor(0xf0, 0x8c, 0x00))) {
    set_up_timeline(this, time, on_click, waveform_bottom_margin);
    reserve_right_column(this);
    xAxis->setTickLabels(false);
    // S1 and S2 as two step lines at 1 over each mark and 0 between, filled down to 0 on a hidden
    // axis of 0 to 1: all marks of a kind are one polygon, drawn in one go (an item per mark costs
    // about 0.07 ms each at every replot, 10 ms for a minute of heartbeats).
    yAxis2->setRange(0, 1);
    auto add_shade = [this](const QColor& colour) {
        QCPGraph* shade = addGraph(xAxis, yAxis2);
        shade->setLayer(marks_layer);
        shade->setLineStyle(QCPGraph::lsStepLeft);
        shade->setPen(Qt::NoPen);
        shade->setBrush(colour);
        shade->setAdaptiveSampling(false);
        shade->setSelectable(QCP::stNone);
        return shade;
    };
    s1_shade_ = add_shade(s1_colour());
    s2_shade_ = add_shade(s2_colour());
    line_ = addGraph();
    QPen pen(QColor(0x1d, 0x35, 0x57));
    pen.setWidthF(1);
    pen.setCosmetic(true);
    line_->setPen(pen);
    line_->setAdaptiveSampling(false);  // the envelope is already one column per pixel
    // After the layout, so the width is the one about to be drawn.
    QObject::connect(this, &QCustomPlot::afterLayout, this, [this] { draw_envelope(); });
    yAxis->setNumberFormat("g");
    yAxis->setNumberPrecision(2);
}

void waveform_view::draw_envelope() {
    const QCPRange range = xAxis->range();
    const int columns = std::max(1, axisRect()->width());
    if (!signal_ || (range == drawn_range_ && columns == drawn_columns_)) return;
    drawn_range_ = range;
    drawn_columns_ = columns;
    waveform_envelope(signal_->samples, sample_rate_, range.lower, range.upper, columns, points_);
    graph_points_.resize(static_cast<qsizetype>(points_.size()));
    for (qsizetype i = 0; i < graph_points_.size(); ++i) {
        graph_points_[i] = QCPGraphData(points_[static_cast<std::size_t>(i)].time_s,
                                        points_[static_cast<std::size_t>(i)].value);
    }
    line_->data()->set(graph_points_, true);
}

void waveform_view::show_waveform(std::shared_ptr<const signal_track> signal, double sample_rate) {
    if (!signal) {  // nothing: let go of the last one
        signal_.reset();
        line_->data()->clear();
        return;
    }
    const double peak = signal->peak > 0 ? signal->peak : 1.0;
    yAxis->setRange(-1.08 * peak, 1.08 * peak);
    yAxis->setLabel(QString::fromStdString(signal->label) + " (FS)");
    signal_ = std::move(signal);
    sample_rate_ = sample_rate;
    drawn_columns_ = 0;
    replot(QCustomPlot::rpQueuedReplot);
}

void waveform_view::show_marks(const std::optional<analysis::heart_sounds>& marks) {
    auto fill = [](QCPGraph* shade, const std::vector<analysis::sound_interval>* sounds) {
        QVector<QCPGraphData> steps;
        if (sounds) {
            for (const analysis::sound_interval& s : *sounds) {
                steps.append(QCPGraphData(s.start_s, 1));
                steps.append(QCPGraphData(s.end_s, 0));
            }
        }
        shade->data()->set(steps);
    };
    fill(s1_shade_, marks ? &marks->s1 : nullptr);
    fill(s2_shade_, marks ? &marks->s2 : nullptr);
    replot(QCustomPlot::rpQueuedReplot);
}

std::vector<analysis::sound_interval> waveform_view::shaded_marks(bool s2) const {
    std::vector<analysis::sound_interval> out;
    const QCPGraphDataContainer& steps = *(s2 ? s2_shade_ : s1_shade_)->data();
    for (int i = 0; i + 1 < steps.size(); i += 2) {
        out.push_back({steps.at(i)->key, steps.at(i + 1)->key});
    }
    return out;
}

spectrogram_view::spectrogram_view(QWidget* parent, time_range& time, const seek_handler& on_click)
    // Light blue: seen on the dark background and the bright cells alike.
    : QCustomPlot(parent), cursor(new play_cursor(this, QColor(0x4c, 0xc9, 0xf0))) {
    set_up_timeline(this, time, on_click, spectrogram_bottom_margin);
    xAxis->setLabel("Time (s)");
    yAxis->setLabel("Frequency (Hz)");
    map_ = new QCPColorMap(xAxis, yAxis);
    map_->setInterpolate(true);
    map_->setTightBoundary(false);
    map_->setGradient(spectrogram_gradient());

    auto* scale = new QCPColorScale(this);
    plotLayout()->addElement(0, 1, scale);
    scale->setType(QCPAxis::atRight);
    constexpr int bar_width = 12;
    constexpr int scale_left = 8;
    scale->setBarWidth(bar_width);
    // The scale sizes itself from its bar and its own axis rect's margins: fixed margins give it
    // the width the waveform views reserve.
    QCPAxisRect* bar_rect = scale->axis()->axisRect();
    bar_rect->setAutoMargins(QCP::msNone);
    bar_rect->setMargins(QMargins(0, 0, view_right_width - scale_left - bar_width, 0));
    scale->setRangeDrag(false);
    scale->setRangeZoom(false);
    scale->setLabel("dBFS");
    scale->axis()->setTickLabelFont(small_font(this));
    scale->axis()->setLabelFont(small_font(this));
    scale->setAutoMargins(QCP::msNone);
    scale->setMargins(QMargins(scale_left, top_margin, 0, spectrogram_bottom_margin));
    map_->setColorScale(scale);
    scale->setGradient(spectrogram_gradient());  // the scale's gradient is the map's
}

void spectrogram_view::show_spectrogram(const spectrogram& s, double max_hz) {
    if (s.frames == 0) return;
    const double nyquist = (s.bins - 1) * s.bin_hz;
    max_hz = std::min(max_hz, nyquist);
    const int rows = std::min(s.bins, static_cast<int>(std::floor(max_hz / s.bin_hz)) + 1);
    QCPColorMapData* data = map_->data();
    data->setSize(s.frames, rows);
    data->setRange(QCPRange(0, (s.frames - 1) * s.time_step_s), QCPRange(0, (rows - 1) * s.bin_hz));
    for (int f = 0; f < s.frames; ++f) {
        for (int k = 0; k < rows; ++k) data->setCell(f, k, spectrogram_cell(s, f, k));
    }
    // 80 dB below the loudest cell: room for a murmur under S1 and S2, not the float noise floor.
    const double top = std::ceil(s.max_db / 10) * 10;
    map_->setDataRange(QCPRange(top - 80, top));
    yAxis->setRange(0, max_hz);
    replot(QCustomPlot::rpQueuedReplot);
}

void spectrogram_view::clear_spectrogram() {
    map_->data()->clear();
    replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace auscora::review
