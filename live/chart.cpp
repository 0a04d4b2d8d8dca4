// The live waveform chart: building the plot, polling for redraw requests and redrawing the line.
#include "live/chart.hpp"

#include <qcustomplot.h>

#include <QBoxLayout>
#include <QTimer>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <span>

#include "analysis/heart_sounds.hpp"
#include "live/envelope.hpp"
#include "live/input_watch.hpp"
#include "live/level.hpp"
#include "live/live_stream.hpp"
#include "live/sample_window.hpp"

namespace auscora::live {

namespace {

using clock = std::chrono::steady_clock;

const char* const line_layer_name = "line";
const char* const readout_layer_name = "readouts";
const char* const line_item_name = "plot_line";
// Pure blue, opaque, as premultiplied ARGB; the rest of the line's picture is transparent.
constexpr std::uint32_t line_colour = 0xff0000ffu;
const char* const state_property = "auscora_live_chart";
const char* const level_item_name = "level";
const char* const clip_item_name = "clip";
const char* const heart_rate_item_name = "heart_rate";
const char* const badge_item_name = "recording_badge";
const char* const no_input_item_name = "no_input";

constexpr double x_lower = -1999.95;
constexpr double x_upper = 41998.95;
constexpr double y_lower = -0.055;
constexpr double y_upper = 0.055;

constexpr auto heart_rate_interval = std::chrono::seconds(1);
// Space between the readouts of the top left corner, in pixels.
constexpr double readout_gap_px = 4;

// What one chart keeps between redraws; owned by the plot, deleted with it.
struct chart_state {
    QCPItemPixmap* line = nullptr;
    QCPLayer* line_layer = nullptr;
    QCPLayer* readout_layer = nullptr;
    QCPItemText* level = nullptr;
    QCPItemText* clip = nullptr;
    QCPItemText* heart_rate = nullptr;
    QCPItemText* badge = nullptr;
    QCPItemText* no_input = nullptr;
    std::array<double, window_samples> window{};  // the copy last drawn, oldest first
    std::vector<line_point> points;               // its reduction to pixel columns
    std::vector<column_run> runs;                 // the line's pixels in each column
    std::vector<column_run> new_runs;             // the next redraw's, compared with them
    // The runs painted, the plotting area's size: two pictures in turn, so that the one being
    // painted is never the one the line item still shows (and shares), which would copy it.
    std::array<QImage, 2> pictures;
    std::size_t shown_picture = 0;
    sample_range range{};  // its lowest and highest sample
    std::uint64_t redraws = 0;
    std::uint64_t repaints = 0;
    input_watch input;
    bool heart_rate_shown = false;
    clock::time_point heart_rate_due{};
};

chart_state* state_of(QCustomPlot* plot) {
    return static_cast<chart_state*>(plot->property(state_property).value<void*>());
}

// Where keys and values land: exactly the axes' own mapping to pixels.
pixel_grid grid_of(QCustomPlot* plot) {
    const QCPRange keys = plot->xAxis->range();
    const QCPRange values = plot->yAxis->range();
    const QCPAxisRect* area = plot->axisRect();
    return {keys.lower,
            keys.size(),
            double(area->left()),
            double(area->width()),
            values.lower,
            values.size(),
            double(area->bottom()),
            double(area->height()),
            plot->bufferDevicePixelRatio()};
}

// Reduces the window to the line's pixels in each column of the plotting area and, where they
// changed, paints them into the line's picture; returns whether the picture changed.
bool reduce_into_line(QCustomPlot* plot, chart_state& state) {
    const pixel_grid grid = grid_of(plot);
    state.points.resize(envelope_size(grid, window_samples));  // only when the geometry changes
    state.range = reduce_to_columns(state.window, grid, state.points);
    const device_area area = device_area_of(grid);
    state.new_runs.resize(std::size_t(area.width));
    runs_of_line(state.points, grid, state.new_runs);
    const QSize size(area.width, area.height);
    if (state.pictures[state.shown_picture].size() == size && state.new_runs == state.runs) {
        return false;
    }
    state.runs.swap(state.new_runs);
    if (size.isEmpty()) return true;  // not laid out yet: nothing to paint into

    state.shown_picture = 1 - state.shown_picture;
    QImage& picture = state.pictures[state.shown_picture];
    if (picture.size() != size) picture = QImage(size, QImage::Format_ARGB32_Premultiplied);
    paint_runs(state.runs, area.height, line_colour, 0,
               reinterpret_cast<std::uint32_t*>(picture.bits()),
               std::size_t(picture.bytesPerLine()) / sizeof(std::uint32_t));
    QPixmap pixmap = QPixmap::fromImage(picture);  // shares the picture's pixels
    pixmap.setDevicePixelRatio(grid.device_pixel_ratio);
    state.line->setPixmap(pixmap);
    return true;
}

// A text over the plotting area, at a fraction of its width and height, on the readouts' layer:
// repainted when a text changes, not with every redraw of the line.
QCPItemText* add_overlay(QCustomPlot* plot, const char* name, double x, double y,
                         Qt::Alignment alignment, const QColor& colour, bool bold) {
    auto* item = new QCPItemText(plot);
    item->setObjectName(name);
    item->setLayer(readout_layer_name);
    item->position->setType(QCPItemPosition::ptAxisRectRatio);
    item->position->setCoords(x, y);
    item->setPositionAlignment(alignment);
    item->setTextAlignment(alignment & Qt::AlignHorizontal_Mask);
    item->setColor(colour);
    // A light backdrop keeps the text readable where the waveform runs behind it.
    item->setBrush(QColor(255, 255, 255, 200));
    item->setPadding(QMargins(2, 0, 2, 0));
    item->setClipToAxisRect(true);
    QFont font = plot->font();
    font.setPointSize(9);
    font.setBold(bold);
    item->setFont(font);
    return item;
}

// A readout placed to the right of another one's top right corner.
QCPItemText* add_readout_after(QCustomPlot* plot, const char* name, QCPItemText* before,
                               const QColor& colour, bool bold) {
    QCPItemText* item = add_overlay(plot, name, 0, 0, Qt::AlignLeft | Qt::AlignTop, colour, bold);
    item->position->setType(QCPItemPosition::ptAbsolute);
    item->position->setParentAnchor(before->topRight);
    item->position->setCoords(readout_gap_px, 0);
    return item;
}

// Sets an overlay's text and visibility; returns whether either changed.
bool set_overlay(QCPItemText* item, const QString& text, bool visible) {
    if (item == nullptr || (item->visible() == visible && item->text() == text)) return false;
    item->setText(text);
    item->setVisible(visible);
    return true;
}

// The heart rate follows the clip warning while that shows, else the level readout.
void place_heart_rate(chart_state& state) {
    QCPItemAnchor* after = state.clip->visible() ? state.clip->topRight : state.level->topRight;
    if (state.heart_rate->position->parentAnchor() != after) {
        state.heart_rate->position->setParentAnchor(after);
        state.heart_rate->position->setCoords(readout_gap_px, 0);
    }
}

// The peak level and clip warning of the window just reduced; returns whether the text changed.
bool show_level(chart_state& state) {
    const double peak = std::max(std::fabs(state.range.lowest), std::fabs(state.range.highest));
    const window_level level{peak > 0 ? peak : 0.0, peak >= clip_level};
    bool changed = set_overlay(state.level, QString::fromStdString(level_text(level)), true);
    changed |= set_overlay(state.clip, state.clip->text(), level.clipping);
    if (changed) place_heart_rate(state);
    return changed;
}

// The heart rate of the window last drawn ("♥ --" while the input has stopped); returns whether
// the text changed.
bool show_heart_rate_of_window(chart_state& state, bool input_stopped) {
    std::string text = heart_rate_text(std::numeric_limits<double>::quiet_NaN(), false);
    if (!input_stopped) {
        try {
            const analysis::heart_sounds found =
                analysis::find_heart_sounds(state.window, double(dsp::fs));
            text = heart_rate_text(found.heart_rate_bpm, found.reliable);
        } catch (const std::exception&) {
            // A window the analysis refuses has no rate to show.
        }
    }
    state.heart_rate_due = clock::now() + heart_rate_interval;
    return set_overlay(state.heart_rate, QString::fromStdString(text), state.heart_rate_shown);
}

// Which of the chart's buffered layers a step changed.
struct picture_change {
    bool line = false;
    bool readouts = false;
    picture_change& operator|=(const picture_change& other) {
        line |= other.line;
        readouts |= other.readouts;
        return *this;
    }
};

// Takes a fresh copy of the window and reduces it into the line and the level readout.
picture_change take_window(QCustomPlot* plot, chart_state& state) {
    copy_window_locked(live_buffer, state.window);
    ++state.redraws;
    picture_change change;
    change.line = reduce_into_line(plot, state);
    change.readouts = show_level(state);
    return change;
}

// Repaints the layers that changed, and nothing when nothing did.
void repaint(chart_state& state, const picture_change& change) {
    if (change.line) state.line_layer->replot();
    if (change.readouts) state.readout_layer->replot();
    if (change.line || change.readouts) ++state.repaints;
}

// Every poll: the redraw request, the input watch and, once a second, the heart rate; at most one
// repaint, and none when nothing visible changed.
void poll(QCustomPlot* plot) {
    chart_state* state = state_of(plot);
    if (state == nullptr) return;
    const bool block_arrived = take_redraw_request(redraw_pending);
    const clock::time_point now = clock::now();
    const bool stopped = watch_input(state->input, stream != nullptr, block_arrived, now);
    picture_change change;
    change.readouts = set_overlay(state->no_input, "NO INPUT", stopped);
    const bool stop_changed = change.readouts;
    if (block_arrived) change |= take_window(plot, *state);
    if (state->heart_rate_shown && (now >= state->heart_rate_due || stop_changed)) {
        change.readouts |= show_heart_rate_of_window(*state, stopped);
    }
    repaint(*state, change);
}

}  // namespace

QCustomPlot* build_chart(QWidget* section) {
    auto* plot = new QCustomPlot(section);
    auto* state = new chart_state;
    plot->setProperty(state_property, QVariant::fromValue<void*>(state));
    QObject::connect(plot, &QObject::destroyed, [state] { delete state; });

    plot->resize(700, 200);
    plot->setMinimumSize(120, 80);
    plot->setInteractions(QCP::Interactions());
    // The plot fills its whole rectangle with its background: nothing under it needs painting.
    plot->setAttribute(Qt::WA_OpaquePaintEvent);

    // Three buffers, bottom to top: everything that changes only with the plot's geometry (the
    // background, grid, axes, labels and title; nothing draws on the overlay layer, so it joins
    // them); the line, repainted by every redraw; the readouts, repainted when a text changes.
    // The line lies above the axes' short inward ticks, which it can only touch where the signal
    // is cut at the bottom of the range.
    if (QCPLayer* top = plot->layer("overlay")) top->setMode(QCPLayer::lmLogical);
    plot->addLayer(line_layer_name, plot->layer("overlay"), QCustomPlot::limAbove);
    QCPLayer* line_layer = plot->layer(line_layer_name);
    line_layer->setMode(QCPLayer::lmBuffered);
    plot->addLayer(readout_layer_name, line_layer, QCustomPlot::limAbove);
    state->line_layer = line_layer;
    state->readout_layer = plot->layer(readout_layer_name);
    state->readout_layer->setMode(QCPLayer::lmBuffered);

    // The line is a picture of the plotting area, painted from the window's pixel columns
    // (live/envelope.hpp) and put over the area unscaled, one picture pixel per device pixel.
    auto* line = new QCPItemPixmap(plot);
    state->line = line;
    line->setObjectName(line_item_name);
    line->setLayer(line_layer);
    line->setScaled(false);
    line->topLeft->setType(QCPItemPosition::ptAxisRectRatio);
    line->topLeft->setCoords(0, 0);
    line->bottomRight->setType(QCPItemPosition::ptAxisRectRatio);
    line->bottomRight->setCoords(1, 1);
    line->setClipToAxisRect(true);
    // Antialiased items are drawn half a pixel down and right, which would move every pixel.
    line->setAntialiased(false);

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

    const QColor grey(0x44, 0x44, 0x44);
    const QColor red(0xe6, 0x39, 0x46);
    state->level =
        add_overlay(plot, level_item_name, 0.01, 0.02, Qt::AlignLeft | Qt::AlignTop, grey, false);
    state->clip = add_readout_after(plot, clip_item_name, state->level, red, true);
    state->clip->setText("CLIP");
    state->clip->setVisible(false);
    state->heart_rate = add_readout_after(plot, heart_rate_item_name, state->level, grey, false);
    state->heart_rate->setVisible(false);
    state->badge =
        add_overlay(plot, badge_item_name, 0.99, 0.02, Qt::AlignRight | Qt::AlignTop, red, true);
    state->badge->setVisible(false);
    state->no_input = add_overlay(plot, no_input_item_name, 0.5, 0.02,
                                  Qt::AlignHCenter | Qt::AlignTop, red, true);
    state->no_input->setText("NO INPUT");
    state->no_input->setVisible(false);

    // Each layout (the first one, and after every resize) moves the pixel columns: reduce the
    // window again for the new ones before the line is drawn.
    QObject::connect(plot, &QCustomPlot::afterLayout, plot,
                     [plot, state] { reduce_into_line(plot, *state); });
    reduce_into_line(plot, *state);
    show_level(*state);

    if (section->layout() == nullptr) new QVBoxLayout(section);
    section->layout()->addWidget(plot);

    plot->replot();

    auto* timer = new QTimer(plot);
    timer->setTimerType(Qt::CoarseTimer);
    timer->setInterval(redraw_poll_interval_ms);
    QObject::connect(timer, &QTimer::timeout, plot, [plot] { poll(plot); });
    timer->start();
    return plot;
}

void redraw_chart(QCustomPlot* plot) {
    chart_state* state = state_of(plot);
    if (state == nullptr) return;
    repaint(*state, take_window(plot, *state));
}

void show_recording_badge(QCustomPlot* plot, const std::vector<std::string>& lines) {
    chart_state* state = state_of(plot);
    if (state == nullptr) return;
    QStringList text;
    for (const std::string& line : lines)
        text << QString::fromUtf8("\u25cf ") + QString::fromStdString(line);
    if (set_overlay(state->badge, text.join('\n'), !lines.empty())) repaint(*state, {false, true});
}

void show_heart_rate(QCustomPlot* plot, bool shown) {
    chart_state* state = state_of(plot);
    if (state == nullptr || state->heart_rate_shown == shown) return;
    state->heart_rate_shown = shown;
    const bool changed = shown ? show_heart_rate_of_window(*state, state->no_input->visible())
                               : set_overlay(state->heart_rate, state->heart_rate->text(), false);
    if (changed) repaint(*state, {false, true});
}

void update_heart_rate(QCustomPlot* plot) {
    chart_state* state = state_of(plot);
    if (state == nullptr || !state->heart_rate_shown) return;
    if (show_heart_rate_of_window(*state, state->no_input->visible())) {
        repaint(*state, {false, true});
    }
}

std::string recording_badge(QCustomPlot* plot) {
    const chart_state* state = state_of(plot);
    return state && state->badge->visible() ? state->badge->text().toStdString() : std::string();
}

std::string level_readout(QCustomPlot* plot) {
    const chart_state* state = state_of(plot);
    if (state == nullptr) return {};
    return state->level->text().toStdString() + (state->clip->visible() ? " CLIP" : "");
}

std::string heart_rate_readout(QCustomPlot* plot) {
    const chart_state* state = state_of(plot);
    return state && state->heart_rate->visible() ? state->heart_rate->text().toStdString()
                                                 : std::string();
}

bool no_input_shown(QCustomPlot* plot) {
    const chart_state* state = state_of(plot);
    return state && state->no_input->visible();
}

std::vector<double> chart_values(QCustomPlot* plot) {
    chart_state* state = state_of(plot);
    if (state == nullptr) return {};
    return std::vector<double>(state->window.begin(), state->window.end());
}

std::uint64_t chart_redraw_count(QCustomPlot* plot) {
    chart_state* state = state_of(plot);
    return state ? state->redraws : 0;
}

std::uint64_t chart_repaint_count(QCustomPlot* plot) {
    chart_state* state = state_of(plot);
    return state ? state->repaints : 0;
}

}  // namespace auscora::live
