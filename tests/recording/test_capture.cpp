// Captures and device lists through the real PortAudio, from simulated ALSA devices that deliver
// known samples; the capture's callback, its choice of format and the rate conversion directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <future>
#include <numbers>
#include <thread>

#include "audio/audio_system.hpp"
#include "audio/devices.hpp"
#include "audio/resampler.hpp"
#include "recording/capture.hpp"
#include "support/sim_audio.hpp"

namespace auscora {
namespace {

using audio::input_device;
using clock = std::chrono::steady_clock;

double seconds_since(clock::time_point start) {
    return std::chrono::duration<double>(clock::now() - start).count();
}

std::vector<std::string> names(const std::vector<input_device>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.name);
    return out;
}

class Capture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::start_jack_clock();
        test::write_standard_signals();
    }
    static void TearDownTestSuite() { test::stop_jack_clock(); }
    void TearDown() override {
        test::resume_jack_clock();
        EXPECT_TRUE(audio::wait_for_background_audio(std::chrono::seconds(10)))
            << "a stream close or open is still under way";
    }
    static int device(const char* name) {
        const int index = test::find_input_device(name);
        EXPECT_GE(index, 0) << name << " is not listed";
        return index;
    }
};

void expect_same_samples(const std::vector<float>& got, const std::vector<float>& signal) {
    ASSERT_LE(got.size(), signal.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != signal[i]) {
            FAIL() << "first difference at sample " << i << ": " << got[i] << " vs " << signal[i];
        }
    }
}

// --- The callback, the format and the conversion, directly -------------------------------------

// Interleaved blocks whose channel 0 counts up from `first`; the other channels hold -1.
std::vector<float> interleaved_block(std::size_t frames, int channels, std::size_t first) {
    std::vector<float> block(frames * static_cast<std::size_t>(channels), -1.0f);
    for (std::size_t i = 0; i < frames; ++i) {
        block[i * static_cast<std::size_t>(channels)] = static_cast<float>(first + i);
    }
    return block;
}

TEST(CaptureCallback, KeepsChannelZeroOfEveryBlockAndEndsWithTheLastFrame) {
    struct row {
        int channels;
        std::size_t block;
    };
    for (const row r : {row{1, 256}, row{2, 256}, row{3, 100}, row{1, 37}, row{2, 1}}) {
        SCOPED_TRACE(testing::Message() << r.channels << " channels, blocks of " << r.block);
        constexpr std::size_t wanted = 1000;
        std::vector<float> samples(wanted + 8, 12345.0f);  // what lies past the end stays
        recording::capture_sink sink;
        sink.samples = samples.data();
        sink.wanted = wanted;
        sink.channels = r.channels;
        int result = paContinue;
        std::size_t fed = 0;
        while (result == paContinue) {
            ASSERT_LT(fed, 2 * wanted) << "the callback never ended the stream";
            const auto block = interleaved_block(r.block, r.channels, fed);
            result = recording::capture_callback(block.data(), nullptr, r.block, nullptr, 0, &sink);
            fed += r.block;
        }
        EXPECT_EQ(result, paComplete);
        EXPECT_EQ(sink.done.load(), wanted);
        EXPECT_FALSE(sink.overflowed.load());
        EXPECT_TRUE(sink.ended.try_acquire());
        for (std::size_t i = 0; i < wanted; ++i) ASSERT_EQ(samples[i], float(i)) << "sample " << i;
        for (std::size_t i = wanted; i < samples.size(); ++i) ASSERT_EQ(samples[i], 12345.0f);
    }
}

