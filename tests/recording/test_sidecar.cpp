// The sidecar's JSON: what the recorder writes, the review program reads back unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <stdexcept>

#include "recording/findings_json.hpp"
#include "recording/sidecar.hpp"

namespace auscora::recording {
namespace {

recording_sidecar heart_sidecar() {
    recording_sidecar s;
    s.patient_name = "Zoë \"Z\" O'Neil";
    s.organ = "Heart";
    s.start_time = "2025-03-14T09:29:55+01:00";
    s.duration_s = 20;
    s.conditioning.lowpass_cutoff_hz = 500;
    s.input_device = "USB Stethoscope: Audio (hw:2,0)";
    s.device_sample_rate_hz = 48000;
    s.resampled = true;
    s.raw_file = "Zoë_Heart_20250314_093005_raw.wav";
    s.filtered_file = "Zoë_Heart_20250314_093005_filtered.wav";
    s.program_version = "0.1.0";
    s.heart = analysis::heart_sounds{{{0.10, 0.22}, {0.93, 1.05}}, {{0.41, 0.50}}, 72.5, true};
    return s;
}

recording_sidecar lungs_sidecar() {
    recording_sidecar s = heart_sidecar();
    s.organ = "Lungs";
    s.heart.reset();
    using analysis::lung_event_type;
    s.lung = analysis::lung_sounds{
        analysis::lung_record_class::das,
        {0.1, 0.05, 0.78, 0.04, 0.03},
        {{1.25, 1.5, lung_event_type::fine_crackle}, {3.0, 3.125, lung_event_type::coarse_crackle}},
        18.5};
    return s;
}

// `s`'s sidecar with `change` made to its JSON.
std::string changed(const recording_sidecar& s,
                    const std::function<void(nlohmann::json&)>& change) {
    // Parsing the recorder's own text and dumping it again with an indent of 2 lets each case
    // damage a real JSON tree instead of splicing strings, and keeps the `"key": value` spacing
    // that the text searches in these tests rely on.
    nlohmann::json j = nlohmann::json::parse(sidecar_json(s));
    change(j);
    return j.dump(2);
}

// Each field goes through `sidecar_json` and back through `parse_sidecar`. The doubles are
// compared with exact equality, so the writer must print enough digits to reproduce each value bit
// for bit.
TEST(Sidecar, RoundTripsEveryField) {
    const recording_sidecar in = heart_sidecar();
    const recording_sidecar out = parse_sidecar(sidecar_json(in));
    EXPECT_EQ(out.patient_name, in.patient_name);
    EXPECT_EQ(out.organ, in.organ);
    EXPECT_EQ(out.start_time, in.start_time);
    EXPECT_EQ(out.duration_s, in.duration_s);
    // `heart_sidecar` never sets these conditioning fields (8000, 6, 50, 30), so they come from
    // the struct's own defaults and must still survive the trip.
    EXPECT_EQ(out.conditioning.sample_rate_hz, 8000);
    EXPECT_EQ(out.conditioning.lowpass_cutoff_hz, 500);
    EXPECT_EQ(out.conditioning.lowpass_order, 6);
    EXPECT_EQ(out.conditioning.notch_frequency_hz, 50);
    EXPECT_EQ(out.conditioning.notch_q, 30);
    EXPECT_EQ(out.input_device, in.input_device);
    EXPECT_EQ(out.device_sample_rate_hz, 48000);
    EXPECT_TRUE(out.resampled);
    EXPECT_EQ(out.raw_file, in.raw_file);
    EXPECT_EQ(out.filtered_file, in.filtered_file);
    EXPECT_EQ(out.program_version, "0.1.0");
    ASSERT_TRUE(out.heart);
    EXPECT_EQ(out.heart->heart_rate_bpm, 72.5);
    EXPECT_TRUE(out.heart->reliable);
    ASSERT_EQ(out.heart->s1.size(), 2u);
    EXPECT_EQ(out.heart->s1[1].start_s, 0.93);
    EXPECT_EQ(out.heart->s1[1].end_s, 1.05);
    ASSERT_EQ(out.heart->s2.size(), 1u);
    EXPECT_EQ(out.heart->s2[0].end_s, 0.50);
}

// Two ways a heart section can be incomplete: a lung recording has none at all, and a poor heart
// recording has one with no rate.
TEST(Sidecar, LungsHaveNoHeartFieldsAndNoRateIsNull) {
    recording_sidecar lungs = heart_sidecar();
    lungs.organ = "Lungs";
    lungs.heart.reset();
    // An absent heart section leaves out its keys entirely rather than writing them as null, so
    // not even "heart_rate" appears in the text.
    EXPECT_EQ(sidecar_json(lungs).find("heart_rate"), std::string::npos);
    EXPECT_FALSE(parse_sidecar(sidecar_json(lungs)).heart);

    recording_sidecar poor = heart_sidecar();
    // JSON has no NaN, so a missing rate must be written as `null`; reading it back must give NaN
    // again rather than 0.
    poor.heart = analysis::heart_sounds{{}, {}, std::numeric_limits<double>::quiet_NaN(), false};
    const std::string text = sidecar_json(poor);
    EXPECT_NE(text.find("\"heart_rate_bpm\": null"), std::string::npos) << text;
    EXPECT_TRUE(std::isnan(parse_sidecar(text).heart->heart_rate_bpm));
}

TEST(Sidecar, RefusesWhatIsNotASidecar) {
    // Each text fails in a different way: empty, not JSON, an array at the top, a foreign format
    // tag, an interval with one element, and a duration given as text.
    for (const char* text : {"", "not json", "[]", "{\"format\": \"other\"}",
                             "{\"format\": \"auscora-recording\", \"heart\": {\"s1\": [[1]]}}",
                             "{\"format\": \"auscora-recording\", \"duration_s\": \"ten\"}"}) {
        EXPECT_THROW(parse_sidecar(text), std::runtime_error) << text;
    }
}

// A sidecar with `key` set to `raw` (any JSON text) in place of what the recorder wrote.
std::string with_field(const std::string& key, const std::string& raw) {
    // Edits by text search in the recorder's output, which writes each member as `"key": value`.
    std::string text = sidecar_json(heart_sidecar());
    // Only the first occurrence of the key is found, so a key that appears in more than one
    // section is changed where it first appears.
    const std::size_t at = text.find("\"" + key + "\": ");
    // A key the recorder did not write is put in as the first member, by replacing the opening
    // brace with `{"key": raw,`.
    if (at == std::string::npos) return "{\"" + key + "\": " + raw + "," + text.substr(1);
    // The value begins after the two quotes, the colon and the space. For "notch_q" (7 characters)
    // found at p, it begins at p + 11.
    const std::size_t value = at + key.size() + 4;
    // "heart" spans several lines, so its end is taken as just past the brace before the
    // document's closing brace. A scalar value ends at the next comma or line break.
    const std::size_t end = key == "heart" ? text.rfind('}', text.rfind('}') - 1) + 1
                                           : text.find_first_of(",\n", value);
    return text.substr(0, value) + raw + text.substr(end);
}

// Wraps `inner` in `depth` copies of `open` and `close`. For example, `nested(2, "[", "", "]")`
// gives `[[]]`, and `nested(1, "{\"a\":", "1", "}")` gives `{"a":1}`.
std::string nested(std::size_t depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

// Returns the parser's message, or an empty string when the text is accepted. An empty string then
// fails both checks in the test below.
std::string refusal(const std::string& text) {
    try {
        parse_sidecar(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Texts made to break the parser: each is refused with a message that says why, before a tree
// of it is built (no stack overflow, no memory beyond the text's size).
TEST(Sidecar, RefusesDeepLargeAndMistypedTextsSayingWhy) {
    // Each text is paired with the words its refusal must contain. The "notes" arrays sit inside
    // the top object, so an array of depth `max_sidecar_depth` nests one level too deep, while
    // `max_sidecar_depth - 1` lands exactly on the limit. A string of `max_sidecar_bytes`
    // characters, plus the rest of the sidecar, is over the size limit.
    const struct {
        std::string text;
        const char* says;
    } cases[] = {
        {nested(100000, "[", "", "]"), "it nests deeper than a sidecar does"},
        {nested(40000, "{\"a\":", "1", "}"), "it nests deeper than a sidecar does"},
        {with_field("heart", "{\"s1\": " + nested(20000, "[", "", "]") + "}"),
         "it nests deeper than a sidecar does"},
        {with_field("notes", nested(max_sidecar_depth, "[", "", "]")),
         "it nests deeper than a sidecar does"},
        {with_field("notes", "\"" + std::string(max_sidecar_bytes, 'x') + "\""),
         "it is larger than a sidecar can be"},
        {"", "it is empty"},
        {sidecar_json(heart_sidecar()).substr(0, 200), "it is not valid JSON (at byte"},
        {with_field("notch_q", "1e999"), "it holds a number beyond any range"},
        {with_field("patient_name", "5"), "\u201cpatient_name\u201d is not text"},
        {with_field("lowpass_cutoff_hz", "\"500\""),
         "\u201clowpass_cutoff_hz\u201d is not a number"},
        {with_field("resampled", "1"), "\u201cresampled\u201d is not true or false"},
        {with_field("heart", "{\"s1\": \"x\"}"), "\u201cs1\u201d is not a list"},
        {with_field("heart", "{\"s2\": [[1, \"2\"]]}"),
         "a sound interval is not a [start, end] pair"},
    };
    for (const auto& c : cases) {
        const std::string message = refusal(c.text);
        // `rfind` with a start position of 0 can only match at the front, so this checks that the
        // message starts with the fixed prefix.
        EXPECT_EQ(message.rfind("The sidecar cannot be read: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message << "\n"
                                                           << c.text.substr(0, 80);
    }
    // Nesting up to the limit is fine: later versions may add fields with some depth.
    EXPECT_NO_THROW(
        parse_sidecar(with_field("notes", nested(max_sidecar_depth - 1, "[", "", "]"))));
}

// Numbers no field can hold (or no capture could have) read as if the field were absent: the
// conversions to int never see them.
TEST(Sidecar, NumbersOutOfRangeReadAsAbsent) {
    // A baseline read of an otherwise unchanged sidecar, whose patient name every damaged case
    // must still match.
    const recording_sidecar plain = parse_sidecar(with_field("version", "1"));
    const struct {
        const char* key;
        const char* raw;
    } cases[] = {
        {"lowpass_cutoff_hz", "1e300"},
        {"lowpass_cutoff_hz", "-2147483649"},
        {"lowpass_cutoff_hz", "18446744073709551615"},
        {"lowpass_cutoff_hz", "500.5"},
        {"sample_rate_hz", "1e308"},
        {"sample_rate_hz", "0"},
        {"device_sample_rate_hz", "-1e308"},
        {"lowpass_order", "1e19"},
        {"notch_frequency_hz", "-50"},
        {"notch_q", "1.7976931348623157e308"},
        {"duration_s", "-1"},
        {"duration_s", "1e308"},
    };
    // Each case puts one out-of-range value in one field. Examples: -2147483649 is one below int's
    // minimum, 18446744073709551615 is the largest 64-bit unsigned value, 500.5 is not whole, and
    // a rate of 0 or a negative duration no capture has. That field reads as if absent, and every
    // other field keeps what `heart_sidecar` wrote.
    for (const auto& c : cases) {
        const recording_sidecar s = parse_sidecar(with_field(c.key, c.raw));
        const std::string key = c.key;
        // An absent cutoff, device rate or duration reads as 0. The other conditioning fields show
        // 8000, 6, 50 and 30 either way, because their defaults equal what the recorder wrote.
        EXPECT_EQ(s.conditioning.lowpass_cutoff_hz, key == "lowpass_cutoff_hz" ? 0 : 500) << c.raw;
        EXPECT_EQ(s.conditioning.sample_rate_hz, 8000) << c.raw;
        EXPECT_EQ(s.device_sample_rate_hz, key == "device_sample_rate_hz" ? 0 : 48000) << c.raw;
        EXPECT_EQ(s.conditioning.lowpass_order, 6) << c.raw;
        EXPECT_EQ(s.conditioning.notch_frequency_hz, 50) << c.raw;
        EXPECT_EQ(s.conditioning.notch_q, 30) << c.raw;
        EXPECT_EQ(s.duration_s, key == "duration_s" ? 0 : 20) << c.raw;
        EXPECT_EQ(s.patient_name, plain.patient_name) << c.raw;
    }
    // Marks out of range are no marks (the analysis finds them again); a rate out of range is no
    // rate.
    for (const char* heart :
         {"{\"s1\": [[-1, 0.1]]}", "{\"s1\": [[0.5, 0.4]]}", "{\"s2\": [[0, 1e300]]}"}) {
        // A negative start, an end before its start, or an end of 1e300 drops the whole heart
        // section, not just the one mark.
        EXPECT_FALSE(parse_sidecar(with_field("heart", heart)).heart) << heart;
    }
    // Only the rate is out of range here, so the heart section stays and its rate reads as NaN.
    const recording_sidecar fast =
        parse_sidecar(with_field("heart", "{\"heart_rate_bpm\": 1e308}"));
    ASSERT_TRUE(fast.heart);
    EXPECT_TRUE(std::isnan(fast.heart->heart_rate_bpm));
}

// The largest sidecar the recorder writes (60 s at 200 beats a minute) is far within the limit.
TEST(Sidecar, TheLargestTheRecorderWritesIsWellWithinTheLimit) {
    recording_sidecar s = heart_sidecar();
    s.duration_s = 60;
    // The marks from `heart_sidecar` are cleared, so that exactly 200 of each remain after the
    // loop.
    s.heart->s1.clear();
    s.heart->s2.clear();
    // Beats 0.3 s apart reach 59.7 s by the 200th, inside the 60 s duration. The long fractions
    // make every number print at full length, which is the worst case for size.
    for (int beat = 0; beat < 200; ++beat) {
        const double t = beat * 0.3 + 0.012345678901234;
        s.heart->s1.push_back({t, t + 0.123456789012345});
        s.heart->s2.push_back({t + 0.15, t + 0.25});
    }
    const std::string text = sidecar_json(s);
    // A quarter of the limit leaves a wide margin, so longer names or future fields do not push
    // real sidecars over it.
    EXPECT_LT(text.size(), max_sidecar_bytes / 4);
    EXPECT_EQ(parse_sidecar(text).heart->s1.size(), 200u);

    // A lung recording's events are at least 0.1 s long, 0.15 s apart.
    recording_sidecar lungs = lungs_sidecar();
    lungs.duration_s = 60;
    lungs.lung->events.clear();
    // Events start 0.25 s apart from 0.0123 s while `t + 0.1` stays under 60, giving `t` = 0.0123
    // + 0.25k for k = 0…239, that is 240 events.
    for (double t = 0.012345678901234; t + 0.1 < 60; t += 0.25) {
        lungs.lung->events.push_back(
            {t, t + 0.100000000000001, analysis::lung_event_type::wheeze_crackle});
    }
    const std::string lung_text = sidecar_json(lungs);
    EXPECT_LT(lung_text.size(), max_sidecar_bytes / 4);
    EXPECT_EQ(parse_sidecar(lung_text).lung->events.size(), lungs.lung->events.size());
}

TEST(Sidecar, RoundTripsTheMurmurAndTheLungSounds) {
    using analysis::murmur_call;
    using analysis::murmur_timing;
    recording_sidecar heart = heart_sidecar();
    // Together these four findings cover every call and every timing named here, including "both"
    // and "none".
    for (const analysis::murmur_finding m :
         {analysis::murmur_finding{murmur_call::present, 0.83, murmur_timing::systolic},
          {murmur_call::present, 0.9, murmur_timing::both},
          {murmur_call::absent, 0.12, murmur_timing::none},
          {murmur_call::unknown, 0.5, murmur_timing::none}}) {
        heart.murmur = m;
        const std::string text = sidecar_json(heart);
        const recording_sidecar out = parse_sidecar(text);
        ASSERT_TRUE(out.murmur) << text;
        EXPECT_EQ(out.murmur->call, m.call);
        EXPECT_EQ(out.murmur->probability, m.probability);
        EXPECT_EQ(out.murmur->timing, m.timing);
        EXPECT_FALSE(out.lung);
        // The murmur in the sidecar must be exactly what `murmur_json` makes, so that both writers
        // produce the same object.
        EXPECT_EQ(nlohmann::json::parse(text)["murmur"], murmur_json(m));
    }
    // After the loop the last finding is in place; its timing of none is written as `null`.
    EXPECT_NE(sidecar_json(heart).find("\"timing\": null"), std::string::npos);
    EXPECT_NE(sidecar_json(heart).find("\"version\": 3"), std::string::npos);

    const recording_sidecar lungs = lungs_sidecar();
    const std::string text = sidecar_json(lungs);
    const recording_sidecar out = parse_sidecar(text);
    EXPECT_FALSE(out.heart);
    EXPECT_FALSE(out.murmur);
    ASSERT_TRUE(out.lung) << text;
    EXPECT_EQ(out.lung->record, analysis::lung_record_class::das);
    EXPECT_EQ(out.lung->probabilities, lungs.lung->probabilities);
    ASSERT_EQ(out.lung->events.size(), 2u);
    EXPECT_EQ(out.lung->events[1].start_s, 3.0);
    EXPECT_EQ(out.lung->events[1].end_s, 3.125);
    EXPECT_EQ(out.lung->events[1].type, analysis::lung_event_type::coarse_crackle);
    EXPECT_EQ(out.lung->breathing_rate_per_min, 18.5);
    // As with the murmur, the lung member must equal `lung_json`'s output for the same findings.
    EXPECT_EQ(nlohmann::json::parse(text)["lung"], lung_json(*lungs.lung));
    EXPECT_NE(text.find("\"das\": 0.78"), std::string::npos) << text;
    EXPECT_NE(text.find("\"type\": \"fine_crackle\""), std::string::npos) << text;

    // No breathing rate is null, and reads back as none.
    recording_sidecar no_rate = lungs_sidecar();
    // A NaN breathing rate must be written as `null`. Clearing the events also checks that an
    // empty event list reads back as empty.
    no_rate.lung->breathing_rate_per_min = std::numeric_limits<double>::quiet_NaN();
    no_rate.lung->events.clear();
    const std::string none = sidecar_json(no_rate);
    EXPECT_NE(none.find("\"breathing_rate_per_min\": null"), std::string::npos) << none;
    EXPECT_TRUE(std::isnan(parse_sidecar(none).lung->breathing_rate_per_min));
    EXPECT_TRUE(parse_sidecar(none).lung->events.empty());
}

// The review program reads sidecars from anywhere: a mistyped finding is refused like any other
// field; a value out of range, or a name this version does not know, is no value.
TEST(Sidecar, ReadsDamagedFindingsAsAbsentAndRefusesWrongTypes) {
    // A heart sidecar with a murmur, so the cases below have a murmur object to damage.
    recording_sidecar heart = heart_sidecar();
    heart.murmur = analysis::murmur_finding{analysis::murmur_call::present, 0.83,
                                            analysis::murmur_timing::systolic};
    using nlohmann::json;
    const struct {
        recording_sidecar sidecar;
        std::function<void(json&)> change;
        const char* says;  // the refusal, or nullptr when it reads
    } refused[] = {
        {heart, [](json& j) { j["murmur"] = "present"; }, "\u201cmurmur\u201d is not an object"},
        {heart, [](json& j) { j["murmur"]["call"] = 1; }, "\u201ccall\u201d is not text"},
        {heart, [](json& j) { j["murmur"]["probability"] = "0.8"; },
         "\u201cprobability\u201d is not a number"},
        {heart, [](json& j) { j["murmur"]["timing"] = true; }, "\u201ctiming\u201d is not text"},
        {lungs_sidecar(), [](json& j) { j["lung"] = json::array(); },
         "\u201clung\u201d is not an object"},
        {lungs_sidecar(), [](json& j) { j["lung"]["probability"] = 0.7; },
         "\u201cprobability\u201d is not an object"},
        {lungs_sidecar(), [](json& j) { j["lung"]["probability"]["das"] = "high"; },
         "\u201cdas\u201d is not a number"},
        {lungs_sidecar(), [](json& j) { j["lung"]["events"] = json::object(); },
         "\u201cevents\u201d is not a list"},
        {lungs_sidecar(),
         [](json& j) {
             j["lung"]["events"][0] = json::array({1, 2});
         },
         "a lung event is not an object"},
        {lungs_sidecar(), [](json& j) { j["lung"]["events"][0]["type"] = 3; },
         "\u201ctype\u201d is not text"},
        {lungs_sidecar(), [](json& j) { j["lung"]["breathing_rate_per_min"] = "18"; },
         "\u201cbreathing_rate_per_min\u201d is not a number"},
    };
    // A value of the wrong JSON type is refused outright, and the message names the field.
    for (const auto& c : refused) {
        const std::string message = refusal(changed(c.sidecar, c.change));
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }

    // Read as no murmur, or no lung sounds at all.
    const std::function<void(json&)> no_murmur[] = {
        [](json& j) { j["murmur"]["call"] = "maybe"; },
        [](json& j) { j["murmur"]["probability"] = 1.5; },
        [](json& j) { j["murmur"]["probability"] = nullptr; },
        [](json& j) { j["murmur"].erase("call"); },
    };
    // These values have the right type but no usable content: an unknown call, a probability above
    // 1, a null probability, or a missing call. Only the murmur is dropped; the heart marks
    // remain.
    for (const auto& change : no_murmur) {
        const recording_sidecar s = parse_sidecar(changed(heart, change));
        EXPECT_FALSE(s.murmur);
        EXPECT_TRUE(s.heart);
    }
    const std::function<void(json&)> no_lung[] = {
        [](json& j) { j["lung"]["call"] = "asthma"; },
        [](json& j) { j["lung"]["probability"]["cas"] = -0.1; },
        [](json& j) { j["lung"]["probability"].erase("poor_quality"); },
        [](json& j) { j["lung"].erase("probability"); },
    };
    // An unknown lung call, a negative probability, or a missing probability key or object drops
    // the lung section. The organ is still read.
    for (const auto& change : no_lung) {
        const recording_sidecar s = parse_sidecar(changed(lungs_sidecar(), change));
        EXPECT_FALSE(s.lung);
        EXPECT_EQ(s.organ, "Lungs");
    }

    // Parts of them that read as none: an unknown timing, events out of range or of an unknown
    // kind (the others kept), a breathing rate no one breathes at.
    const recording_sidecar timing =
        parse_sidecar(changed(heart, [](json& j) { j["murmur"]["timing"] = "holosystolic"; }));
    // An unknown timing keeps the murmur and reads only the timing as none.
    ASSERT_TRUE(timing.murmur);
    EXPECT_EQ(timing.murmur->call, analysis::murmur_call::present);
    EXPECT_EQ(timing.murmur->timing, analysis::murmur_timing::none);
    // `events` is how many of `lungs_sidecar`'s two events must remain after the change.
    const struct {
        std::function<void(json&)> change;
        std::size_t events;
    } partly[] = {
        {[](json& j) { j["lung"]["events"][0]["type"] = "squawk"; }, 1},
        {[](json& j) { j["lung"]["events"][0]["start_s"] = -1; }, 1},
        {[](json& j) { j["lung"]["events"][0]["end_s"] = 1.0; }, 1},
        {[](json& j) { j["lung"]["events"][1]["end_s"] = 1e300; }, 1},
        {[](json& j) { j["lung"]["events"][1].erase("type"); }, 1},
        {[](json& j) { j["lung"]["breathing_rate_per_min"] = 1e9; }, 2},
        {[](json& j) { j["lung"]["breathing_rate_per_min"] = -3; }, 2},
    };
    // Setting event 0's end to 1.0 places it before its start of 1.25, so that event goes and the
    // other stays. A rate of 1e9 or -3 reads as NaN and leaves both events.
    for (const auto& c : partly) {
        const recording_sidecar s = parse_sidecar(changed(lungs_sidecar(), c.change));
        ASSERT_TRUE(s.lung);
        EXPECT_EQ(s.lung->events.size(), c.events);
        EXPECT_EQ(s.lung->record, analysis::lung_record_class::das);
        if (c.events == 2) {
            EXPECT_TRUE(std::isnan(s.lung->breathing_rate_per_min));
        }
    }
}

// `std::tm` counts years from 1900 and months from 0, so 125 and 2 mean March 2025. The second
// argument is the offset in seconds: -(3·3600 + 1800) = -12600 gives -03:30.
TEST(Sidecar, LocalTimeWithOffset) {
    std::tm t{};
    t.tm_year = 125;
    t.tm_mon = 2;
    t.tm_mday = 14;
    t.tm_hour = 9;
    t.tm_min = 29;
    t.tm_sec = 55;
    EXPECT_EQ(iso8601_local(t, 3600), "2025-03-14T09:29:55+01:00");
    EXPECT_EQ(iso8601_local(t, -(3 * 3600 + 1800)), "2025-03-14T09:29:55-03:30");
    EXPECT_EQ(iso8601_local(t, 0), "2025-03-14T09:29:55+00:00");
}

#ifndef _WIN32  // POSIX TZ strings
// POSIX TZ strings give the offset with its sign reversed, so "CET-1" is UTC+1 and "EST5" is
// UTC-5. 1735707600 is 05:00 UTC on the first of January 2025, and 1735669800 is 18:30 UTC the
// evening before; both are local midnight of the new year in their zones.
TEST(Sidecar, OffsetOfTheComputersZone) {
    // 2025-03-14T08:29:55Z in a zone with a known offset, and across a year boundary.
    const struct {
        const char* zone;
        std::time_t moment;
        const char* expected;
    } cases[] = {
        {"UTC0", 1741940995, "2025-03-14T08:29:55+00:00"},
        {"CET-1", 1741940995, "2025-03-14T09:29:55+01:00"},
        {"EST5", 1735707600, "2025-01-01T00:00:00-05:00"},
        {"IST-5:30", 1735669800, "2025-01-01T00:00:00+05:30"},
    };
    // The old value is copied before `setenv` runs, because `getenv`'s pointer may not stay valid
    // once the environment changes.
    const char* saved = std::getenv("TZ");
    const std::string saved_zone = saved ? saved : "";
    for (const auto& c : cases) {
        setenv("TZ", c.zone, 1);
        // `tzset` makes the C library read TZ again; without it, local-time conversions could keep
        // the previous zone.
        tzset();
        EXPECT_EQ(iso8601_local(c.moment), c.expected) << c.zone;
    }
    // TZ is put back as it was, or removed if it was unset, so later tests run in the computer's
    // own zone.
    if (saved) {
        setenv("TZ", saved_zone.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}
#endif

}  // namespace
}  // namespace auscora::recording
