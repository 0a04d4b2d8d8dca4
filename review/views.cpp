#include "review/views.hpp"

#include <algorithm>
#include <cmath>

#include "review/time_range.hpp"

namespace auscora::review {

namespace {

const char* const marks_layer = "marks";
const char* const events_layer = "events";  // over the spectrogram's cells

constexpr std::array all_event_types = {
    analysis::lung_event_type::wheeze,         analysis::lung_event_type::rhonchi,
    analysis::lung_event_type::stridor,        analysis::lung_event_type::fine_crackle,
    analysis::lung_event_type::coarse_crackle, analysis::lung_event_type::wheeze_crackle};

// How opaque the spectrogram's tint is, and the share of its height the band takes.
constexpr int spectrogram_tint_alpha = 45;
constexpr double band_share = 1.0 / 16;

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

// A shade on `value_axis` (hidden, 0 to 1 spanning the height): a step line at 1 over each
// stretch and 0 between, filled down to 0.
QCPGraph* add_shade(QCustomPlot* view, QCPAxis* value_axis, const char* layer,
                    const QColor& colour) {
    QCPGraph* shade = view->addGraph(view->xAxis, value_axis);
    shade->setLayer(layer);
    shade->setLineStyle(QCPGraph::lsStepLeft);
    shade->setPen(Qt::NoPen);
    shade->setBrush(colour);
    shade->setAdaptiveSampling(false);
    shade->setSelectable(QCP::stNone);
    return shade;
}

// The stretches as a shade's steps; `sounds` in time order, apart from one another.
void set_steps(QCPGraph* shade, const std::vector<analysis::sound_interval>& sounds) {
    QVector<QCPGraphData> steps;
    steps.reserve(static_cast<qsizetype>(2 * sounds.size()));
    for (const analysis::sound_interval& s : sounds) {
        steps.append(QCPGraphData(s.start_s, 1));
        steps.append(QCPGraphData(s.end_s, 0));
    }
    shade->data()->set(steps);
}

std::vector<analysis::sound_interval> steps_of(const QCPGraph* shade) {
    std::vector<analysis::sound_interval> out;
    const QCPGraphDataContainer& steps = *shade->data();
    for (int i = 0; i + 1 < steps.size(); i += 2) {
        out.push_back({steps.at(i)->key, steps.at(i + 1)->key});
    }
    return out;
}

QColor with_alpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

lung_event_shades add_event_shades(QCustomPlot* view, QCPAxis* value_axis, const char* layer,
                                   int alpha) {
    lung_event_shades shades{};
    for (const analysis::lung_event_type t : all_event_types) {
        shades[static_cast<std::size_t>(t)] =
            add_shade(view, value_axis, layer, with_alpha(lung_event_colour(t), alpha));
    }
    return shades;
}

// Each type's events, sorted and with overlaps joined (a sidecar's may come in any order), as its
// shade's steps; events that are not a stretch of time are left out.
void set_event_steps(const lung_event_shades& shades,
                     const std::vector<analysis::lung_event>& events) {
    for (const analysis::lung_event_type t : all_event_types) {
        std::vector<analysis::sound_interval> stretches;
        for (const analysis::lung_event& e : events) {
            if (e.type == t && e.end_s > e.start_s) stretches.push_back({e.start_s, e.end_s});
        }
        std::sort(stretches.begin(), stretches.end(),
                  [](const auto& a, const auto& b) { return a.start_s < b.start_s; });
        std::vector<analysis::sound_interval> joined;
        for (const analysis::sound_interval& s : stretches) {
            if (!joined.empty() && s.start_s <= joined.back().end_s) {
                joined.back().end_s = std::max(joined.back().end_s, s.end_s);
            } else {
                joined.push_back(s);
            }
        }
        set_steps(shades[static_cast<std::size_t>(t)], joined);
    }
}

std::vector<analysis::lung_event> events_of(const lung_event_shades& shades) {
    std::vector<analysis::lung_event> out;
    for (const analysis::lung_event_type t : all_event_types) {
        for (const analysis::sound_interval& s : steps_of(shades[static_cast<std::size_t>(t)])) {
            out.push_back({s.start_s, s.end_s, t});
        }
    }
    return out;
}

}  // namespace

QColor lung_event_colour(analysis::lung_event_type type) {
    // Okabe and Ito's palette, chosen to stay apart under the common colour-vision deficiencies.
    switch (type) {
        case analysis::lung_event_type::wheeze:
            return QColor(0x00, 0x72, 0xb2);  // blue
        case analysis::lung_event_type::rhonchi:
            return QColor(0x00, 0x9e, 0x73);  // bluish green
        case analysis::lung_event_type::stridor:
            return QColor(0x56, 0xb4, 0xe9);  // sky blue
        case analysis::lung_event_type::fine_crackle:
            return QColor(0xe6, 0x9f, 0x00);  // orange
        case analysis::lung_event_type::coarse_crackle:
            return QColor(0xd5, 0x5e, 0x00);  // vermilion
        case analysis::lung_event_type::wheeze_crackle:
            break;
    }
    return QColor(0xcc, 0x79, 0xa7);  // reddish purple
}

QColor s1_colour() {
    return QColor(230, 57, 70, 70);
}

QColor s2_colour() {
    return QColor(40, 110, 200, 70);
}

QColor murmur_colour() {
    return QColor(0, 158, 115, 55);  // bluish green: apart from S1's red and S2's blue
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
    s1_shade_ = add_shade(this, yAxis2, marks_layer, s1_colour());
    s2_shade_ = add_shade(this, yAxis2, marks_layer, s2_colour());
    line_ = addGraph();
    QPen pen(QColor(0x1d, 0x35, 0x57));
    pen.setWidthF(1);
    pen.setCosmetic(true);
    line_->setPen(pen);
    line_->setAdaptiveSampling(false);  // the envelope is already one column per pixel
    // The lung sounds under the line, as S1 and S2 are.
    event_shades_ = add_event_shades(this, yAxis2, marks_layer, lung_shade_alpha);
    murmur_shade_ = add_shade(this, yAxis2, marks_layer, murmur_colour());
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
    set_steps(s1_shade_, marks ? marks->s1 : std::vector<analysis::sound_interval>{});
    set_steps(s2_shade_, marks ? marks->s2 : std::vector<analysis::sound_interval>{});
    replot(QCustomPlot::rpQueuedReplot);
}

std::vector<analysis::sound_interval> waveform_view::shaded_marks(bool s2) const {
    return steps_of(s2 ? s2_shade_ : s1_shade_);
}

void waveform_view::show_murmur(const std::vector<analysis::sound_interval>& stretches) {
    set_steps(murmur_shade_, stretches);
    replot(QCustomPlot::rpQueuedReplot);
}

std::vector<analysis::sound_interval> waveform_view::shaded_murmur() const {
    return steps_of(murmur_shade_);
}

void waveform_view::show_lung_events(const std::vector<analysis::lung_event>& events) {
    set_event_steps(event_shades_, events);
    replot(QCustomPlot::rpQueuedReplot);
}

std::vector<analysis::lung_event> waveform_view::shaded_events() const {
    return events_of(event_shades_);
}

QColor waveform_view::event_shade_colour(analysis::lung_event_type type) const {
    return event_shades_[static_cast<std::size_t>(type)]->brush().color();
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

    // The lung sounds over the cells: the tint on a hidden axis spanning the height, the band on
    // one whose 0 lies band_share below the top edge.
    addLayer(events_layer, layer("main"), QCustomPlot::limAbove);
    yAxis2->setRange(0, 1);
    QCPAxis* band_axis = axisRect()->addAxis(QCPAxis::atRight);
    band_axis->setVisible(false);
    band_axis->setRange(1 - 1 / band_share, 1);
    event_tints_ = add_event_shades(this, yAxis2, events_layer, spectrogram_tint_alpha);
    event_bands_ = add_event_shades(this, band_axis, events_layer, 255);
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
    const double top = spectrogram_colour_top_db(s);
    map_->setDataRange(QCPRange(top - spectrogram_colour_span_db, top));
    yAxis->setRange(0, max_hz);
    replot(QCustomPlot::rpQueuedReplot);
}

void spectrogram_view::clear_spectrogram() {
    map_->data()->clear();
    replot(QCustomPlot::rpQueuedReplot);
}

void spectrogram_view::show_lung_events(const std::vector<analysis::lung_event>& events) {
    set_event_steps(event_tints_, events);
    set_event_steps(event_bands_, events);
    replot(QCustomPlot::rpQueuedReplot);
}

std::vector<analysis::lung_event> spectrogram_view::shaded_events() const {
    return events_of(event_bands_);
}

QColor spectrogram_view::event_shade_colour(analysis::lung_event_type type) const {
    return event_bands_[static_cast<std::size_t>(type)]->brush().color();
}

}  // namespace auscora::review
