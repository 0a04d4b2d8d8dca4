// The live chart on the GUI thread: how it looks when built, what a redraw shows and repaints,
// how redraw requests from the audio side are merged, and that every drawn window is whole.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QGroupBox>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <sstream>
#include <thread>
#include <vector>

#include "analysis/heart_sounds.hpp"
#include "live/chart.hpp"
#include "live/level.hpp"
#include "live/live_stream.hpp"
#include "live/sample_window.hpp"
#include "support/event_loop.hpp"
#include "support/heart_sound.hpp"

namespace live = auscora::live;
using auscora::test::run_events_until;

namespace {

// The chart's window length; every test pushes, copies and compares windows of exactly this many
// samples.
constexpr std::size_t n = live::window_samples;
// Frames per block fed through the audio callback. whole_window_fault requires the newest shown
// sample to be a multiple of it, so a window copied while a block was half written shows as a
// fault.
constexpr unsigned long block_frames = 256;

// A test window like the program's: the framed section the chart fills.
struct chart_window {
    // The section owns the plot through Qt's parent-child deletion, because the plot is created
    // with the section as its parent; destroying the section destroys the plot.
    std::unique_ptr<QGroupBox> section;
    // Not owning: points at the child the section deletes.
    live::live_chart* plot = nullptr;
};

// Makes `change` (showing or resizing the section), then waits until the plot has the size its
// section's layout gives it and has been replotted at that size.
bool change_and_wait_for_layout(chart_window& w, const std::function<void()>& change) {
    // Holds the plot's size at its latest replot. It is shared so that the lambda's copy and the
    // wait condition below read the same value.
    auto replotted_size = std::make_shared<QSize>();
    QCustomPlot* plot = w.plot;
    // Connected before `change` runs, so a replot that the change triggers at once is not missed.
    const QMetaObject::Connection connection =
        QObject::connect(plot, &QCustomPlot::afterReplot,
                         [plot, replotted_size] { *replotted_size = plot->size(); });
    change();
    // Both conditions are needed: the geometry check shows the layout has placed the plot, and the
    // size check shows a replot has happened since at that size. A replot at the old size alone
    // would not pass.
    const bool laid_out = run_events_until(
        [&] {
            return plot->geometry() == w.section->layout()->contentsRect() &&
                   *replotted_size == plot->size();
        },
        5000);
    // Disconnected so that later replots in the test stop writing a value nothing reads any more.
    QObject::disconnect(connection);
    return laid_out;
}

chart_window show_chart_window(QSize section_size = QSize(700, 560)) {
    chart_window w;
    // The title matches the program's section, so the frame and title margins are the same as
    // there.
    w.section = std::make_unique<QGroupBox>("Live Waveform (Buffered)");
    w.section->resize(section_size);
    // Parented to the section so the section's layout sizes it and the section deletes it.
    w.plot = new live::live_chart(w.section.get());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(change_and_wait_for_layout(w, [&] { w.section->show(); }))
        << "chart not laid out and replotted within 5 s";
    return w;
}

// Runs the event loop until the chart's poll timer has fired `polls` more times.
bool run_polls(QCustomPlot* plot, int polls) {
    // Takes the plot's first direct child timer as its poll timer. FindDirectChildrenOnly keeps
    // timers of nested objects, such as the axis rect, from being picked.
    QTimer* timer = plot->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    if (timer == nullptr) return false;
    int fired = 0;
    const QMetaObject::Connection connection =
        QObject::connect(timer, &QTimer::timeout, [&fired] { ++fired; });
    // The limit grows with the polls asked for, plus a 5 s margin for a slow event loop.
    const bool done = run_events_until([&] { return fired >= polls; },
                                       polls * live::redraw_poll_interval_ms + 5000);
    QObject::disconnect(connection);
    return done;
}

void feed_block(const std::vector<float>& block) {
    // Calls the program's callback with the PortAudio callback's shape: input only, no output
    // buffer, no time info, no status flags, no user data. The frame count is the block's size.
    live::audio_callback(block.data(), nullptr, block.size(), nullptr, 0, nullptr);
}

std::vector<double> program_window() {
    std::vector<double> copy(n);
    // Copies the program's window under its lock into doubles, the same form values() returns, so
    // comparisons can be element for element.
    live::copy_window_locked(live::live_buffer, std::span<double, n>(copy.data(), n));
    return copy;
}

// Empty when the chart shows a whole window of samples numbered 1, 2, ... (zeros before sample
// 1) that ends on a block boundary; else what is wrong.
std::string whole_window_fault(const std::vector<double>& shown) {
    std::ostringstream fault;
    if (shown.size() != n) {
        fault << "chart shows " << shown.size() << " values";
        return fault.str();
    }
    // The newest value is the count of samples pushed since SetUp, because samples are numbered
    // from 1. For example, 50 blocks of 256 end on 12,800.
    const double newest = shown[n - 1];
    const auto pushed = static_cast<std::size_t>(newest);
    // A fractional value, or one that is not a multiple of 256, means the chart copied a window
    // that ends inside a block.
    if (static_cast<double>(pushed) != newest || pushed % block_frames != 0) {
        fault << "newest shown sample " << newest << " does not end a block";
        return fault.str();
    }
    for (std::size_t i = 0; i < n; ++i) {
        // For position i the expected number is i + pushed + 1 - n, or zero where that would be
        // below 1. With pushed 12,800, the last position holds 12,800, position n - 12,800 holds
        // 1, and everything before is zero. Once pushed exceeds n, no zeros remain.
        const double expected = i + pushed + 1 > n ? double(i + pushed + 1 - n) : 0.0;
        if (shown[i] != expected) {
            fault << "position " << i << ": expected " << expected << ", shown " << shown[i];
            return fault.str();
        }
    }
    return {};
}

std::vector<float> numbered_block(std::size_t first_sample) {
    std::vector<float> block(block_frames);
    // Floats hold every integer up to 16,777,216 exactly, so the numbers in these tests (at most
    // 512,000) survive the conversion to float and back to double unchanged.
    for (std::size_t f = 0; f < block_frames; ++f) block[f] = float(first_sample + f);
    return block;
}

QCPItemPixmap* line_item(QCustomPlot* plot) {
    // Found by its object name, so the test relies on the chart naming its line item "plot_line".
    return plot->findChild<QCPItemPixmap*>("plot_line");
}

class LiveChart : public ::testing::Test {
protected:
    void SetUp() override {
        // The window and the redraw flag are program-wide state shared by every test. Clearing the
        // window and taking any pending request makes each test start from zeros, with no redraw
        // left over from the previous test.
        live::clear_window_locked(live::live_buffer);
        live::take_redraw_request(live::redraw_pending);
    }
    // Repeating SetUp leaves the shared state clean even for code that runs after the last test.
    void TearDown() override { SetUp(); }
};

TEST_F(LiveChart, AsBuiltItFillsTheSectionWithAFlatLineAndFixedAxes) {
    chart_window w = show_chart_window();
    QCustomPlot* plot = w.plot;
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->parentWidget(), w.section.get());