TEST(CaptureCallback, InputLostInAnyBlockEndsTheCapture) {
    // The block that loses input: the first, one in the middle, and the one that would complete it.
    for (const std::size_t lost_block : {0u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "input lost in block " << lost_block);
        std::vector<float> samples(1000);
        recording::capture_sink sink;
        sink.samples = samples.data();
        sink.wanted = samples.size();
        int result = paContinue;
        for (std::size_t b = 0; b <= lost_block; ++b) {
            const auto block = interleaved_block(250, 1, b * 250);
            result = recording::capture_callback(block.data(), nullptr, 250, nullptr,
                                                 b == lost_block ? paInputOverflow : 0, &sink);
            if (b < lost_block) {
                ASSERT_EQ(result, paContinue);
            }
        }
        EXPECT_EQ(result, paComplete);
        EXPECT_TRUE(sink.overflowed.load());
        EXPECT_TRUE(sink.ended.try_acquire());
    }
    recording::capture_sink sink;
    std::vector<float> samples(10);
    sink.samples = samples.data();
    sink.wanted = samples.size();
    EXPECT_EQ(recording::capture_callback(nullptr, nullptr, 5, nullptr, 0, &sink), paComplete);
    EXPECT_TRUE(sink.overflowed.load()) << "a block without samples";
}

TEST(CaptureCallback, APauseBetweenBlocksLongerThanTheBufferMeansInputLost) {
    using std::chrono::milliseconds;
    recording::capture_sink sink;
    std::vector<float> samples(1024);
    sink.samples = samples.data();
    sink.wanted = samples.size();
    const std::vector<float> block(256);
    recording::capture_callback(block.data(), nullptr, 256, nullptr, 0, &sink);
    std::this_thread::sleep_for(milliseconds(60));  // the pause measured, not a wait
    recording::capture_callback(block.data(), nullptr, 256, nullptr, 0, &sink);
    EXPECT_GE(sink.longest_gap, milliseconds(60));
    EXPECT_LT(sink.longest_gap, milliseconds(1000));

    // With a 0.2 s input buffer: blocks due every 32 ms, pauses of a loaded machine, and pauses
    // no buffer bridged.
    for (const auto& [pause, lost] : {std::pair{milliseconds(32), false},
                                      {milliseconds(600), false},
                                      {milliseconds(800), true},
                                      {milliseconds(1000), true}}) {
        sink.longest_gap = pause;
        EXPECT_EQ(recording::lost_without_flag(sink, 0.2), lost) << pause.count() << " ms";
    }
}

TEST(InputFormat, SmallestChannelCountAtTheWantedRateElseTheDefaultRate) {
    struct row {
        const char* what;
        int max_channels;
        double default_rate;
        std::function<bool(int, double)> accepts;
        audio::input_format expected;
    };
    const row rows[] = {
        {"8000 Hz mono", 2, 44100, [](int c, double) { return c == 1; }, {1, 8000, false}},
        {"48000 Hz only", 1, 48000, [](int, double r) { return r == 48000; }, {1, 48000, true}},
        {"stereo only, any rate", 2, 44100, [](int c, double) { return c == 2; }, {2, 8000, false}},
        {"stereo at 48000 only",
         4,
         48000,
         [](int c, double r) { return c >= 2 && r == 48000; },
         {2, 48000, true}},
        {"nothing: the open says why",
         2,
         48000,
         [](int, double) { return false; },
         {1, 8000, false}},
        {"default rate is 8000 but refused",
         1,
         8000,
         [](int, double) { return false; },
         {1, 8000, false}},
    };
    for (const row& r : rows) {
        const audio::input_format f =
            audio::choose_input_format(r.max_channels, r.default_rate, 8000, r.accepts);
        EXPECT_EQ(f.channels, r.expected.channels) << r.what;
        EXPECT_EQ(f.sample_rate, r.expected.sample_rate) << r.what;
        EXPECT_EQ(f.resampled, r.expected.resampled) << r.what;
    }
}

