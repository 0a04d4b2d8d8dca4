// The views of a recording, each a QCustomPlot built once and then filled from the loaded
// recording: a waveform per signal (scaled to its own peak, amplitude in full-scale units, S1 and
// S2 shaded) and the spectrogram (dB colour scale). All share one time axis through a
// time_range and have the same fixed margins, so one instant lies at the same x in every view.
// The play cursor is a thin widget over each view: moving it repaints nothing else.
#pragma once

#include <QColor>

#include <functional>
#include <memory>
#include <optional>

#include "analysis/heart_sounds.hpp"
#include "review/recording.hpp"
#include "review/stft.hpp"

class QCPGraph;
class QCustomPlot;
class QWidget;

namespace auscora::review {

class time_range;

// Left and right of every view's plotting area, in pixels.
inline constexpr int view_left_margin = 76;
inline constexpr int view_right_width = 96;  // the colour scale's column, kept empty elsewhere

inline constexpr int default_spectrogram_max_hz = 1000;

// What a click (a press and release without dragging) on a view asks for: play from there.
using seek_handler = std::function<void(double time_s)>;

// An empty view; wheel zoom and drag pan move `time` (horizontally only).
QCustomPlot* build_waveform_view(QWidget* parent, time_range& time, const seek_handler& on_click);
QCustomPlot* build_spectrogram_view(QWidget* parent, time_range& time,
                                    const seek_handler& on_click);

// Shows one signal in a waveform view (the view keeps `signal` alive; nullptr empties it); its
// amplitude axis spans the signal's own peak. At every replot the view draws waveform_envelope of
// the time range shown, one column per pixel.
void show_waveform(QCustomPlot* view, std::shared_ptr<const signal_track> signal,
                   double sample_rate);

// Shades S1 and S2 over a waveform view (replacing any shown); nothing for no marks.
void show_marks(QCustomPlot* view, const std::optional<analysis::heart_sounds>& marks);

// The marks a waveform view shades now (S1, or S2), for checking what is drawn.
std::vector<analysis::sound_interval> shaded_marks(QCustomPlot* view, bool s2);

// The waveform itself: the graph after the S1 and S2 shading.
QCPGraph* waveform_graph(QCustomPlot* view);

// Fills the spectrogram view with the cells from 0 to max_hz (at most half the sample rate).
void show_spectrogram(QCustomPlot* view, const spectrogram& s, double max_hz);

// Moves the play cursor (hidden for a negative time, or outside the range shown).
void move_cursor(QCustomPlot* view, double time_s);
double cursor_time(QCustomPlot* view);  // negative when hidden

// The S1 and S2 shading colours, for a legend outside the views.
QColor s1_colour();
QColor s2_colour();

}  // namespace auscora::review