    // Fills the section up to its frame and title.
    const QRect inside = w.section->contentsRect();
    // The 30 and 40 pixel allowances leave room for the group box's frame and title inside its
    // contents rect.
    EXPECT_GE(plot->width(), inside.width() - 30) << "section " << inside.width() << " wide";
    EXPECT_GE(plot->height(), inside.height() - 40) << "section " << inside.height() << " high";

    // The line: a picture of the plotting area on a layer of its own, one picture pixel per
    // device pixel, showing a flat zero line over the positions 0 to 39,999: one pure blue pixel
    // in each column from position 0's to position 39,999's, in the zero row, nothing elsewhere.
    EXPECT_EQ(plot->graphCount(), 0);
    QCPItemPixmap* line = line_item(plot);
    ASSERT_NE(line, nullptr);
    const QRect area = plot->axisRect()->rect();
    const QImage picture = line->pixmap().toImage();
    // One picture pixel per device pixel: the picture is the plotting area scaled by the buffer's
    // device pixel ratio.
    EXPECT_EQ(picture.size(), area.size() * plot->bufferDevicePixelRatio());
    EXPECT_EQ(line->topLeft->pixelPosition().toPoint(), area.topLeft());
    ASSERT_NE(line->layer(), nullptr);
    EXPECT_EQ(line->layer()->mode(), QCPLayer::lmBuffered);
    auto column = [&](double key) {
        // Picture column of a key: the floor of its pixel coordinate, taken relative to the
        // plotting area's left edge.
        return int(std::floor(plot->xAxis->coordToPixel(key))) - area.left();
    };
    // The zero row is rounded to the nearest pixel (adding 0.5, then flooring) and taken relative
    // to the area's top.
    const int zero_row = int(std::floor(plot->yAxis->coordToPixel(0.0) + 0.5)) - area.top();
    std::ostringstream faults;
    for (int x = 0; x < picture.width(); ++x) {
        const bool in_window = x >= column(0.0) && x <= column(double(n - 1));
        for (int y = 0; y < picture.height(); ++y) {
            // 0xff0000ff is opaque pure blue in ARGB; every other pixel must be fully transparent.
            const bool blue = picture.pixel(x, y) == 0xff0000ffu;
            const bool clear = qAlpha(picture.pixel(x, y)) == 0;
            // Fault text stops growing at about 200 characters, so a wholly wrong picture gives a
            // short message.
            if (!(in_window && y == zero_row ? blue : clear) && faults.tellp() < 200) {
                faults << "(" << x << "," << y << ") " << std::hex << picture.pixel(x, y)
                       << std::dec << "; ";
            }
        }
    }
    EXPECT_EQ(faults.str(), "") << "zero row " << zero_row << ", window's columns " << column(0.0)
                                << " to " << column(double(n - 1));
    // No interactions, so the user cannot drag or zoom the fixed axes.
    EXPECT_EQ(plot->interactions(), QCP::Interactions());
    auto* title = qobject_cast<QCPTextElement*>(plot->plotLayout()->element(0, 0));
    ASSERT_NE(title, nullptr) << "top row of the plot layout";
    EXPECT_EQ(title->text(), "Stethescope Signal");
    EXPECT_EQ(title->font().pointSize(), 10);
    EXPECT_EQ(plot->xAxis->label(), "Samples");
    EXPECT_EQ(plot->yAxis->label(), "Amplitude");
    EXPECT_TRUE(plot->xAxis->grid()->visible());
    EXPECT_TRUE(plot->yAxis->grid()->visible());
    // The x range is the positions 0 to 39,999 widened by 1,999.95 (5% of 39,999) on each side.
    // The y range is ±0.05 widened by 10% to ±0.055.
    EXPECT_DOUBLE_EQ(plot->xAxis->range().lower, -1999.95);
    EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, 41998.95);
    EXPECT_DOUBLE_EQ(plot->yAxis->range().lower, -0.055);
    EXPECT_DOUBLE_EQ(plot->yAxis->range().upper, 0.055);
}

