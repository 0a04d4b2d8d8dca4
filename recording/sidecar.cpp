#include "recording/sidecar.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "recording/findings_json.hpp"

namespace auscora::recording {

using nlohmann::json;

namespace {

json intervals_json(const std::vector<analysis::sound_interval>& intervals) {
    json list = json::array();
    for (const analysis::sound_interval& i : intervals) list.push_back({i.start_s, i.end_s});
    return list;
}

std::string quoted(const char* key) {
    return std::string("\u201c") + key + "\u201d";
}

// A field of an object, found without copying it; nullptr when it is absent or null.
const json* field(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::string text_field(const json& object, const char* key) {
    const json* value = field(object, key);
    if (!value) return {};
    if (!value->is_string()) throw std::runtime_error(quoted(key) + " is not text");
    return value->get_ref<const std::string&>();
}

bool flag_field(const json& object, const char* key) {
    const json* value = field(object, key);
    if (!value) return false;
    if (!value->is_boolean()) throw std::runtime_error(quoted(key) + " is not true or false");
    return value->get<bool>();
}

// A number of [low, high], or `absent` when it is missing or beyond them: a damaged value reads
// as no value, and nothing is converted to a type that cannot hold it.
double number_field(const json& object, const char* key, double low, double high, double absent) {
    const json* value = field(object, key);
    if (!value) return absent;
    if (!value->is_number()) throw std::runtime_error(quoted(key) + " is not a number");
    const double x = value->get<double>();
    return x >= low && x <= high ? x : absent;
}

int whole_field(const json& object, const char* key, int low, int high, int absent) {
    const double x = number_field(object, key, low, high, std::numeric_limits<double>::quiet_NaN());
    return std::isnan(x) || x != std::floor(x) ? absent : static_cast<int>(x);
}

// Times within a recording: no capture lasts this long, any value beyond is damage.
constexpr double max_time_s = 1e6;

// The [start, end] pairs of heart["s1"] or heart["s2"]; nullopt when a time is out of range.
std::optional<std::vector<analysis::sound_interval>> intervals_from(const json& heart,
                                                                    const char* key) {
    std::vector<analysis::sound_interval> intervals;
    const json* list = field(heart, key);
    if (!list) return intervals;
    if (!list->is_array()) throw std::runtime_error(quoted(key) + " is not a list");
    bool in_range = true;
    for (const json& pair : *list) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number()) {
            throw std::runtime_error("a sound interval is not a [start, end] pair");
        }
        const double start = pair[0].get<double>();
        const double end = pair[1].get<double>();
        in_range = in_range && start >= 0 && start <= end && end <= max_time_s;
        intervals.push_back({start, end});
    }
    if (!in_range) return std::nullopt;
    return intervals;
}

// The value whose name `text` is, of the `count` values from 0 that `name_of` names; nothing for
// a name this version does not know (a later one may add names).
template <typename Value, typename Names>
std::optional<Value> named_value(const std::string& text, int count, Names name_of) {
    for (int v = 0; v < count; ++v) {
        if (name_of(static_cast<Value>(v)) == text) return static_cast<Value>(v);
    }
    return std::nullopt;
}

const json* object_field(const json& object, const char* key) {
    const json* value = field(object, key);
    if (value && !value->is_object()) throw std::runtime_error(quoted(key) + " is not an object");
    return value;
}

// A heart recording's murmur; nothing when its call is not one this version knows or its
// probability is missing or beyond [0, 1]. A timing this version does not know reads as none.
std::optional<analysis::murmur_finding> murmur_from(const json& murmur) {
    using analysis::murmur_call;
    using analysis::murmur_timing;
    const auto call =
        named_value<murmur_call>(text_field(murmur, "call"), 3, analysis::murmur_call_name);
    const double p =
        number_field(murmur, "probability", 0, 1, std::numeric_limits<double>::quiet_NaN());
    const std::string timing_name = text_field(murmur, "timing");
    if (!call || std::isnan(p)) return std::nullopt;
    murmur_timing timing = murmur_timing::none;
    if (*call == murmur_call::present) {
        timing = named_value<murmur_timing>(timing_name, 4, analysis::murmur_timing_name)
                     .value_or(murmur_timing::none);
    }
    return analysis::murmur_finding{*call, p, timing};
}

// A lung recording's sounds; nothing when the call is not one this version knows or any of the
// five probabilities is missing or beyond [0, 1]. An event out of range, or of a kind this version
// does not know, is left out; a breathing rate out of range is none.
std::optional<analysis::lung_sounds> lung_from(const json& lung) {
    using analysis::lung_event_type;
    using analysis::lung_record_class;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    analysis::lung_sounds found{};
    const auto call =
        named_value<lung_record_class>(text_field(lung, "call"), 5, analysis::lung_record_name);
    bool complete = call.has_value();
    if (call) found.record = *call;
    const json* probability = object_field(lung, "probability");
    for (std::size_t c = 0; c < found.probabilities.size(); ++c) {
        const std::string name(analysis::lung_record_name(static_cast<lung_record_class>(c)));
        found.probabilities[c] =
            probability ? number_field(*probability, name.c_str(), 0, 1, nan) : nan;
        complete = complete && !std::isnan(found.probabilities[c]);
    }
    if (const json* events = field(lung, "events")) {
        if (!events->is_array()) throw std::runtime_error(quoted("events") + " is not a list");
        for (const json& e : *events) {
            if (!e.is_object()) throw std::runtime_error("a lung event is not an object");
            const double start = number_field(e, "start_s", 0, max_time_s, nan);
            const double end = number_field(e, "end_s", 0, max_time_s, nan);
            const auto type =
                named_value<lung_event_type>(text_field(e, "type"), 6, analysis::lung_event_name);
            if (type && start <= end) found.events.push_back({start, end, *type});
        }
    }
    found.breathing_rate_per_min = number_field(lung, "breathing_rate_per_min", 1e-3, 200, nan);
    if (!complete) return std::nullopt;
    return found;
}

}  // namespace

