// The lung-sound analysis: its contract (rate, length, non-finite samples), determinism,
// synthetic recordings whose answer is known (a sustained tone is a continuous sound, clicks are
// crackles, breath noise and silence are not adventitious), and a few annotated SPRSound
// recordings when the data set is on this machine (AUSCORA_LUNG_RECORDINGS; skipped otherwise).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/lung_sounds.hpp"
#include "synthetic_lung.hpp"

namespace analysis = auscora::analysis;
namespace synthetic = auscora::analysis::synthetic;
using analysis::lung_event_type;
using analysis::lung_record_class;

namespace {

bool is_cas(lung_event_type t) {
    return t == lung_event_type::wheeze || t == lung_event_type::rhonchi ||
           t == lung_event_type::stridor || t == lung_event_type::wheeze_crackle;
}

bool is_das(lung_event_type t) {
    return t == lung_event_type::fine_crackle || t == lung_event_type::coarse_crackle ||
           t == lung_event_type::wheeze_crackle;
}

bool adventitious(lung_record_class c) {
    return c == lung_record_class::cas || c == lung_record_class::das ||
           c == lung_record_class::cas_das;
}

// Seconds of [start, end) covered by events of the kind `kind` accepts.
template <typename Kind>
double covered(const analysis::lung_sounds& found, double start, double end, Kind kind) {
    double seconds = 0.0;
    for (const auto& e : found.events)
        if (kind(e.type))
            seconds += std::max(0.0, std::min(e.end_s, end) - std::max(e.start_s, start));
    return seconds;
}

std::string describe(const analysis::lung_sounds& found) {
    std::ostringstream out;
    out << analysis::lung_record_name(found.record) << " (";
    for (double p : found.probabilities) out << p << ' ';
    out << ")";
    for (const auto& e : found.events)
        out << ' ' << analysis::lung_event_name(e.type) << ' ' << e.start_s << '-' << e.end_s;
    return out.str();
}

}  // namespace