TEST_F(LiveChart, ARedrawShowsTheWindowAndRepaintsOnlyTheLine) {
    chart_window w = show_chart_window();
    int full_replots = 0;
    // A redraw must update only the line's own layer; any full replot during it would be counted
    // here.
    QObject::connect(w.plot, &QCustomPlot::afterReplot, [&] { ++full_replots; });

    // Values far outside the y range: the axes must stay where they are.
    std::vector<float> block(3000);
    // Values from 0.5 to 0.599, about ten times the y range, so any autoscaling would move the
    // axes.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.5f + 0.001f * float(i % 100);
    live::push_block_locked(live::live_buffer, block.data(), block.size());
    const std::uint64_t redraws_before = w.plot->redraw_count();
    w.plot->redraw();

    EXPECT_EQ(w.plot->values(), program_window());
    EXPECT_EQ(w.plot->redraw_count(), redraws_before + 1);
    EXPECT_EQ(full_replots, 0) << "full replots during one redraw";
    EXPECT_DOUBLE_EQ(w.plot->xAxis->range().lower, -1999.95);
    EXPECT_DOUBLE_EQ(w.plot->xAxis->range().upper, 41998.95);
    EXPECT_DOUBLE_EQ(w.plot->yAxis->range().lower, -0.055);
    EXPECT_DOUBLE_EQ(w.plot->yAxis->range().upper, 0.055);
}