std::string sidecar_json(const recording_sidecar& s) {
    json j = {
        {"format", sidecar_format},
        {"version", sidecar_version},
        {"program_version", s.program_version},
        {"patient_name", s.patient_name},
        {"organ", s.organ},
        {"start_time", s.start_time},
        {"duration_s", s.duration_s},
        {"sample_rate_hz", s.conditioning.sample_rate_hz},
        {"lowpass_cutoff_hz", s.conditioning.lowpass_cutoff_hz},
        {"lowpass_order", s.conditioning.lowpass_order},
        {"notch_frequency_hz", s.conditioning.notch_frequency_hz},
        {"notch_q", s.conditioning.notch_q},
        {"input_device", s.input_device},
        {"device_sample_rate_hz", s.device_sample_rate_hz},
        {"resampled", s.resampled},
        {"raw_file", s.raw_file},
        {"filtered_file", s.filtered_file},
    };
    if (s.heart) {
        const double bpm = s.heart->heart_rate_bpm;
        j["heart"] = {
            {"heart_rate_bpm", std::isfinite(bpm) ? json(bpm) : json(nullptr)},
            {"reliable", s.heart->reliable},
            {"s1", intervals_json(s.heart->s1)},
            {"s2", intervals_json(s.heart->s2)},
        };
    }
    if (s.murmur) j["murmur"] = murmur_json(*s.murmur);
    if (s.lung) j["lung"] = lung_json(*s.lung);
    // Invalid UTF-8 in a name is replaced rather than thrown on: the sidecar must not cost the
    // pair.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

recording_sidecar parse_sidecar(std::string_view text) {
    auto refuse = [](const std::string& why) {
        return std::runtime_error("The sidecar cannot be read: " + why + ".");
    };
    if (text.empty()) throw refuse("it is empty");
    if (text.size() > max_sidecar_bytes) throw refuse("it is larger than a sidecar can be");
    // Refused while parsing, before a deep tree exists: nothing below may recurse that deep.
    const json::parser_callback_t shallow = [](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            depth >= max_sidecar_depth) {
            throw std::runtime_error("it nests deeper than a sidecar does");
        }
        return true;
    };
    try {
        const json j = json::parse(text, shallow);
        if (!j.is_object() || text_field(j, "format") != sidecar_format) {
            throw std::runtime_error("it is not a recording sidecar");
        }
        recording_sidecar s;
        s.program_version = text_field(j, "program_version");
        s.patient_name = text_field(j, "patient_name");
        s.organ = text_field(j, "organ");
        s.start_time = text_field(j, "start_time");
        s.duration_s = number_field(j, "duration_s", 0, max_time_s, 0);
        // A field left out (or out of range) keeps the recorder's own setting; an unknown cutoff
        // stays 0. The ranges are those any capture could have, with room.
        dsp::conditioning& c = s.conditioning;
        c.sample_rate_hz = whole_field(j, "sample_rate_hz", 1000, 384000, c.sample_rate_hz);
        c.lowpass_cutoff_hz = whole_field(j, "lowpass_cutoff_hz", 1, 192000, 0);
        c.lowpass_order = whole_field(j, "lowpass_order", 1, 32, c.lowpass_order);
        c.notch_frequency_hz =
            number_field(j, "notch_frequency_hz", 1, 192000, c.notch_frequency_hz);
        c.notch_q = number_field(j, "notch_q", 1e-3, 1e6, c.notch_q);
        s.input_device = text_field(j, "input_device");
        s.device_sample_rate_hz = whole_field(j, "device_sample_rate_hz", 1000, 1000000, 0);
        s.resampled = flag_field(j, "resampled");
        s.raw_file = text_field(j, "raw_file");
        s.filtered_file = text_field(j, "filtered_file");
        if (const json* heart = field(j, "heart"); heart && heart->is_object()) {
            const json* bpm = field(*heart, "heart_rate_bpm");
            const double rate = bpm && bpm->is_number() ? bpm->get<double>()
                                                        : std::numeric_limits<double>::quiet_NaN();
            auto s1 = intervals_from(*heart, "s1");
            auto s2 = intervals_from(*heart, "s2");
            const bool reliable = flag_field(*heart, "reliable");
            // Marks out of range are no marks: the analysis finds them again.
            if (s1 && s2) {
                s.heart = analysis::heart_sounds{
                    std::move(*s1), std::move(*s2),
                    rate > 0 && rate <= 1000 ? rate : std::numeric_limits<double>::quiet_NaN(),
                    reliable};
            }
        }
        if (const json* murmur = object_field(j, "murmur")) s.murmur = murmur_from(*murmur);
        if (const json* lung = object_field(j, "lung")) s.lung = lung_from(*lung);
        return s;
    } catch (const json::parse_error& e) {
        throw refuse("it is not valid JSON (at byte " + std::to_string(e.byte) + ")");
    } catch (const json::out_of_range&) {
        throw refuse("it holds a number beyond any range");
    } catch (const json::exception& e) {
        throw refuse(e.what());
    } catch (const std::runtime_error& e) {
        throw refuse(e.what());
    }
}