TEST(LungSoundsContract, RejectsRatesLengthsAndSamplesItCannotAnalyse) {
    const std::vector<double> ten_seconds = synthetic::breath_noise(10.0, 1);
    for (double fs : {4000.0, 7999.0, 16000.0, 44100.0, 0.0, -8000.0,
                      std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(analysis::find_lung_sounds(ten_seconds, fs), std::invalid_argument) << fs;
    }
    for (double seconds : {0.0, 0.5, 0.999, 120.01}) {
        const std::vector<double> x(static_cast<std::size_t>(seconds * 8000.0), 0.01);
        EXPECT_THROW(analysis::find_lung_sounds(x, 8000.0), std::invalid_argument) << seconds;
    }
    for (double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        std::vector<double> x = ten_seconds;
        x[x.size() / 2] = bad;
        EXPECT_THROW(analysis::find_lung_sounds(x, 8000.0), std::invalid_argument) << bad;
    }
}

TEST(LungSoundsContract, AnswersAtTheShortestAndLongestLengths) {
    for (double seconds : {1.0, 120.0}) {
        const auto found = analysis::find_lung_sounds(synthetic::breath_noise(seconds, 2), 8000.0);
        double sum = 0.0;
        for (double p : found.probabilities) {
            EXPECT_GE(p, 0.0);
            sum += p;
        }
        EXPECT_NEAR(sum, 1.0, 1e-9);
        for (const auto& e : found.events) {
            EXPECT_LT(e.start_s, e.end_s);
            EXPECT_GE(e.start_s, 0.0);
            EXPECT_LE(e.end_s, seconds);
        }
    }
}

TEST(LungSoundsContract, GivesTheSameAnswerEveryTimeAndOnEveryThread) {
    std::vector<double> x = synthetic::breath_noise(15.0, 3);
    synthetic::add_tone(x, 3.2, 4.2, 400.0, 0.01);
    synthetic::add_clicks(x, 6.1, 7.1, 60.0, 300.0, 0.06, 4);
    const auto first = analysis::find_lung_sounds(x, 8000.0);
    std::vector<std::future<analysis::lung_sounds>> others;
    for (int i = 0; i < 3; ++i)
        others.push_back(
            std::async(std::launch::async, [&x] { return analysis::find_lung_sounds(x, 8000.0); }));
    for (auto& other : others) {
        const auto again = other.get();
        EXPECT_EQ(again.record, first.record);
        EXPECT_EQ(again.probabilities, first.probabilities);
        ASSERT_EQ(again.events.size(), first.events.size());
        for (std::size_t i = 0; i < first.events.size(); ++i) {
            EXPECT_EQ(again.events[i].start_s, first.events[i].start_s);
            EXPECT_EQ(again.events[i].end_s, first.events[i].end_s);
            EXPECT_EQ(again.events[i].type, first.events[i].type);
        }
        EXPECT_EQ(std::isnan(again.breathing_rate_per_min),
                  std::isnan(first.breathing_rate_per_min));
    }
}

// Nothing adventitious: silence, a faint hiss, plain breath noise at two levels.
TEST(LungSoundsSynthetic, SilenceAndBreathNoiseAreNotAdventitious) {
    struct quiet_case {
        const char* name;
        std::vector<double> samples;
    };
    std::vector<double> hiss(80000);
    std::mt19937 random(5);
    for (double& v : hiss) v = 1e-4 * (static_cast<double>(random()) / 4294967295.0 - 0.5);
    const std::vector<quiet_case> cases = {
        {"silence", std::vector<double>(80000, 0.0)},
        {"hiss", hiss},
        {"breath noise", synthetic::breath_noise(12.0, 6)},
        {"loud breath noise", synthetic::breath_noise(12.0, 7, 0.2)},
    };
    for (const auto& c : cases) {
        const auto found = analysis::find_lung_sounds(c.samples, 8000.0);
        EXPECT_FALSE(adventitious(found.record)) << c.name << ": " << describe(found);
        EXPECT_TRUE(found.events.empty()) << c.name << ": " << describe(found);
    }
}

TEST(LungSoundsSynthetic, ASustainedToneIsAContinuousSoundWhereItIs) {
    std::vector<double> x = synthetic::breath_noise(12.0, 8);
    synthetic::add_tone(x, 3.1, 4.1, 400.0, 0.01);
    const auto found = analysis::find_lung_sounds(x, 8000.0);
    EXPECT_TRUE(found.record == lung_record_class::cas ||
                found.record == lung_record_class::cas_das)
        << describe(found);
    EXPECT_GE(covered(found, 3.1, 4.1, is_cas), 0.5) << describe(found);
    EXPECT_LE(covered(found, 0.0, 3.0, is_cas) + covered(found, 4.3, 12.0, is_cas), 0.3)
        << describe(found);
}

TEST(LungSoundsSynthetic, ClicksInABreathAreCrackles) {
    std::vector<double> x = synthetic::breath_noise(12.0, 9);
    for (double breath : {0.0, 3.0, 6.0, 9.0})
        synthetic::add_clicks(x, breath + 0.2, breath + 1.0, 60.0, 300.0, 0.06, 10);
    const auto found = analysis::find_lung_sounds(x, 8000.0);
    EXPECT_TRUE(found.record == lung_record_class::das ||
                found.record == lung_record_class::cas_das)
        << describe(found);
    EXPECT_GT(covered(found, 0.0, 12.0, is_das), 0.5) << describe(found);
}

TEST(LungSoundsSynthetic, BreathingRateOfRegularBreathsWhenFound) {
    const auto found = analysis::find_lung_sounds(synthetic::breath_noise(30.0, 11), 8000.0);
    ASSERT_FALSE(std::isnan(found.breathing_rate_per_min));
    EXPECT_NEAR(found.breathing_rate_per_min, 60.0 / synthetic::breath_period_s, 2.0);
}

// A few annotated recordings: the call, and every annotated adventitious event covered by a found
// event of its kind.
namespace {

struct recording {
    std::vector<double> samples;
    struct event {
        double start_s, end_s;
        std::string type;
    };
    std::vector<event> events;
};

recording read_recording(const std::filesystem::path& stem) {
    recording r;
    SF_INFO info{};
    SNDFILE* file = sf_open((stem.string() + ".flac").c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error("cannot open " + stem.string());
    r.samples.resize(static_cast<std::size_t>(info.frames));
    sf_readf_double(file, r.samples.data(), info.frames);
    sf_close(file);
    std::ifstream json(stem.string() + ".json");
    const std::string text((std::istreambuf_iterator<char>(json)), {});
    const std::regex event(
        R"re(\{"start": "?([0-9.]+)"?, "end": "?([0-9.]+)"?, "type": "([A-Za-z+ ]+)"\})re");
    for (std::sregex_iterator it(text.begin(), text.end(), event), end; it != end; ++it)
        r.events.push_back({std::stod((*it)[1]) / 1000.0, std::stod((*it)[2]) / 1000.0, (*it)[3]});
    return r;
}

}  // namespace

TEST(LungSoundsRecordings, CallsAndFindsTheEventsOfAnnotatedRecordings) {
    const std::filesystem::path folder = AUSCORA_LUNG_RECORDINGS;
    if (!std::filesystem::exists(folder)) GTEST_SKIP() << folder << " is not on this machine";
    struct annotated_case {
        const char* stem;
        lung_record_class expected;
    };
    // Recordings the models were trained on (the analysis is judged on other children by the
    // cross-validation of training/lungs/train.py): this guards that the program still gives
    // what training left it with.
    const std::vector<annotated_case> cases = {
        {"40794666_4.4_1_p2_46", lung_record_class::normal},
        {"41056352_4.3_0_p4_3216", lung_record_class::cas},
        {"40801342_4.0_1_p3_899", lung_record_class::das},
        {"40995749_10.5_1_p2_1343", lung_record_class::cas_das},
        {"40069321_15.3_0_p1_981", lung_record_class::poor_quality},
    };
    for (const auto& c : cases) {
        const recording r = read_recording(folder / c.stem);
        const auto found = analysis::find_lung_sounds(r.samples, 8000.0);
        EXPECT_EQ(found.record, c.expected) << c.stem << ": " << describe(found);
        int marked = 0;  // adventitious events annotated (the reading of the file is checked too)
        for (const auto& e : r.events) {
            if (e.type == "Normal") continue;
            ++marked;
            const bool tone = e.type == "Wheeze" || e.type == "Rhonchi";
            const double seconds = tone ? covered(found, e.start_s, e.end_s, is_cas)
                                        : covered(found, e.start_s, e.end_s, is_das);
            EXPECT_GT(seconds, 0.0) << c.stem << ": " << e.type << ' ' << e.start_s << '-'
                                    << e.end_s << " not found; " << describe(found);
        }
        EXPECT_EQ(marked > 0, adventitious(c.expected)) << c.stem;
    }
}
