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

const char* const line_layer_name = "line";
const char* const readout_layer_name = "readouts";
const char* const line_item_name = "plot_line";
// Pure blue, opaque, as premultiplied ARGB; the rest of the line's picture is transparent.
constexpr std::uint32_t line_colour = 0xff0000ffu;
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

// Where keys and values land: exactly the axes' own mapping to pixels.
pixel_grid grid_of(const QCustomPlot& plot) {
    const QCPRange keys = plot.xAxis->range();
    const QCPRange values = plot.yAxis->range();
    const QCPAxisRect* area = plot.axisRect();
    return {keys.lower,
            keys.size(),
            double(area->left()),
            double(area->width()),
            values.lower,
            values.size(),
            double(area->bottom()),
            double(area->height()),
            plot.bufferDevicePixelRatio()};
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
    if (item->visible() == visible && item->text() == text) return false;
    item->setText(text);
    item->setVisible(visible);
    return true;
}

}  // namespace

// Which of the chart's buffered layers a step changed.
struct live_chart::layer_change {
    bool line = false;
    bool readouts = false;
    layer_change& operator|=(const layer_change& other) {
        line |= other.line;
        readouts |= other.readouts;
        return *this;
    }
};

live_chart::live_chart(QWidget* section) : QCustomPlot(section) {
    resize(700, 200);
    setMinimumSize(120, 80);
    setInteractions(QCP::Interactions());
    // The plot fills its whole rectangle with its background: nothing under it needs painting.
    setAttribute(Qt::WA_OpaquePaintEvent);

    // Three buffers, bottom to top: everything that changes only with the plot's geometry (the
    // background, grid, axes, labels and title; nothing draws on the overlay layer, so it joins
    // them); the line, repainted by every redraw; the readouts, repainted when a text changes.
    // The line lies above the axes' short inward ticks, which it can only touch where the signal
    // is cut at the bottom of the range.
    if (QCPLayer* top = layer("overlay")) top->setMode(QCPLayer::lmLogical);
    addLayer(line_layer_name, layer("overlay"), QCustomPlot::limAbove);
    line_layer_ = layer(line_layer_name);
    line_layer_->setMode(QCPLayer::lmBuffered);
    addLayer(readout_layer_name, line_layer_, QCustomPlot::limAbove);
    readout_layer_ = layer(readout_layer_name);
    readout_layer_->setMode(QCPLayer::lmBuffered);

    // The line is a picture of the plotting area, painted from the window's pixel columns
    // (live/envelope.hpp) and put over the area unscaled, one picture pixel per device pixel.
    line_ = new QCPItemPixmap(this);
    line_->setObjectName(line_item_name);
    line_->setLayer(line_layer_);
    line_->setScaled(false);
    line_->topLeft->setType(QCPItemPosition::ptAxisRectRatio);
    line_->topLeft->setCoords(0, 0);
    line_->bottomRight->setType(QCPItemPosition::ptAxisRectRatio);
    line_->bottomRight->setCoords(1, 1);
    line_->setClipToAxisRect(true);
    // Antialiased items are drawn half a pixel down and right, which would move every pixel.
    line_->setAntialiased(false);

    QFont title_font = font();
    title_font.setPointSize(10);
    plotLayout()->insertRow(0);
    plotLayout()->addElement(0, 0, new QCPTextElement(this, "Stethescope Signal", title_font));

    xAxis->setLabel("Samples");
    yAxis->setLabel("Amplitude");
    xAxis->grid()->setVisible(true);
    yAxis->grid()->setVisible(true);
    xAxis->setRange(x_lower, x_upper);
    yAxis->setRange(y_lower, y_upper);

    const QColor grey(0x44, 0x44, 0x44);
    const QColor red(0xe6, 0x39, 0x46);
    level_ =
        add_overlay(this, level_item_name, 0.01, 0.02, Qt::AlignLeft | Qt::AlignTop, grey, false);
    clip_ = add_readout_after(this, clip_item_name, level_, red, true);
    clip_->setText("CLIP");
    clip_->setVisible(false);
    heart_rate_ = add_readout_after(this, heart_rate_item_name, level_, grey, false);
    heart_rate_->setVisible(false);
    badge_ =
        add_overlay(this, badge_item_name, 0.99, 0.02, Qt::AlignRight | Qt::AlignTop, red, true);
    badge_->setVisible(false);
    no_input_ = add_overlay(this, no_input_item_name, 0.5, 0.02, Qt::AlignHCenter | Qt::AlignTop,
                            red, true);
    no_input_->setText("NO INPUT");
    no_input_->setVisible(false);

    // Each layout (the first one, and after every resize) moves the pixel columns: reduce the
    // window again for the new ones before the line is drawn.
    connect(this, &QCustomPlot::afterLayout, this, &live_chart::reduce_into_line);
    reduce_into_line();
    show_level();

    if (section->layout() == nullptr) new QVBoxLayout(section);
    section->layout()->addWidget(this);

    replot();

    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::CoarseTimer);
    timer->setInterval(redraw_poll_interval_ms);
    connect(timer, &QTimer::timeout, this, &live_chart::poll);
    timer->start();
}

