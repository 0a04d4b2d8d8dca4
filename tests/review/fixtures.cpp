#include "review/fixtures.hpp"

#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <stdexcept>

#include "recording/pair_saver.hpp"
#include "recording/sidecar.hpp"

namespace auscora::test {

namespace fs = std::filesystem;

std::vector<float> tone(double hz, double amplitude, double seconds, double rate) {
    std::vector<float> s(static_cast<std::size_t>(std::lround(seconds * rate)));
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
    }
    return s;
}

std::vector<float> noise(std::size_t n, float amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::vector<float> s(n);
    for (float& x : s) x = value(random);
    if (!s.empty() && s[0] == 0) s[0] = amplitude / 2;
    return s;
}

fixture_pair write_pair(const fs::path& folder, const std::string& name, const std::string& organ,
                        const std::string& timestamp, const std::vector<float>& raw,
                        bool with_sidecar, std::optional<analysis::heart_sounds> heart,
                        const std::vector<float>* filtered, int cutoff_hz) {
    std::vector<double> conditioned;
    if (filtered) {
        conditioned.assign(filtered->begin(), filtered->end());
    } else {
        for (const float x : raw) conditioned.push_back(0.5 * x);
    }
    const std::string base = name + "_" + organ + "_" + timestamp;
    const recording::saved_pair names = recording::save_pair(folder, base, raw, conditioned);
    if (names.raw_name != base + "_raw.wav") throw std::runtime_error("fixture name was taken");
    fixture_pair pair{base, folder / names.raw_name, folder / names.filtered_name, {}};
    if (with_sidecar) {
        recording::recording_sidecar s;
        s.patient_name = name;
        s.organ = organ;
        s.start_time = timestamp.substr(0, 4) + "-" + timestamp.substr(4, 2) + "-" +
                       timestamp.substr(6, 2) + "T" + timestamp.substr(9, 2) + ":" +
                       timestamp.substr(11, 2) + ":" + timestamp.substr(13, 2) + "+01:00";
        s.duration_s = static_cast<double>(raw.size()) / 8000;
        s.conditioning.lowpass_cutoff_hz = cutoff_hz;
        s.input_device = "Sim Stethoscope";
        s.device_sample_rate_hz = 8000;
        s.raw_file = names.raw_name;
        s.filtered_file = names.filtered_name;
        s.program_version = "test";
        s.heart = heart;
        pair.sidecar = folder / (base + ".json");
        write_text(pair.sidecar, recording::sidecar_json(s));
    }
    return pair;
}

void add_findings(const fixture_pair& pair, std::optional<analysis::murmur_finding> murmur,
                  std::optional<analysis::lung_sounds> lung) {
    recording::recording_sidecar s = recording::parse_sidecar(read_text(pair.sidecar));
    s.murmur = murmur;
    s.lung = std::move(lung);
    write_text(pair.sidecar, recording::sidecar_json(s));
}

void edit_sidecar(const fixture_pair& pair, const std::function<void(nlohmann::json&)>& change) {
    nlohmann::json j = nlohmann::json::parse(read_text(pair.sidecar));
    change(j);
    write_text(pair.sidecar, j.dump(2));
}

analysis::heart_sounds steady_marks(double duration_s, double period_s, double first_s) {
    analysis::heart_sounds h{{}, {}, 60.0 / period_s, true};
    for (double t = first_s; t + 0.45 < duration_s; t += period_s) {
        h.s1.push_back({t, t + 0.12});
        h.s2.push_back({t + 0.35, t + 0.45});
    }
    return h;
}

void write_sndfile(const fs::path& path, const std::vector<float>& interleaved, int channels,
                   int format, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error(sf_strerror(nullptr));
    sf_writef_float(file, interleaved.data(),
                    static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(file);
}

void write_truncated(const fs::path& from, const fs::path& to, std::size_t bytes) {
    const std::string all = read_text(from);
    write_text(to, all.substr(0, bytes));
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace auscora::test
