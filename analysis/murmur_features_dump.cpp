// The murmur model's inputs for recordings, for training (training/murmurs/train.py):
//
//   murmur_features_dump LIST AUDIO_DIR OUT.tsv
//
// LIST holds one recording name a line; AUDIO_DIR/{name}.f32 is raw little-endian float32 at
// 8000 Hz. Each is analysed as the program does (find_heart_sounds, then murmur_inputs) and
// OUT.tsv gets a line per recording: its name, then the inputs; with --analyse, instead of the
// inputs, find_murmur's probability, call and timing (to check the compiled model against the
// trainer's). Three recordings are analysed at once.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "analysis/heart_sounds.hpp"
#include "analysis/murmur_features.hpp"
#include "analysis/murmurs.hpp"
#include "analysis/training_input.hpp"

namespace analysis = auscora::analysis;

namespace {

constexpr unsigned workers = 3;

std::string line_for(const std::string& name, const std::vector<double>& samples, bool analyse) {
    const analysis::heart_sounds heart =
        analysis::find_heart_sounds(samples, analysis::murmur_fs_hz);
    std::ostringstream out;
    out.precision(9);
    out << name;
    if (analyse) {
        const analysis::murmur_finding f =
            analysis::find_murmur(samples, analysis::murmur_fs_hz, heart);
        out << '\t' << f.probability << '\t' << analysis::murmur_call_name(f.call) << '\t'
            << (f.timing == analysis::murmur_timing::none ? "null"
                                                          : analysis::murmur_timing_name(f.timing));
    } else {
        for (float v : analysis::murmur_inputs(samples, heart)) out << '\t' << v;
    }
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    const bool analyse = argc > 1 && std::string_view(argv[1]) == "--analyse";
    const int first = analyse ? 2 : 1;
    if (argc != first + 3) {
        std::cerr << "usage: murmur_features_dump [--analyse] LIST AUDIO_DIR OUT.tsv\n";
        return 2;
    }
    try {
        const std::vector<std::string> names = analysis::read_recording_list(argv[first]);
        const std::string dir = argv[first + 1];
        std::vector<std::string> lines(names.size());
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> pool;
        for (unsigned w = 0; w < workers; ++w) {
            pool.emplace_back([&] {
                for (std::size_t i; (i = next++) < names.size();) {
                    try {
                        lines[i] = line_for(
                            names[i], analysis::read_raw_samples(dir + "/" + names[i] + ".f32"),
                            analyse);
                    } catch (const std::exception& e) {
                        std::cerr << names[i] << ": " << e.what() << "\n";
                        failed = true;
                    }
                }
            });
        }
        for (std::thread& t : pool) t.join();
        if (failed) return 1;
        std::ofstream out(argv[first + 2]);
        for (const std::string& line : lines) out << line << '\n';
        return out ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
