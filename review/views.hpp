// The views of a recording, each a QCustomPlot built once and then filled from the loaded
// recording: a waveform per signal (scaled to its own peak, amplitude in full-scale units, S1 and
// S2 or the lung sounds found shaded) and the spectrogram (dB colour scale, the lung sounds
// marked over it). All share one time axis through a
// time_range and have the same fixed margins, so one instant lies at the same x in every view.
// Wheel zoom and drag pan move the common range (horizontally only); a click asks to play from
// there. The play cursor is a thin widget over each view: moving it repaints nothing else.
#pragma once

#include <qcustomplot.h>

#include <QColor>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/heart_sounds.hpp"
#include "analysis/lung_sounds.hpp"
#include "review/recording.hpp"
#include "review/stft.hpp"
#include "review/waveform_envelope.hpp"

namespace auscora::review {

class time_range;

// Left and right of every view's plotting area, in pixels.
inline constexpr int view_left_margin = 76;
inline constexpr int view_right_width = 96;  // the colour scale's column, kept empty elsewhere

inline constexpr int default_spectrogram_max_hz = 1000;

// One shade per lung event type (a step line at 1 over each event of the type and 0 between,
// filled down to 0 on a hidden axis): all events of a type are one polygon, drawn in one go.
using lung_event_shades = std::array<QCPGraph*, 6>;  // by analysis::lung_event_type

// What a click (a press and release without dragging) on a view asks for: play from there.
using seek_handler = std::function<void(double time_s)>;

// The play cursor: a 2-pixel widget over a view's plotting area at one instant, not something the
// plot draws. Moving it repaints two thin strips, where a replot of even one buffered layer
// repaints and sends the whole view to the screen (40 times a second, three views: most of the
// cost of playing). It follows the view's time axis and layout by itself.
class play_cursor : public QWidget {
public:
    play_cursor(QCustomPlot* view, const QColor& colour);

    // Moves it (hidden for a negative time, or outside the range shown).
    void move_to(double time_s);
    double time() const { return time_s_; }  // negative when hidden

private:
    void place();

    QCustomPlot* view_;
    double time_s_ = -1;
};

// One signal's waveform, empty until show_waveform.
class waveform_view : public QCustomPlot {
public:
    waveform_view(QWidget* parent, time_range& time, const seek_handler& on_click);

    play_cursor* cursor;  // owned by the view

    // Shows one signal (the view keeps `signal` alive; nullptr empties it); its amplitude axis
    // spans the signal's own peak. At every replot the view draws waveform_envelope of the time
    // range shown, one column per pixel.
    void show_waveform(std::shared_ptr<const signal_track> signal, double sample_rate);

    // Shades S1 and S2 (replacing any shown); nothing for no marks.
    void show_marks(const std::optional<analysis::heart_sounds>& marks);

    // The marks shaded now (S1, or S2), for checking what is drawn.
    std::vector<analysis::sound_interval> shaded_marks(bool s2) const;

    // Shades where a murmur is heard (the systoles, the diastoles or both between the marks),
    // replacing any shown; nothing for none. And what is shaded now.
    void show_murmur(const std::vector<analysis::sound_interval>& stretches);
    std::vector<analysis::sound_interval> shaded_murmur() const;

    // Shades the lung sounds, a colour per type, over the whole height (replacing any shown);
    // nothing for none.
    void show_lung_events(const std::vector<analysis::lung_event>& events);

    // The lung sounds shaded now, in time order within each type, types in their enum's order;
    // and the colour a type is shaded in. For checking what is drawn.
    std::vector<analysis::lung_event> shaded_events() const;
    QColor event_shade_colour(analysis::lung_event_type type) const;

    // The waveform itself: the graph after the S1 and S2 shading.
    QCPGraph* waveform_graph() const { return line_; }

private:
    void draw_envelope();

    QCPGraph* s1_shade_ = nullptr;
    QCPGraph* s2_shade_ = nullptr;
    QCPGraph* line_ = nullptr;
    lung_event_shades event_shades_{};
    QCPGraph* murmur_shade_ = nullptr;

    // What it shows, and what it drew last, so a replot that changes neither (the cursor's, a
    // resize of another view) does not rebuild the line.
    std::shared_ptr<const signal_track> signal_;
    double sample_rate_ = 8000;
    QCPRange drawn_range_;
    int drawn_columns_ = 0;
    std::vector<wave_point> points_;  // reused
    QVector<QCPGraphData> graph_points_;
};

// The spectrogram of one signal, with its dB colour scale in the column the waveforms keep empty.
class spectrogram_view : public QCustomPlot {
public:
    spectrogram_view(QWidget* parent, time_range& time, const seek_handler& on_click);

    play_cursor* cursor;  // owned by the view

    // Fills it with the cells from 0 to max_hz (at most half the sample rate).
    void show_spectrogram(const spectrogram& s, double max_hz);

    // Empties it (while the spectrogram of what is open is being computed).
    void clear_spectrogram();

    // Marks the lung sounds over the spectrogram, a colour per type (replacing any shown): a
    // light tint over the whole height, which leaves the cells readable, and a solid band along
    // the top edge, which names the type on the dark cells; nothing for none.
    void show_lung_events(const std::vector<analysis::lung_event>& events);

    // As waveform_view's: what is marked now (the bands) and the colour of a type's band.
    std::vector<analysis::lung_event> shaded_events() const;
    QColor event_shade_colour(analysis::lung_event_type type) const;

private:
    QCPColorMap* map_ = nullptr;
    lung_event_shades event_tints_{};
    lung_event_shades event_bands_{};
};

// The S1, S2 and murmur shading colours, for a legend outside the views.
QColor s1_colour();
QColor s2_colour();
QColor murmur_colour();

// The colour of a lung event type, opaque (the waveforms shade in it translucently): from a
// palette that colour-blind eyes tell apart, the continuous sounds blue and green, the crackles
// orange and vermilion.
QColor lung_event_colour(analysis::lung_event_type type);

// How opaque the waveforms' lung shades are, 0 to 255.
inline constexpr int lung_shade_alpha = 80;

}  // namespace auscora::review
