// The sidecar's JSON: what the recorder writes, the review program reads back unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <stdexcept>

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

TEST(Sidecar, RoundTripsEveryField) {
    const recording_sidecar in = heart_sidecar();
    const recording_sidecar out = parse_sidecar(sidecar_json(in));
    EXPECT_EQ(out.patient_name, in.patient_name);
    EXPECT_EQ(out.organ, in.organ);
    EXPECT_EQ(out.start_time, in.start_time);
    EXPECT_EQ(out.duration_s, in.duration_s);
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

TEST(Sidecar, LungsHaveNoHeartFieldsAndNoRateIsNull) {
    recording_sidecar lungs = heart_sidecar();
    lungs.organ = "Lungs";
    lungs.heart.reset();
    EXPECT_EQ(sidecar_json(lungs).find("heart_rate"), std::string::npos);
    EXPECT_FALSE(parse_sidecar(sidecar_json(lungs)).heart);

    recording_sidecar poor = heart_sidecar();
    poor.heart = analysis::heart_sounds{{}, {}, std::numeric_limits<double>::quiet_NaN(), false};
    const std::string text = sidecar_json(poor);
    EXPECT_NE(text.find("\"heart_rate_bpm\": null"), std::string::npos) << text;
    EXPECT_TRUE(std::isnan(parse_sidecar(text).heart->heart_rate_bpm));
}

TEST(Sidecar, RefusesWhatIsNotASidecar) {
    for (const char* text : {"", "not json", "[]", "{\"format\": \"other\"}",
                             "{\"format\": \"auscora-recording\", \"heart\": {\"s1\": [[1]]}}",
                             "{\"format\": \"auscora-recording\", \"duration_s\": \"ten\"}"}) {
        EXPECT_THROW(parse_sidecar(text), std::runtime_error) << text;
    }
}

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
    const char* saved = std::getenv("TZ");
    const std::string saved_zone = saved ? saved : "";
    for (const auto& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(iso8601_local(c.moment), c.expected) << c.zone;
    }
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