TEST_F(LiveChart, BlocksArrivingWhileTheGuiIsBusyGiveOneRedrawOfTheLatestWindow) {
    chart_window w = show_chart_window();
    const std::uint64_t redraws_before = w.plot->redraw_count();

    // The GUI thread is busy (joining) while the audio side delivers 50 blocks.
    std::thread audio([] {
        for (std::size_t b = 0; b < 50; ++b) feed_block(numbered_block(b * block_frames + 1));
    });
    audio.join();
    EXPECT_EQ(w.plot->redraw_count(), redraws_before) << "redraws while busy";

    // Waits for the first redraw once events run again.
    ASSERT_TRUE(run_events_until([&] { return w.plot->redraw_count() > redraws_before; }, 5000))
        << "no redraw within 5 s of the GUI thread becoming free";
    // Ten more polls with no further redraw show that the 50 requests were merged into one.
    ASSERT_TRUE(run_polls(w.plot, 10)) << "the chart stopped polling";
    EXPECT_EQ(w.plot->redraw_count(), redraws_before + 1)
        << "redraws for 50 blocks that arrived while the GUI thread was busy";
    EXPECT_EQ(whole_window_fault(w.plot->values()), "");
    EXPECT_EQ(w.plot->values(), program_window());
    // Block b holds samples b*256+1 to (b+1)*256, so the last block (b = 49) ends on 50 × 256 =
    // 12,800.
    EXPECT_EQ(w.plot->values()[n - 1], 50.0 * block_frames) << "newest shown sample";
}

TEST_F(LiveChart, EveryRedrawWhileBlocksArriveShowsAWholeWindow) {
    chart_window w = show_chart_window();
    // 2,000 blocks of 256 give 512,000 samples, about thirteen times the window's 40,000.
    constexpr std::size_t blocks = 2000;  // 512,000 samples: round the window many times
    std::atomic<bool> audio_done{false};
    std::thread audio([&] {
        for (std::size_t b = 0; b < blocks; ++b) {
            feed_block(numbered_block(b * block_frames + 1));
            // A 200 µs pause after every fourth block lets the GUI thread take the lock between
            // bursts, so redraws interleave with pushes.
            if (b % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        audio_done.store(true);
    });

    // Besides the chart's own polling, redraw as fast as the GUI thread can and check each one.
    std::vector<std::string> faults;
    std::size_t checked = 0;
    // A zero-interval timer fires each time the event loop is idle, so redraws run as often as the
    // GUI thread allows.
    QTimer redraw;
    QObject::connect(&redraw, &QTimer::timeout, [&] {
        w.plot->redraw();
        ++checked;
        std::string fault = whole_window_fault(w.plot->values());
        if (!fault.empty() && faults.size() < 5) faults.push_back(fault);
    });
    redraw.start(0);
    const bool finished = run_events_until([&] { return audio_done.load(); }, 60000);
    redraw.stop();
    // Joined only after the timer stops; the thread has already finished once audio_done is set.
    audio.join();
    ASSERT_TRUE(finished) << "audio thread did not finish within 60 s";

    for (std::size_t i = 0; i < faults.size(); ++i) {
        ADD_FAILURE() << "torn window " << i << " of " << checked << " checked: " << faults[i];
    }
    EXPECT_GT(checked, 0u) << "redraws checked while blocks arrived";
    // The last block ends on 2,000 × 256 = 512,000, which the chart's own polling must show within
    // 5 s.
    EXPECT_TRUE(run_events_until(
        [&] { return w.plot->values()[n - 1] == double(blocks * block_frames); }, 5000))
        << "newest shown sample once the blocks stopped: " << w.plot->values()[n - 1];
}

// Whether a pure blue pixel lies within `radius` of (x, y).
bool blue_near(const QImage& image, int x, int y, int radius) {
    // Scans a (2·radius+1)-pixel square; radius 2 gives 5 × 5. Points outside the image are
    // skipped.
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p(x + dx, y + dy);
            // Masking off alpha compares only the colour, since grab() may return opaque pixels.
            if (image.valid(p) && (image.pixel(p) & 0xffffff) == 0x0000ff) return true;
        }
    }
    return false;
}

TEST_F(LiveChart, TheLineIsDrawnWhereTheValuesAreAndTheOldLineIsGone) {
    chart_window w = show_chart_window();
    // Older half high, newer half low: a step in the middle of the window.
    std::vector<float> window(n);
    // Pushing n samples replaces the whole window, so the old zeros are all gone.
    for (std::size_t i = 0; i < n; ++i) window[i] = i < n / 2 ? 0.04f : -0.04f;
    live::push_block_locked(live::live_buffer, window.data(), window.size());
    w.plot->redraw();
    const QImage image = w.plot->grab().toImage();

    // Keys and values are rounded to the nearest pixel, and blue_near's radius of 2 absorbs the
    // line's own rounding.
    auto px = [&](double key) { return int(std::lround(w.plot->xAxis->coordToPixel(key))); };
    auto py = [&](double value) { return int(std::lround(w.plot->yAxis->coordToPixel(value))); };
    struct point_case {
        const char* what;
        double key, value;
        bool blue;
    };
    const point_case cases[] = {
        {"high half of the line", 10000, 0.04, true},
        {"low half of the line", 30000, -0.04, true},
        {"middle of the step", n / 2, 0.0, true},
        {"flat line drawn at start-up, under the high half", 10000, 0.0, false},
        {"flat line drawn at start-up, under the low half", 30000, 0.0, false},
        {"below the high half", 10000, -0.04, false},
        {"above the low half", 30000, 0.04, false},
    };
    for (const point_case& c : cases) {
        EXPECT_EQ(blue_near(image, px(c.key), py(c.value), 2), c.blue)
            << c.what << " (key " << c.key << ", value " << c.value << ", pixel " << px(c.key)
            << "," << py(c.value) << ")";
    }
}

