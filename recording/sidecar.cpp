#include "recording/sidecar.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>

namespace auscora::recording {

using nlohmann::json;

namespace {

json intervals_json(const std::vector<analysis::sound_interval>& intervals) {
    json list = json::array();
    for (const analysis::sound_interval& i : intervals) list.push_back({i.start_s, i.end_s});
    return list;
}

std::vector<analysis::sound_interval> intervals_from(const json& list) {
    std::vector<analysis::sound_interval> intervals;
    for (const json& pair : list) {
        if (!pair.is_array() || pair.size() != 2) {
            throw std::runtime_error("a sound interval is not a [start, end] pair");
        }
        intervals.push_back({pair[0].get<double>(), pair[1].get<double>()});
    }
    return intervals;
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
    // Invalid UTF-8 in a name is replaced rather than thrown on: the sidecar must not cost the
    // pair.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

recording_sidecar parse_sidecar(std::string_view text) {
    try {
        const json j = json::parse(text);
        if (!j.is_object() || j.value("format", std::string()) != sidecar_format) {
            throw std::runtime_error("it is not a recording sidecar");
        }
        recording_sidecar s;
        s.program_version = j.value("program_version", std::string());
        s.patient_name = j.value("patient_name", std::string());
        s.organ = j.value("organ", std::string());
        s.start_time = j.value("start_time", std::string());
        s.duration_s = j.value("duration_s", 0.0);
        // A field left out keeps the recorder's own setting; an unknown cutoff stays 0.
        dsp::conditioning& c = s.conditioning;
        c.sample_rate_hz = j.value("sample_rate_hz", c.sample_rate_hz);
        c.lowpass_cutoff_hz = j.value("lowpass_cutoff_hz", 0);
        c.lowpass_order = j.value("lowpass_order", c.lowpass_order);
        c.notch_frequency_hz = j.value("notch_frequency_hz", c.notch_frequency_hz);
        c.notch_q = j.value("notch_q", c.notch_q);
        s.input_device = j.value("input_device", std::string());
        s.device_sample_rate_hz = j.value("device_sample_rate_hz", 0);
        s.resampled = j.value("resampled", false);
        s.raw_file = j.value("raw_file", std::string());
        s.filtered_file = j.value("filtered_file", std::string());
        if (j.contains("heart") && j["heart"].is_object()) {
            const json& heart = j["heart"];
            const json& bpm = heart.value("heart_rate_bpm", json(nullptr));
            s.heart = analysis::heart_sounds{
                intervals_from(heart.value("s1", json::array())),
                intervals_from(heart.value("s2", json::array())),
                bpm.is_number() ? bpm.get<double>() : std::numeric_limits<double>::quiet_NaN(),
                heart.value("reliable", false)};
        }
        return s;
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("The sidecar cannot be read: ") + e.what());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("The sidecar cannot be read: ") + e.what());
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