TEST(Resampler, ExactLengthFromAnyRateAndThePiecesMakeNoDifference) {
    for (const double rate : {48000.0, 44100.0, 96000.0, 22050.0, 16000.0, 11025.0}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const std::vector<float> signal = test::test_signal(
            audio::input_frames_for(8000 * 2, rate, 8000), static_cast<unsigned>(rate));
        // Converted in one go, the input gives at least the length asked for without padding.
        std::vector<float> whole(8000 * 2);
        audio::resampler converter = audio::make_resampler(rate, 8000);
        std::size_t produced = audio::resample(converter, signal, whole).produced;
        produced += audio::finish_resampling(converter, std::span(whole).subspan(produced));
        EXPECT_EQ(produced, whole.size());
        // In the live stream's pieces of 256, with its low latency: the same samples.
        std::vector<float> pieces(whole.size());
        audio::resampler live = audio::make_resampler(rate, 8000, true);
        std::size_t out = 0;
        for (std::size_t i = 0; i < signal.size(); i += 256) {
            const auto piece =
                std::span(signal).subspan(i, std::min<std::size_t>(256, signal.size() - i));
            out += audio::resample(live, piece, std::span(pieces).subspan(out)).produced;
        }
        out += audio::finish_resampling(live, std::span(pieces).subspan(out));
        EXPECT_EQ(out, pieces.size());
        for (std::size_t i = 0; i < whole.size(); ++i) {
            ASSERT_NEAR(pieces[i], whole[i], 1e-6) << "sample " << i;
        }
    }
}

// --- Through PortAudio ---------------------------------------------------------------------------

TEST_F(Capture, UnpacedCaptureHoldsTheDeviceSamplesFromTheFirst) {
    test::use_audio_config("null");
    const auto devices = audio::input_devices(audio::enumerate_devices());
    ASSERT_EQ(names(devices),
              (std::vector<std::string>{"Sim Stethoscope", "Sim Microphone", "Sim Silence"}));
    for (const char* device : {"stethoscope", "microphone"}) {
        SCOPED_TRACE(device);
        const int index = audio::resolve_device(
            devices, device == std::string("stethoscope") ? "Sim Stethoscope" : "Sim Microphone");
        const auto captured = recording::capture(index, 160000, 8000);
        ASSERT_EQ(captured.audio.size(), 160000u);
        expect_same_samples(captured.audio, test::standard_signal(device));
        EXPECT_EQ(captured.device_rate, 8000);
        EXPECT_FALSE(captured.resampled);
        EXPECT_EQ(captured.channels, 1);
    }
}

TEST_F(Capture, TenSecondsAtRealPace) {
    test::use_audio_config("sim");
    const auto devices = audio::input_devices(audio::enumerate_devices());
    const int index = audio::resolve_device(devices, "Sim Stethoscope");
    const auto start = clock::now();
    const auto captured = recording::capture(index, 80000, 8000);
    EXPECT_GT(seconds_since(start), 9.5);
    ASSERT_EQ(captured.audio.size(), 80000u);
    expect_same_samples(captured.audio, test::standard_signal("stethoscope"));
}

TEST_F(Capture, UnopenableDeviceGivesPortAudiosMessage) {
    test::use_audio_config("unopenable");
    const auto devices = audio::input_devices(audio::enumerate_devices());
    ASSERT_EQ(names(devices), (std::vector<std::string>{"Sim Unplugged", "Sim Stethoscope"}));
    try {
        recording::capture(devices[0].index, 8000, 8000);
        FAIL() << "the capture should fail";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Unanticipated host error", 0), 0u) << e.what();
    }
}

TEST_F(Capture, DeviceListsAndPreselection) {
    struct row {
        const char* config;
        std::vector<std::string> listed;
        std::string preselected;
    };
    const row rows[] = {
        {"sim", {"Sim Stethoscope", "Sim Microphone", "Sim Silence"}, "Sim Stethoscope"},
        {"output-first", {"Sim Stethoscope", "Sim Microphone"}, "Sim Stethoscope"},
        {"default-last", {"Sim Stethoscope", "Sim Microphone", "default"}, "default"},
        {"output-only", {}, ""},
        {"none", {}, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.config);
        test::use_audio_config(r.config);
        const auto all = audio::enumerate_devices();
        const auto devices = audio::input_devices(all);
        EXPECT_EQ(names(devices), r.listed);
        if (devices.empty()) continue;
        const auto chosen = devices[audio::preselected(devices, audio::default_input_device())];
        EXPECT_EQ(chosen.name, r.preselected);
        // The index opened for the choice is the device that bears the name, wherever it stands.
        EXPECT_EQ(all.at(static_cast<std::size_t>(chosen.index)).name, r.preselected);
    }
}

