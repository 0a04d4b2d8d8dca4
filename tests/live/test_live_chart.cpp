// The live chart on the GUI thread: how it looks when built, what a redraw shows and repaints,
// how redraw requests from the audio side are merged, and that every drawn window is whole.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QGroupBox>
#include <QImage>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "live/chart.hpp"
#include "live/live_stream.hpp"
#include "live/sample_window.hpp"
#include "support/event_loop.hpp"

namespace live = auscora::live;
using auscora::test::run_events_for;
using auscora::test::run_events_until;

namespace {

constexpr std::size_t n = live::window_samples;
constexpr unsigned long block_frames = 256;

// A test window like the program's: the framed section the chart fills.
struct chart_window {
    std::unique_ptr<QGroupBox> section;
    QCustomPlot* plot = nullptr;
};

chart_window show_chart_window() {
    chart_window w;
    w.section = std::make_unique<QGroupBox>("Live Waveform (Buffered)");
    w.section->resize(700, 560);
    w.plot = live::build_chart(w.section.get());
    w.section->show();
    run_events_for(50);  // layout, resize and the replot the resize queues
    return w;
}

void feed_block(const std::vector<float>& block) {
    live::audio_callback(block.data(), nullptr, block.size(), nullptr, 0, nullptr);
}

std::vector<double> program_window() {
    std::vector<double> copy(n);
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
    const double newest = shown[n - 1];
    const auto pushed = static_cast<std::size_t>(newest);
    if (static_cast<double>(pushed) != newest || pushed % block_frames != 0) {
        fault << "newest shown sample " << newest << " does not end a block";
        return fault.str();
    }
    for (std::size_t i = 0; i < n; ++i) {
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
    for (std::size_t f = 0; f < block_frames; ++f) block[f] = float(first_sample + f);
    return block;
}

class LiveChart : public ::testing::Test {
protected:
    void SetUp() override {
        live::clear_window_locked(live::live_buffer);
        live::take_redraw_request(live::redraw_pending);
    }
    void TearDown() override { SetUp(); }
};

TEST_F(LiveChart, AsBuiltItFillsTheSectionWithAFlatLineAndFixedAxes) {
    chart_window w = show_chart_window();
    QCustomPlot* plot = w.plot;
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->parentWidget(), w.section.get());

    // Fills the section up to its frame and title.
    const QRect inside = w.section->contentsRect();
    EXPECT_GE(plot->width(), inside.width() - 30) << "section " << inside.width() << " wide";
    EXPECT_GE(plot->height(), inside.height() - 40) << "section " << inside.height() << " high";

    ASSERT_EQ(plot->graphCount(), 1);
    QCPGraph* line = plot->graph(0);
    EXPECT_EQ(line->name(), "plot_line");
    ASSERT_EQ(line->data()->size(), int(n));
    std::size_t index = 0;
    for (auto p = line->data()->constBegin(); p != line->data()->constEnd(); ++p, ++index) {
        if (p->key != double(index) || p->value != 0.0) {
            ADD_FAILURE() << "point " << index << ": key " << p->key << ", value " << p->value;
            break;
        }
    }

    EXPECT_EQ(line->pen().color(), QColor(0, 0, 255));
    EXPECT_DOUBLE_EQ(line->pen().widthF(), 1.0);
    EXPECT_TRUE(line->pen().isCosmetic());
    EXPECT_FALSE(line->antialiased());
    EXPECT_TRUE(line->adaptiveSampling());
    ASSERT_NE(line->layer(), nullptr);
    EXPECT_EQ(line->layer()->mode(), QCPLayer::lmBuffered);
    EXPECT_EQ(plot->interactions(), QCP::Interactions());

    auto* title = qobject_cast<QCPTextElement*>(plot->plotLayout()->element(0, 0));
    ASSERT_NE(title, nullptr) << "top row of the plot layout";
    EXPECT_EQ(title->text(), "Stethescope Signal");
    EXPECT_EQ(title->font().pointSize(), 10);
    EXPECT_EQ(plot->xAxis->label(), "Samples");
    EXPECT_EQ(plot->yAxis->label(), "Amplitude");
    EXPECT_TRUE(plot->xAxis->grid()->visible());
    EXPECT_TRUE(plot->yAxis->grid()->visible());
    EXPECT_DOUBLE_EQ(plot->xAxis->range().lower, -1999.95);
    EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, 41998.95);
    EXPECT_DOUBLE_EQ(plot->yAxis->range().lower, -0.055);
    EXPECT_DOUBLE_EQ(plot->yAxis->range().upper, 0.055);
}