// --- What the reduced line looks like -------------------------------------------------------

std::vector<float> scaled(std::vector<float> signal, float peak) {
    // Scales by peak over the largest magnitude. For example, a largest value of 0.5 and a peak of
    // 0.05 multiply every sample by 0.1.
    float largest = 0;
    for (float v : signal) largest = std::max(largest, std::abs(v));
    for (float& v : signal) v *= peak / largest;
    return signal;
}

std::vector<float> noise(float amplitude, std::uint32_t seed) {
    std::vector<float> window(n);
    for (float& v : window) {
        // The seed wraps modulo 2^32 through unsigned overflow, so each seed gives the same
        // sequence on every run.
        seed = seed * 1664525u + 1013904223u;
        // seed >> 8 keeps 24 bits (0 to 16,777,215). Dividing by 2^23 gives 0 up to just under 2,
        // and subtracting 1 gives [-1, 1). A shifted value of 2^23 therefore maps to 0.
        v = amplitude * (float(seed >> 8) / float(1u << 23) - 1.0f);
    }
    return window;
}

std::vector<float> sine(float amplitude, double hz) {
    std::vector<float> window(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Divides by 8000, the sample rate in Hz, so a 1 kHz sine has 8 samples per period and 2
        // Hz is slow across the window.
        window[i] = amplitude * float(std::sin(2 * std::numbers::pi * hz * double(i) / 8000));
    }
    return window;
}

// Single-sample clicks up and down over silence, also at the window's first and last sample.
std::vector<float> clicks() {
    std::vector<float> window(n, 0.0f);
    // Includes the first and last samples, so a reduction that drops the window's edges would
    // show.
    for (std::size_t i : {std::size_t{0}, std::size_t{777}, std::size_t{5000}, std::size_t{20011},
                          std::size_t{33333}, n - 1}) {
        window[i] = 0.05f;
        // The last click has no room for its negative partner three samples later.
        if (i + 3 < n) window[i + 3] = -0.04f;
    }
    return window;
}

struct picture_case {
    const char* what;
    std::vector<float> window;
};

std::vector<picture_case> picture_cases() {
    const std::vector<float> heart = auscora::test::synthetic_heart_sound(5.0);
    return {
        {"silence", std::vector<float>(n, 0.0f)},
        {"heart sounds filling the range", scaled(heart, 0.05f)},
        {"heart sounds cut at the range's edges", scaled(heart, 0.2f)},
        {"full-scale noise", noise(1.0f, 7)},
        {"noise within the range", noise(0.05f, 11)},
        {"slow sine", sine(0.04f, 2)},
        {"1 kHz sine", sine(0.04f, 1000)},
        {"single-sample clicks", clicks()},
    };
}

// The vertical run of pure blue line pixels in one pixel column.
struct column_extent {
    // -1 means no blue pixel has been found in the column yet; with count 0, the column holds no
    // line.
    int top = -1;
    int bottom = -1;
    int count = 0;
};

std::vector<column_extent> line_columns(const QImage& image, const QRect& area) {
    // One entry per pixel column of the area, indexed from the area's left edge.
    std::vector<column_extent> columns(std::size_t(area.width()));
    for (int x = area.left(); x <= area.right(); ++x) {
        column_extent& c = columns[std::size_t(x - area.left())];
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if ((image.pixel(x, y) & 0xffffff) != 0x0000ff) continue;
            // Rows are scanned top to bottom, so the first blue pixel is the top and the last is
            // the bottom.
            if (c.top < 0) c.top = y;
            c.bottom = y;
            ++c.count;
        }
    }
    return columns;
}

