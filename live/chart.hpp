// The live waveform chart: a QCustomPlot that shows the last five seconds of live_buffer.
//
// How to use: once the main window is built, call build_chart(section) with the framed section
// (the "Live Waveform (Buffered)" group box) on the GUI thread. It puts the chart inside the
// section (in the section's layout, or a new one, so the chart fills it), draws a flat zero line
// and starts a timer that polls redraw_pending; whenever the audio callback has set it, the chart
// copies the window under its lock, reduces it to the line's pixels in each pixel column
// (live/envelope.hpp), paints them into a picture of the plotting area and repaints only the
// line's layer (the readouts have a layer of their own, repainted when a text changes), and only
// when the picture changed. The same poll shows "NO INPUT" while the live stream is open but no
// block has arrived for more than a second, and, once show_heart_rate(plot, true) has been
// called, updates the heart rate of the window once a second. Nothing else needs calling: the chart
// belongs to the section and lives as long as it does. redraw_chart forces one redraw now (tests,
// benchmarks); the other functions read back what the chart shows. The program has one live chart:
// with several, each redraw request goes to whichever chart polls first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QCustomPlot;
class QWidget;

namespace auscora::live {

// 25 redraws a second at most: smooth for a scrolling trace.
inline constexpr int redraw_poll_interval_ms = 40;

// Creates the live chart inside `section`, draws it once flat and starts the redraw polling.
QCustomPlot* build_chart(QWidget* section);

// Copies live_buffer under its lock, reduces it into the line and repaints the line's or the
// readouts' layer where something changed.
void redraw_chart(QCustomPlot* plot);

// Shows one badge line per capture under way ("REC 12 / 30 s", with a red dot) in the top right
// corner of the plotting area; no lines hide it. Repaints only when the text changes.
void show_recording_badge(QCustomPlot* plot, const std::vector<std::string>& lines);

// Shows or hides the heart rate beside the peak readout ("♥ 72 bpm", "♥ --" while not reliable).
// Shown, it is measured at once and then once a second from the window the chart draws.
void show_heart_rate(QCustomPlot* plot, bool shown);

// Measures the heart rate of the window last drawn now and shows it (when shown).
void update_heart_rate(QCustomPlot* plot);

// What the chart shows now: the badge's text ("" when hidden), the level readout with " CLIP"
// appended while the clip warning shows, the heart-rate readout ("" when hidden), and whether
// "NO INPUT" shows.
std::string recording_badge(QCustomPlot* plot);
std::string level_readout(QCustomPlot* plot);
std::string heart_rate_readout(QCustomPlot* plot);
bool no_input_shown(QCustomPlot* plot);

// The window the line was last drawn from, oldest first (window_samples values).
std::vector<double> chart_values(QCustomPlot* plot);

// How many times redraw_chart has run on this chart (from polling or called directly), and how
// many times the chart repainted a layer (a redraw whose picture is unchanged repaints nothing).
std::uint64_t chart_redraw_count(QCustomPlot* plot);
std::uint64_t chart_repaint_count(QCustomPlot* plot);

}  // namespace auscora::live