// A capture that runs on a thread of its own, so that the test can act on the device meanwhile.
std::future<recording::capture_result> capture_async(int device, std::size_t frames) {
    return std::async(std::launch::async, [=] { return recording::capture(device, frames, 8000); });
}

std::string failure_of(std::future<recording::capture_result>& capture) {
    try {
        capture.get();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no failure)";
}

// The input stops delivering three seconds into a ten-second capture; later, it delivers again.
TEST_F(Capture, AStalledInputEndsTheCaptureSoonAndTheNextOneWorks) {
    test::use_audio_config("sim");
    const int stethoscope = device("Sim Stethoscope");
    auto stalled = capture_async(stethoscope, 80000);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    test::pause_jack_clock();
    const auto paused = clock::now();
    ASSERT_EQ(stalled.wait_for(std::chrono::seconds(4)), std::future_status::ready)
        << "no end 4 s after the stall";
    const double to_error = seconds_since(paused);
    EXPECT_LE(to_error, 3.0);
    RecordProperty("seconds_from_stall_to_error", std::to_string(to_error));
    EXPECT_EQ(failure_of(stalled), recording::input_stopped_message);

    // While the input is still stalled, a new capture ends too: its open never returns.
    const auto second_start = clock::now();
    auto unanswered = capture_async(stethoscope, 8000);
    ASSERT_EQ(unanswered.wait_for(std::chrono::seconds(8)), std::future_status::ready);
    EXPECT_LE(seconds_since(second_start), 6.0);
    EXPECT_EQ(failure_of(unanswered), recording::input_not_responding_message);

    test::resume_jack_clock();
    ASSERT_TRUE(audio::wait_for_background_audio(std::chrono::seconds(10)))
        << "the blocked close or open did not end once the input ran again";
    const auto captured = recording::capture(stethoscope, 16000, 8000);
    expect_same_samples(captured.audio, test::standard_signal("stethoscope"));
}

// Input lost while the sound server runs on: PortAudio's own thread falls behind for a second.
TEST_F(Capture, InputLostDuringTheCaptureEndsIt) {
    test::use_audio_config("sim");
    const auto threads_before = test::process_threads();
    auto capture = capture_async(device("Sim Stethoscope"), 32000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(test::hold_up_audio_thread(threads_before, 1000)) << "no PortAudio thread found";
    ASSERT_EQ(capture.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(failure_of(capture), recording::input_lost_message);
}

// The whole process stops for a second (its JACK client with it) while the server runs on: no
// block reports it, but the blocks came a second later than their samples last.
TEST_F(Capture, InputLostWhileTheProcessWasFrozenEndsIt) {
    test::use_audio_config("sim");
    const int stethoscope = device("Sim Stethoscope");
    test::freeze_this_process(1500, 1000);
    try {
        recording::capture(stethoscope, 32000, 8000);
        FAIL() << "the capture should fail";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), recording::input_lost_message);
    }
}

// A device of PortAudio's own JACK host API, at 8000 Hz (a JACK client's output port): its blocking
// read wrote two samples per frame into a mono buffer; the callback capture takes each frame once.
TEST_F(Capture, AJackDeviceRecordsItsSamples) {
    test::start_jack_metronome("SimMetro");
    test::use_audio_config("sim");  // PortAudio lists the JACK client once started after it
    const auto captured = recording::capture(device("SimMetro"), 16000, 8000);
    test::end_audio();
    test::stop_jack_metronome();
    ASSERT_EQ(captured.audio.size(), 16000u);
    EXPECT_FALSE(captured.resampled);
    const auto beeping =
        std::count_if(captured.audio.begin(), captured.audio.end(), [](float x) { return x != 0; });
    const float peak = *std::max_element(captured.audio.begin(), captured.audio.end());
    // Two seconds: four beeps of 800 samples, the rest silence.
    EXPECT_NEAR(double(beeping), 4 * 800, 100);
    EXPECT_NEAR(peak, 0.5, 0.01);
}

