// The live waveform chart: a QCustomPlot that shows the last five seconds of live_buffer.
//
// How to use: once the main window is built, create the chart on the GUI thread with
// `new live_chart(section)`, the framed section (the "Live Waveform (Buffered)" group box) as its
// parent. It puts itself inside the section (in the section's layout, or a new one, so the chart
// fills it), draws a flat zero line and starts a timer that polls redraw_pending; whenever the
// audio callback has set it, the chart copies the window under its lock, reduces it to the line's
// pixels in each pixel column (live/envelope.hpp), paints them into a picture of the plotting area
// and repaints only the line's layer (the readouts have a layer of their own, repainted when a
// text changes), and only when the picture changed. The same poll shows "NO INPUT" while the live
// stream is open but no block has arrived for more than a second, and, once show_heart_rate(true)
// has been called, updates the heart rate of the window once a second. Nothing else needs calling:
// the chart belongs to the section and lives as long as it does (delete it to take it away
// sooner). redraw() forces one redraw now (tests, benchmarks); the const functions read back what
// the chart shows. The program has one live chart: with several, each redraw request goes to
// whichever chart polls first.
#pragma once

#include <qcustomplot.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "live/envelope.hpp"
#include "live/input_watch.hpp"
#include "live/sample_window.hpp"

namespace auscora::live {

// 25 redraws a second at most: smooth for a scrolling trace.
inline constexpr int redraw_poll_interval_ms = 40;

class live_chart : public QCustomPlot {
    // For findChild<live_chart*>() and qobject_cast: a window's chart is found by its class.
    Q_OBJECT
public:
    // Builds the chart inside `section`, draws it once flat and starts the redraw polling. Made
    // with new: the section owns it (and the chart holds a copy of the whole window).
    explicit live_chart(QWidget* section);

    // Copies live_buffer under its lock, reduces it into the line and repaints the line's or the
    // readouts' layer where something changed.
    void redraw();

    // Shows one badge line per capture under way ("REC 12 / 30 s", with a red dot) in the top
    // right corner of the plotting area; no lines hide it. Repaints only when the text changes.
    void show_recording_badge(const std::vector<std::string>& lines);

    // Shows or hides the heart rate beside the peak readout ("♥ 72 bpm", "♥ --" while not
    // reliable). Shown, it is measured at once and then once a second from the window drawn.
    void show_heart_rate(bool shown);

    // Measures the heart rate of the window last drawn now and shows it (when shown).
    void update_heart_rate();

    // What the chart shows now: the badge's text ("" when hidden), the level readout with " CLIP"
    // appended while the clip warning shows, the heart-rate readout ("" when hidden), and whether
    // "NO INPUT" shows.
    std::string recording_badge() const;
    std::string level_readout() const;
    std::string heart_rate_readout() const;
    bool no_input_shown() const;

    // The window the line was last drawn from, oldest first (window_samples values).
    std::vector<double> values() const;

    // How many times redraw has run (from polling or called directly), and how many times the
    // chart repainted a layer (a redraw whose picture is unchanged repaints nothing).
    std::uint64_t redraw_count() const { return redraws_; }
    std::uint64_t repaint_count() const { return repaints_; }

private:
    using clock = std::chrono::steady_clock;
    struct layer_change;  // which of the buffered layers a step changed

    bool reduce_into_line();
    bool show_level();
    bool show_heart_rate_of_window(bool input_stopped);
    void place_heart_rate();
    layer_change take_window();
    void repaint_layers(const layer_change& change);
    void poll();

    // The chart's own items and layers; QCustomPlot owns them.
    QCPItemPixmap* line_ = nullptr;
    QCPLayer* line_layer_ = nullptr;
    QCPLayer* readout_layer_ = nullptr;
    QCPItemText* level_ = nullptr;
    QCPItemText* clip_ = nullptr;
    QCPItemText* heart_rate_ = nullptr;
    QCPItemText* badge_ = nullptr;
    QCPItemText* no_input_ = nullptr;

    std::array<double, window_samples> window_{};  // the copy last drawn, oldest first
    std::vector<line_point> points_;               // its reduction to pixel columns
    std::vector<column_run> runs_;                 // the line's pixels in each column
    std::vector<column_run> new_runs_;             // the next redraw's, compared with them
    // The runs painted, the plotting area's size: two pictures in turn, so that the one being
    // painted is never the one the line item still shows (and shares), which would copy it.
    std::array<QImage, 2> pictures_;
    std::size_t shown_picture_ = 0;
    sample_range range_{};  // the window's lowest and highest sample

    std::uint64_t redraws_ = 0;
    std::uint64_t repaints_ = 0;
    input_watch input_;
    bool heart_rate_shown_ = false;
    clock::time_point heart_rate_due_{};
};

}  // namespace auscora::live
