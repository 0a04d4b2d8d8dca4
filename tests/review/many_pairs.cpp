#include "review/many_pairs.hpp"

#include <cstdio>

#include "recording/naming.hpp"
#include "recording/sidecar.hpp"
#include "review/fixtures.hpp"

namespace auscora::test {

namespace fs = std::filesystem;

namespace {

std::string timestamp(int index) {
    const int day = 1 + index / 86400 % 28;
    const int second_of_day = index % 86400;
    char text[32];
    std::snprintf(text, sizeof text, "202503%02d_%02d%02d%02d", day, second_of_day / 3600,
                  second_of_day / 60 % 60, second_of_day % 60);
    return text;
}

std::string patient(int index) {
    return "Patient " + std::to_string(index);
}

std::string organ(int index) {
    return index % 2 ? "Heart" : "Lungs";
}

}  // namespace

std::string many_pairs_base(int index) {
    return patient(index) + "_" + organ(index) + "_" + timestamp(index);
}

void write_many_pairs(const fs::path& folder, int count, double seconds) {
    if (count <= 0) return;
    const std::vector<float> samples = noise(static_cast<std::size_t>(seconds * 8000), 0.2f, 1);
    const fixture_pair first = write_pair(folder, patient(0), organ(0), timestamp(0), samples, true,
                                          steady_marks(seconds));
    recording::recording_sidecar s = recording::parse_sidecar(read_text(first.sidecar));
    for (int i = 1; i < count; ++i) {
        const std::string base = many_pairs_base(i);
        const std::string t = timestamp(i);
        s.patient_name = patient(i);
        s.organ = organ(i);
        s.start_time = t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + "T" +
                       t.substr(9, 2) + ":" + t.substr(11, 2) + ":" + t.substr(13, 2) + "+01:00";
        s.raw_file = recording::raw_file_name(base);
        s.filtered_file = recording::filtered_file_name(base);
        fs::copy_file(first.raw, folder / s.raw_file);
        fs::copy_file(first.filtered, folder / s.filtered_file);
        write_text(folder / recording::sidecar_file_name(base), recording::sidecar_json(s));
    }
}

}  // namespace auscora::test