// --- Devices that offer one rate only
// -------------------------------------------------------------

// Amplitude of the component at `frequency` in samples [first, first + n) at 8000 Hz (n holds a
// whole number of its periods, so nothing leaks into it).
double amplitude_at(const std::vector<float>& x, std::size_t first, std::size_t n,
                    double frequency) {
    std::complex<double> sum;
    for (std::size_t i = 0; i < n; ++i) {
        sum += double(x[first + i]) *
               std::polar(1.0, -2 * std::numbers::pi * frequency * double(i) / 8000.0);
    }
    return 2 * std::abs(sum) / double(n);
}

double rms(const std::vector<float>& x, std::size_t first, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += double(x[first + i]) * x[first + i];
    return std::sqrt(sum / double(n));
}

// At the device's rate: 1 kHz for 1.5 s, 5 kHz for 1.5 s, silence, one click at 3.5 s.
constexpr double tone_amplitude = 0.5;
constexpr double click_time = 3.5;

std::vector<float> tones_and_click(double rate) {
    const auto n = static_cast<std::size_t>(rate * 5);
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double f = t < 1.5 ? 1000 : t < 3.0 ? 5000 : 0;
        s[i] = static_cast<float>(tone_amplitude * std::sin(2 * std::numbers::pi * f * t));
    }
    s[static_cast<std::size_t>(std::lround(click_time * rate))] = 1.0f;
    return s;
}

TEST_F(Capture, DevicesThatOfferOneRateOnlyAreConverted) {
    for (const int rate : {48000, 44100}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        test::start_jack_clock(rate);
        test::write_f32(test::sim_data_dir() / "interface.f32", tones_and_click(rate));
        test::use_audio_config("rate");
        const int interface = device("Sim Interface");
        ASSERT_GE(interface, 0);
        PaStreamParameters mono{interface, 1, paFloat32, 0.05, nullptr};
        ASSERT_NE(Pa_IsFormatSupported(&mono, nullptr, 8000), paFormatIsSupported)
            << "the device should refuse 8000 Hz";

        const auto captured = recording::capture(interface, 4 * 8000, 8000);
        ASSERT_EQ(captured.audio.size(), 32000u) << "exactly fs x duration";
        EXPECT_EQ(captured.device_rate, rate);
        EXPECT_TRUE(captured.resampled);
        EXPECT_EQ(captured.channels, 1);
        const auto& audio = captured.audio;

        // 1 kHz: one second well inside the tone keeps its level.
        const double level =
            20 * std::log10(amplitude_at(audio, 2000, 8000, 1000) / tone_amplitude);
        EXPECT_LT(std::abs(level), 0.1) << "1 kHz changed by " << level << " dB";
        // 5 kHz is beyond 4 kHz: nothing of it is left, and nothing folds to 3 kHz.
        const double left =
            20 * std::log10(rms(audio, 14000, 8000) / (tone_amplitude / std::sqrt(2)));
        const double folded =
            20 * std::log10(amplitude_at(audio, 14000, 8000, 3000) / tone_amplitude);
        EXPECT_LE(left, -90) << "5 kHz only " << -left << " dB down";
        EXPECT_LE(folded, -90) << "5 kHz folded to 3 kHz, " << -folded << " dB down";
        // The click stays at its time: the recording starts with the device's first sample.
        std::size_t peak = 24000;
        for (std::size_t i = 24000; i < audio.size(); ++i) {
            if (std::abs(audio[i]) > std::abs(audio[peak])) peak = i;
        }
        EXPECT_NEAR(double(peak), click_time * 8000, 1.0) << "the click moved";
        RecordProperty(std::to_string(rate) + "_1k_level_dB", std::to_string(level));
        RecordProperty(std::to_string(rate) + "_5k_left_dB", std::to_string(left));
        test::end_audio();
    }
    test::start_jack_clock(8000);
}

}  // namespace
}  // namespace auscora