// The full-resolution line, drawn independently of the chart: every sample of `window` placed in
// its pixel (the column it falls into, the row nearest to it; a quarter pixel inside the pixel's
// corner, where no painter rounds it into a neighbour) and every segment between consecutive
// samples drawn with the chart's pen and clip, on white.
QImage full_resolution_picture(QCustomPlot* plot, const std::vector<float>& window) {
    // The picture has the widget's size, so pixel coordinates match the chart's grabbed picture.
    QImage picture(plot->size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    // A cosmetic pen of width 0 draws exactly one pixel wide whatever the transform.
    QPen pen(QColor(0, 0, 255), 0);
    pen.setCosmetic(true);
    painter.setPen(pen);
    // Without antialiasing only pure blue is drawn, which line_columns can detect exactly.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The same clip as the chart: the plotting area shifted up by one pixel.
    painter.setClipRect(plot->axisRect()->rect().translated(0, -1));
    auto in_pixel = [&](std::size_t i) {
        const double x = std::floor(plot->xAxis->coordToPixel(double(i)));
        // The column is the floor of the x coordinate; the row is the nearest one.
        const double y = std::floor(plot->yAxis->coordToPixel(window[i]) + 0.5);
        // Clamping keeps off-scale values, such as full-scale noise against a ±0.055 range, from
        // producing huge coordinates; the clip cuts the segments at the area's edge.
        return QPointF(x + 0.25, std::clamp(y, -1e6, 1e6) + 0.25);
    };
    std::vector<QLineF> segments;
    segments.reserve(n - 1);
    // n - 1 segments join each sample to the next, so every sample is part of the line.
    for (std::size_t i = 1; i < n; ++i) segments.emplace_back(in_pixel(i - 1), in_pixel(i));
    painter.drawLines(segments.data(), int(segments.size()));
    return picture;
}

// The chart's picture with the line's layer moved to the top and the readouts hidden, so that
// neither the axes' ticks, which reach into the plotting area, nor a text covers its pixels.
QImage line_on_top(QCustomPlot* plot) {
    // Hides the readouts so their text cannot cover line pixels.
    for (QCPItemText* text : plot->findChildren<QCPItemText*>()) text->setVisible(false);
    // Moves the line's layer above the current top layer, so tick marks inside the plotting area
    // cannot cover it.
    plot->moveLayer(line_item(plot)->layer(), plot->layer(plot->layerCount() - 1),
                    QCustomPlot::limAbove);
    // The replot applies the new layer order before the picture is grabbed.
    plot->replot();
    return plot->grab().toImage();
}

// Empty when every pixel column of the two pictures has its line from the same top to the same
// bottom within one pixel (and no line in one where the other has none), else the first faults.
std::string picture_difference(const QImage& reduced, const QImage& full, const QRect& area) {
    const std::vector<column_extent> a = line_columns(reduced, area);
    const std::vector<column_extent> b = line_columns(full, area);
    std::ostringstream faults;
    int count = 0;
    for (std::size_t x = 0; x < a.size(); ++x) {
        // Columns without line on both sides keep -1 for top and bottom, so they match. A column
        // with line on one side only fails the first test.
        const bool same = (a[x].count == 0) == (b[x].count == 0) &&
                          std::abs(a[x].top - b[x].top) <= 1 &&
                          std::abs(a[x].bottom - b[x].bottom) <= 1;
        // Every differing column is counted, but only the first four are described.
        if (!same && count++ < 4) {
            faults << "column " << area.left() + int(x) << ": reduced " << a[x].top << ".."
                   << a[x].bottom << " (" << a[x].count << " px), every point " << b[x].top << ".."
                   << b[x].bottom << " (" << b[x].count << " px); ";
        }
    }
    if (count > 0) faults << count << " of " << a.size() << " columns differ";
    return faults.str();
}

TEST_F(LiveChart, TheReducedLineLooksLikeEveryPointDrawn) {
    // Two sizes give different column counts, so the reduction is checked at more than one width.
    for (const QSize size : {QSize(700, 560), QSize(420, 260)}) {
        for (const picture_case& c : picture_cases()) {
            // The shared window must be cleared for each case, because every case pushes onto it
            // afresh.
            SetUp();
            chart_window w = show_chart_window(size);
            live::push_block_locked(live::live_buffer, c.window.data(), c.window.size());
            w.plot->redraw();
            const QImage reduced = line_on_top(w.plot);
            // Widened by one pixel on each side, because the clip is shifted up one pixel and line
            // pixels can lie on the area's border.
            const QRect area = w.plot->axisRect()->rect().adjusted(-1, -1, 1, 1);
            const QImage full = full_resolution_picture(w.plot, c.window);
            EXPECT_EQ(picture_difference(reduced, full, area), "")
                << c.what << ", section " << size.width() << " x " << size.height();
        }
    }
}

TEST_F(LiveChart, AResizedChartDrawsItsLineForItsNewColumns) {
    chart_window w = show_chart_window();
    const std::vector<float> window = scaled(auscora::test::synthetic_heart_sound(5.0), 0.05f);
    live::push_block_locked(live::live_buffer, window.data(), window.size());
    w.plot->redraw();

    // The chart must redraw its line for the new width; a picture kept from the old width would
    // fail the comparison.
    ASSERT_TRUE(change_and_wait_for_layout(w, [&] { w.section->resize(520, 400); }))
        << "no replot at the new size";
    const QImage reduced = line_on_top(w.plot);
    const QRect area = w.plot->axisRect()->rect().adjusted(-1, -1, 1, 1);
    // The full picture is drawn with the new axes, so it reflects the new columns.
    EXPECT_EQ(picture_difference(reduced, full_resolution_picture(w.plot, window), area), "");
}

TEST_F(LiveChart, ARedrawRepaintsOnlyWhenThePictureChanges) {
    chart_window w = show_chart_window();
    const std::vector<float> silence(n, 0.0f);
    const std::vector<float> heart = scaled(auscora::test::synthetic_heart_sound(5.0), 0.05f);
    struct step {
        const char* what;
        const std::vector<float>* pushed;
        std::size_t frames;
        bool repaints;
    };
    // A repaint is due only when the picture changes. Silence pushed onto a flat window leaves it
    // flat, and the same heart window pushed again leaves it unchanged. One more block of 256
    // shifts the window by 256 samples, so the picture changes.
    const step steps[] = {
        {"silence after the flat start", &silence, n, false},
        {"a block of silence after silence", &silence, 256, false},
        {"heart sounds after silence", &heart, n, true},
        {"the same window again", &heart, n, false},
        {"one more block of heart sounds", &heart, 256, true},
        {"silence after heart sounds", &silence, n, true},
    };
    for (const step& s : steps) {
        const std::uint64_t redraws = w.plot->redraw_count();
        const std::uint64_t repaints = w.plot->repaint_count();
        // Pushes the first `frames` samples of the vector.
        live::push_block_locked(live::live_buffer, s.pushed->data(), s.frames);
        w.plot->redraw();
        EXPECT_EQ(w.plot->redraw_count(), redraws + 1) << s.what;
        EXPECT_EQ(w.plot->repaint_count(), repaints + (s.repaints ? 1 : 0)) << s.what;
        EXPECT_EQ(w.plot->values(), program_window()) << s.what;
    }
}

// --- The readouts as drawn --------------------------------------------------------------------

bool reddish(QRgb pixel) {
    // Loose thresholds, so the antialiased edges of red text still count.
    return qRed(pixel) > 180 && qGreen(pixel) < 120 && qBlue(pixel) < 120;
}

// Red pixels (the clip warning's colour) in the top left quarter of the plotting area.
int red_pixels_top_left(QCustomPlot* plot) {
    const QImage image = plot->grab().toImage();
    const QRect area = plot->axisRect()->rect();
    int red = 0;
    // Only the top 40 rows and the left half are searched, where the clip warning is expected.
    for (int y = area.top(); y < area.top() + 40; ++y) {
        for (int x = area.left(); x < area.left() + area.width() / 2; ++x) {
            if (reddish(image.pixel(x, y))) ++red;
        }
    }
    return red;
}

TEST_F(LiveChart, TheLevelReadoutAndClipWarningShowWhatTheWindowHolds) {
    chart_window w = show_chart_window();
    struct row {
        const char* what;
        float value;  // a block of 256 samples of this value pushed onto the window
        std::size_t frames;
        const char* readout;
        bool clip_drawn;
    };
    // The readout covers the whole window. The single -1.0 sample still reads 0 dBFS, partly
    // because the 1.0 block is still in the window. 20·log10(0.126) ≈ -17.99 gives -18, and
    // 20·log10(1.5) ≈ 3.52 gives +4. Only a window full of silence removes earlier peaks.
    const row rows[] = {
        {"a full-scale block", 1.0f, 256, "peak 0 dBFS CLIP", true},
        {"a negative full-scale sample", -1.0f, 1, "peak 0 dBFS CLIP", true},
        {"the window filled with silence", 0.0f, n, "peak \u2212\u221e dBFS", false},
        {"a block at -18 dBFS", 0.126f, 256, "peak \u221218 dBFS", false},
        {"a block beyond full scale", -1.5f, 256, "peak +4 dBFS CLIP", true},
        {"silence again", 0.0f, n, "peak \u2212\u221e dBFS", false},
    };
    for (const row& r : rows) {
        const std::vector<float> block(r.frames, r.value);
        live::push_block_locked(live::live_buffer, block.data(), block.size());
        w.plot->redraw();
        EXPECT_EQ(w.plot->level_readout(), r.readout) << r.what;
        EXPECT_EQ(red_pixels_top_left(w.plot) > 0, r.clip_drawn) << r.what << ": CLIP drawn";
    }
}

QCPItemText* item_with_text(QCustomPlot* plot, const std::string& text) {
    for (QCPItemText* item : plot->findChildren<QCPItemText*>()) {
        // Only visible items are matched, so a hidden readout with the same text is not found; the
        // first match is returned.
        if (item->visible() && item->text().toStdString() == text) return item;
    }
    return nullptr;
}

std::string analysed_heart_rate(const std::vector<double>& window) {
    // Expected text computed from the chart's own values, using the same analysis and text
    // formatting at dsp::fs.
    const auscora::analysis::heart_sounds found =
        auscora::analysis::find_heart_sounds(window, double(auscora::dsp::fs));
    return live::heart_rate_text(found.heart_rate_bpm, found.reliable);
}

TEST_F(LiveChart, TheHeartRateShowsBesideThePeakReadoutWhileAsked) {
    chart_window w = show_chart_window();
    // Before show_heart_rate(true), the readout must be empty even after redraws.
    EXPECT_EQ(w.plot->heart_rate_readout(), "") << "shown before it was asked for";

    const std::vector<float> heart = scaled(auscora::test::synthetic_heart_sound(5.0), 0.05f);
    live::push_block_locked(live::live_buffer, heart.data(), heart.size());
    w.plot->redraw();
    // Asked for only after the redraw, so turning it on must fill the readout from the window the
    // chart already shows.
    w.plot->show_heart_rate(true);
    const std::string heart_readout = w.plot->heart_rate_readout();
    EXPECT_EQ(heart_readout, analysed_heart_rate(w.plot->values()));

    QCPItemText* level = item_with_text(w.plot, w.plot->level_readout());
    QCPItemText* rate = item_with_text(w.plot, heart_readout);
    ASSERT_NE(level, nullptr);
    ASSERT_NE(rate, nullptr);
    // The rate's left edge must lie right of the peak readout's right edge, so the two do not
    // overlap.
    EXPECT_GT(rate->topLeft->pixelPosition().x(), level->topRight->pixelPosition().x())
        << "heart rate right of the peak readout";
    EXPECT_NEAR(rate->topLeft->pixelPosition().y(), level->topLeft->pixelPosition().y(), 1)
        << "heart rate on the peak readout's line";

    // Silence arriving block by block, as from the stream: the readout follows within seconds.
    const std::string silence_readout = analysed_heart_rate(std::vector<double>(n, 0.0));
    const std::vector<float> block(block_frames, 0.0f);
    // Steps of 256 until n is reached, so the last block may run past n; the window still ends up
    // all silence.
    for (std::size_t pushed = 0; pushed < n; pushed += block_frames) feed_block(block);
    // Within 3 s, the chart's polling redraws and the readout reflects the silent window.
    EXPECT_TRUE(
        run_events_until([&] { return w.plot->heart_rate_readout() == silence_readout; }, 3000))
        << "readout after five seconds of silence: " << w.plot->heart_rate_readout();

    w.plot->show_heart_rate(false);
    EXPECT_EQ(w.plot->heart_rate_readout(), "") << "shown after it was hidden";
    // Checks the formatting on its own: 72.4 is shown as 72, after a heart symbol.
    EXPECT_EQ(live::heart_rate_text(72.4, true), "\u2665 72 bpm");
}

}  // namespace