std::string iso8601_local(const std::tm& t, long utc_offset_s) {
    const char sign = utc_offset_s < 0 ? '-' : '+';
    const long offset = std::labs(utc_offset_s) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, sign, offset / 60,
                  offset % 60);
    return text;
}

std::string iso8601_local(std::time_t moment) {
    std::tm local{};
    std::tm utc{};
#ifdef _WIN32
    localtime_s(&local, &moment);
    gmtime_s(&utc, &moment);
#else
    localtime_r(&moment, &local);
    gmtime_r(&moment, &utc);
#endif
    // The offset is the difference of the two calendar readings of one moment; days counted from
    // a fixed epoch so month and year boundaries need no special case.
    auto days = [](const std::tm& t) {
        const int y = t.tm_year + 1900 - (t.tm_mon < 2 ? 1 : 0);
        const int m = t.tm_mon + 1;
        const long era = (y >= 0 ? y : y - 399) / 400;
        const long yoe = y - era * 400;
        const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.tm_mday - 1;
        const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe;
    };
    auto seconds = [&](const std::tm& t) {
        return days(t) * 86400L + t.tm_hour * 3600L + t.tm_min * 60L + t.tm_sec;
    };
    return iso8601_local(local, seconds(local) - seconds(utc));
}

}  // namespace auscora::recording