// Reduces the window to the line's pixels in each column of the plotting area and, where they
// changed, paints them into the line's picture; returns whether the picture changed.
bool live_chart::reduce_into_line() {
    const pixel_grid grid = grid_of(*this);
    points_.resize(envelope_size(grid, window_samples));  // only when the geometry changes
    range_ = reduce_to_columns(window_, grid, points_);
    const device_area area = device_area_of(grid);
    new_runs_.resize(std::size_t(area.width));
    runs_of_line(points_, grid, new_runs_);
    const QSize size(area.width, area.height);
    if (pictures_[shown_picture_].size() == size && new_runs_ == runs_) return false;
    runs_.swap(new_runs_);
    if (size.isEmpty()) return true;  // not laid out yet: nothing to paint into

    shown_picture_ = 1 - shown_picture_;
    QImage& picture = pictures_[shown_picture_];
    if (picture.size() != size) picture = QImage(size, QImage::Format_ARGB32_Premultiplied);
    paint_runs(runs_, area.height, line_colour, 0, reinterpret_cast<std::uint32_t*>(picture.bits()),
               std::size_t(picture.bytesPerLine()) / sizeof(std::uint32_t));
    QPixmap pixmap = QPixmap::fromImage(picture);  // shares the picture's pixels
    pixmap.setDevicePixelRatio(grid.device_pixel_ratio);
    line_->setPixmap(pixmap);
    return true;
}

// The heart rate follows the clip warning while that shows, else the level readout.
void live_chart::place_heart_rate() {
    QCPItemAnchor* after = clip_->visible() ? clip_->topRight : level_->topRight;
    if (heart_rate_->position->parentAnchor() != after) {
        heart_rate_->position->setParentAnchor(after);
        heart_rate_->position->setCoords(readout_gap_px, 0);
    }
}

// The peak level and clip warning of the window just reduced; returns whether the text changed.
bool live_chart::show_level() {
    const double peak = std::max(std::fabs(range_.lowest), std::fabs(range_.highest));
    const window_level level{peak > 0 ? peak : 0.0, peak >= clip_level};
    bool changed = set_overlay(level_, QString::fromStdString(level_text(level)), true);
    changed |= set_overlay(clip_, clip_->text(), level.clipping);
    if (changed) place_heart_rate();
    return changed;
}

// The heart rate of the window last drawn ("♥ --" while the input has stopped); returns whether
// the text changed.
bool live_chart::show_heart_rate_of_window(bool input_stopped) {
    std::string text = heart_rate_text(std::numeric_limits<double>::quiet_NaN(), false);
    if (!input_stopped) {
        try {
            const analysis::heart_sounds found =
                analysis::find_heart_sounds(window_, double(dsp::fs));
            text = heart_rate_text(found.heart_rate_bpm, found.reliable);
        } catch (const std::exception&) {
            // A window the analysis refuses has no rate to show.
        }
    }
    heart_rate_due_ = clock::now() + heart_rate_interval;
    return set_overlay(heart_rate_, QString::fromStdString(text), heart_rate_shown_);
}

// Takes a fresh copy of the window and reduces it into the line and the level readout.
live_chart::layer_change live_chart::take_window() {
    copy_window_locked(live_buffer, window_);
    ++redraws_;
    layer_change change;
    change.line = reduce_into_line();
    change.readouts = show_level();
    return change;
}

// Repaints the layers that changed, and nothing when nothing did.
void live_chart::repaint_layers(const layer_change& change) {
    if (change.line) line_layer_->replot();
    if (change.readouts) readout_layer_->replot();
    if (change.line || change.readouts) ++repaints_;
}

// Every poll: the redraw request, the input watch and, once a second, the heart rate; at most one
// repaint, and none when nothing visible changed.
void live_chart::poll() {
    const bool block_arrived = take_redraw_request(redraw_pending);
    const clock::time_point now = clock::now();
    const bool stopped = watch_input(input_, stream != nullptr, block_arrived, now);
    layer_change change;
    change.readouts = set_overlay(no_input_, "NO INPUT", stopped);
    const bool stop_changed = change.readouts;
    if (block_arrived) change |= take_window();
    if (heart_rate_shown_ && (now >= heart_rate_due_ || stop_changed)) {
        change.readouts |= show_heart_rate_of_window(stopped);
    }
    repaint_layers(change);
}

void live_chart::redraw() {
    repaint_layers(take_window());
}

void live_chart::show_recording_badge(const std::vector<std::string>& lines) {
    QStringList text;
    for (const std::string& line : lines)
        text << QString::fromUtf8("\u25cf ") + QString::fromStdString(line);
    if (set_overlay(badge_, text.join('\n'), !lines.empty())) repaint_layers({false, true});
}

void live_chart::show_heart_rate(bool shown) {
    if (heart_rate_shown_ == shown) return;
    heart_rate_shown_ = shown;
    const bool changed = shown ? show_heart_rate_of_window(no_input_->visible())
                               : set_overlay(heart_rate_, heart_rate_->text(), false);
    if (changed) repaint_layers({false, true});
}

void live_chart::update_heart_rate() {
    if (!heart_rate_shown_) return;
    if (show_heart_rate_of_window(no_input_->visible())) repaint_layers({false, true});
}

std::string live_chart::recording_badge() const {
    return badge_->visible() ? badge_->text().toStdString() : std::string();
}

std::string live_chart::level_readout() const {
    return level_->text().toStdString() + (clip_->visible() ? " CLIP" : "");
}

std::string live_chart::heart_rate_readout() const {
    return heart_rate_->visible() ? heart_rate_->text().toStdString() : std::string();
}

bool live_chart::no_input_shown() const {
    return no_input_->visible();
}

std::vector<double> live_chart::values() const {
    return std::vector<double>(window_.begin(), window_.end());
}

}  // namespace auscora::live