TEST_F(LiveChart, ARedrawShowsTheWindowAndRepaintsOnlyTheLine) {
    chart_window w = show_chart_window();
    int full_replots = 0;
    QObject::connect(w.plot, &QCustomPlot::afterReplot, [&] { ++full_replots; });

    // Values far outside the y range: the axes must stay where they are.
    std::vector<float> block(3000);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.5f + 0.001f * float(i % 100);
    live::push_block_locked(live::live_buffer, block.data(), block.size());
    const std::uint64_t redraws_before = live::chart_redraw_count(w.plot);
    live::redraw_chart(w.plot);

    EXPECT_EQ(live::chart_values(w.plot), program_window());
    EXPECT_EQ(live::chart_redraw_count(w.plot), redraws_before + 1);
    EXPECT_EQ(full_replots, 0) << "full replots during one redraw";
    EXPECT_DOUBLE_EQ(w.plot->xAxis->range().lower, -1999.95);
    EXPECT_DOUBLE_EQ(w.plot->xAxis->range().upper, 41998.95);
    EXPECT_DOUBLE_EQ(w.plot->yAxis->range().lower, -0.055);
    EXPECT_DOUBLE_EQ(w.plot->yAxis->range().upper, 0.055);
}

TEST_F(LiveChart, BlocksArrivingWhileTheGuiIsBusyGiveOneRedrawOfTheLatestWindow) {
    chart_window w = show_chart_window();
    const std::uint64_t redraws_before = live::chart_redraw_count(w.plot);

    // The GUI thread is busy (joining) while the audio side delivers 50 blocks.
    std::thread audio([] {
        for (std::size_t b = 0; b < 50; ++b) feed_block(numbered_block(b * block_frames + 1));
    });
    audio.join();
    EXPECT_EQ(live::chart_redraw_count(w.plot), redraws_before) << "redraws while busy";

    ASSERT_TRUE(
        run_events_until([&] { return live::chart_redraw_count(w.plot) > redraws_before; }, 5000))
        << "no redraw within 5 s of the GUI thread becoming free";
    run_events_for(10 * live::redraw_poll_interval_ms);
    EXPECT_EQ(live::chart_redraw_count(w.plot), redraws_before + 1)
        << "redraws for 50 blocks that arrived while the GUI thread was busy";
    EXPECT_EQ(whole_window_fault(live::chart_values(w.plot)), "");
    EXPECT_EQ(live::chart_values(w.plot), program_window());
    EXPECT_EQ(live::chart_values(w.plot)[n - 1], 50.0 * block_frames) << "newest shown sample";
}

TEST_F(LiveChart, EveryRedrawWhileBlocksArriveShowsAWholeWindow) {
    chart_window w = show_chart_window();
    constexpr std::size_t blocks = 2000;  // 512,000 samples: round the window many times
    std::atomic<bool> audio_done{false};
    std::thread audio([&] {
        for (std::size_t b = 0; b < blocks; ++b) {
            feed_block(numbered_block(b * block_frames + 1));
            if (b % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        audio_done.store(true);
    });

    // Besides the chart's own polling, redraw as fast as the GUI thread can and check each one.
    std::vector<std::string> faults;
    std::size_t checked = 0;
    QTimer redraw;
    QObject::connect(&redraw, &QTimer::timeout, [&] {
        live::redraw_chart(w.plot);
        ++checked;
        std::string fault = whole_window_fault(live::chart_values(w.plot));
        if (!fault.empty() && faults.size() < 5) faults.push_back(fault);
    });
    redraw.start(0);
    const bool finished = run_events_until([&] { return audio_done.load(); }, 60000);
    redraw.stop();
    audio.join();
    ASSERT_TRUE(finished) << "audio thread did not finish within 60 s";

    for (std::size_t i = 0; i < faults.size(); ++i) {
        ADD_FAILURE() << "torn window " << i << " of " << checked << " checked: " << faults[i];
    }
    EXPECT_GT(checked, 0u) << "redraws checked while blocks arrived";
    run_events_for(5 * live::redraw_poll_interval_ms);
    EXPECT_EQ(live::chart_values(w.plot)[n - 1], double(blocks * block_frames))
        << "newest shown sample once the blocks stopped";
}

// Whether a pure blue pixel lies within `radius` of (x, y).
bool blue_near(const QImage& image, int x, int y, int radius) {
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p(x + dx, y + dy);
            if (image.valid(p) && (image.pixel(p) & 0xffffff) == 0x0000ff) return true;
        }
    }
    return false;
}

TEST_F(LiveChart, TheLineIsDrawnWhereTheValuesAreAndTheOldLineIsGone) {
    chart_window w = show_chart_window();
    // Older half high, newer half low: a step in the middle of the window.
    std::vector<float> window(n);
    for (std::size_t i = 0; i < n; ++i) window[i] = i < n / 2 ? 0.04f : -0.04f;
    live::push_block_locked(live::live_buffer, window.data(), window.size());
    live::redraw_chart(w.plot);
    const QImage image = w.plot->grab().toImage();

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

}  // namespace
