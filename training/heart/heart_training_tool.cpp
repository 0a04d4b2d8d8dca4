// The program's heart-sound analysis on prepared recordings (raw float32 at 8000 Hz, as
// training/heart/prepare_recordings.py writes them), for the training scripts:
//
//   heart_training_tool frames LIST AUDIO_DIR OUT_DIR
//       the envelope features of each recording: OUT_DIR/{name}.frames, float32, 4 per frame
//   heart_training_tool analyse LIST AUDIO_DIR NETWORK|- RELIABILITY|- IDENTITY|- RHYTHM|- OUT.tsv
//       the whole analysis with the given models (- : the shipped one; "none": no identity or
//       rhythm-choice model): per recording its rate, reliability, quality figures, identity
//       evidence, candidate rhythms with their evidence, and marks
//
// LIST holds one recording name a line. Up to three recordings are analysed at once.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analysis/features.hpp"
#include "analysis/frame_network.hpp"
#include "analysis/heart_analysis.hpp"
#include "analysis/reliability.hpp"
#include "analysis/signal_prep.hpp"
#include "analysis/training_input.hpp"

namespace analysis = auscora::analysis;

namespace {

constexpr double recording_fs = 8000.0;
// Sample rate the prepared recordings are taken to have; both commands pass it on unchanged, and
// `frames` then works at the rate `condition_recording` returns.
constexpr unsigned workers = 3;

// A model file: whitespace-separated numbers in the order training/heart/frame_network.py and
// reliability_model.py write.
struct number_reader {
    std::ifstream in;
    // A path that cannot be opened throws, which reaches main's catch and ends the run with exit
    // code 1.
    explicit number_reader(const std::string& path) : in(path) {
        if (!in) throw std::runtime_error("cannot read " + path);
    }
    // Throws both when the file ends early and when the next token is not a number; numbers left
    // over after the last read are never checked.
    double next() {
        double v = 0.0;
        if (!(in >> v)) throw std::runtime_error("model file too short");
        return v;
    }
    template <typename T>
    std::vector<T> many(std::size_t n) {
        std::vector<T> out(n);
        for (T& v : out) v = static_cast<T>(next());
        return out;
    }
};

// A network read from a file, with the storage its spans point into.
struct loaded_network {
    // The vectors must outlive `net`, because its spans point into their buffers; moving a
    // `loaded_network` keeps those buffers, but a copy's spans would point back into the source.
    std::vector<int> offsets;
    std::vector<float> w1, b1, w2, b2;
    analysis::frame_network net;
};

// Layout: count, then count offsets, the hidden size, hidden × count × `feature_count` hidden
// weights, hidden biases, `state_count` × hidden output weights, `state_count` output biases, one
// value per `log_prior` entry, the emission weight and the self-fit weight. For example, count 3
// and hidden 16 give 48 × `feature_count` hidden weights.
loaded_network load_network(const std::string& path) {
    number_reader r(path);
    loaded_network l;
    const auto count = static_cast<std::size_t>(r.next());
    l.offsets = r.many<int>(count);
    const auto hidden = static_cast<std::size_t>(r.next());
    const std::size_t inputs = count * analysis::feature_count;
    l.w1 = r.many<float>(hidden * inputs);
    l.b1 = r.many<float>(hidden);
    l.w2 = r.many<float>(analysis::state_count * hidden);
    l.b2 = r.many<float>(analysis::state_count);
    // The spans are set only after every vector is filled, so no later growth can move the storage
    // they point into.
    l.net.offsets = l.offsets;
    l.net.hidden = hidden;
    l.net.hidden_weights = l.w1;
    l.net.hidden_bias = l.b1;
    l.net.output_weights = l.w2;
    l.net.output_bias = l.b2;
    for (double& p : l.net.log_prior) p = r.next();
    l.net.emission_weight = r.next();
    l.net.self_fit_weight = r.next();
    return l;
}

// Order: every mean, every scale, every weight, then the bias; the array sizes of `identity_model`
// decide how many numbers are read.
analysis::identity_model load_identity(const std::string& path) {
    number_reader r(path);
    analysis::identity_model m;
    for (double& v : m.mean) v = r.next();
    for (double& v : m.scale) v = r.next();
    for (double& v : m.weight) v = r.next();
    m.bias = r.next();
    return m;
}

// Same layout as the identity file, sized by the arrays of `rhythm_choice_model`.
analysis::rhythm_choice_model load_rhythm(const std::string& path) {
    number_reader r(path);
    analysis::rhythm_choice_model m;
    for (double& v : m.mean) v = r.next();
    for (double& v : m.scale) v = r.next();
    for (double& v : m.weight) v = r.next();
    m.bias = r.next();
    return m;
}

// Like the other linear models, but with one more number, the threshold, at the end.
analysis::reliability_model load_reliability(const std::string& path) {
    number_reader r(path);
    analysis::reliability_model m;
    for (double& v : m.mean) v = r.next();
    for (double& v : m.scale) v = r.next();
    for (double& v : m.weight) v = r.next();
    m.bias = r.next();
    m.threshold = r.next();
    return m;
}

// Runs job(i) for every i < n on the workers.
template <typename Job>
void for_each_recording(std::size_t n, Job job) {
    // Each thread takes the next index from this shared counter, so every i below n runs exactly
    // once, on whichever thread gets it first. The counter ends up to `workers` past n, which only
    // stops the loops.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < n; i = next++) job(i);
        });
    }
    // The threads must finish before returning, because `job` holds the caller's locals by
    // reference.
    for (auto& t : threads) t.join();
}

// Writes one file per recording: the conditioned signal's feature frames laid end to end as raw
// native float32 with no header, so the frame count is the file size divided by the bytes in one
// frame.
void dump_frames(const std::vector<std::string>& names, const std::string& audio,
                 const std::string& out) {
    for_each_recording(names.size(), [&](std::size_t i) {
        const std::vector<double> samples =
            analysis::read_raw_samples(audio + "/" + names[i] + ".f32");
        const auto band = analysis::condition_recording(samples, recording_fs);
        const auto features = analysis::compute_features(band.samples, band.fs);
        std::vector<float> flat;
        for (const auto& frame : features.frames)
            flat.insert(flat.end(), frame.begin(), frame.end());
        // Opening the file this way replaces any earlier file of the same name.
        std::ofstream file(out + "/" + names[i] + ".frames", std::ios::binary);
        file.write(reinterpret_cast<const char*>(flat.data()),
                   static_cast<std::streamsize>(flat.size() * sizeof(float)));
    });
}

// Writes each mark as start:end in seconds with four decimals, with commas between marks; an empty
// list gives "-" so the TSV column is never blank. For example, marks (0.1, 0.25) and (0.9, 1.05)
// give "0.1000:0.2500,0.9000:1.0500".
std::string marks_text(const std::vector<analysis::sound_interval>& marks) {
    std::ostringstream s;
    s.precision(4);
    s << std::fixed;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        s << (i ? "," : "") << marks[i].start_s << ":" << marks[i].end_s;
    }
    return marks.empty() ? "-" : s.str();
}

void analyse(const std::vector<std::string>& names, const std::string& audio,
             const analysis::heart_models& models, const std::string& out_path) {
    // Each job writes only its own slot, so no lock is needed, and the rows keep the list's order
    // whatever order the threads finish in.
    std::vector<std::string> lines(names.size());
    for_each_recording(names.size(), [&](std::size_t i) {
        const std::vector<double> samples =
            analysis::read_raw_samples(audio + "/" + names[i] + ".f32");
        const analysis::heart_analysis a =
            analysis::analyse_heart_sounds(samples, recording_fs, models);
        std::ostringstream line;
        // Six significant digits, not fixed-point, so small and large figures both keep their
        // precision.
        line.precision(6);
        line << names[i] << '\t' << a.found.heart_rate_bpm << '\t' << a.reliability_score << '\t'
             << (a.found.reliable ? 1 : 0) << '\t' << (a.may_be_reliable ? 1 : 0);
        for (const double q : a.quality) line << '\t' << q;
        for (const double v : a.identity) line << '\t' << v;
        line << '\t' << a.cycle_bpm << '\t';
        // Each candidate: its rate and evidence, comma-separated; candidates by semicolons.
        for (std::size_t c = 0; c < a.candidates.size(); ++c) {
            // For example, candidates (72, {0.8, 0.1}) and (144, {0.2}) give "72,0.8,0.1;144,0.2".
            line << (c ? ";" : "") << a.candidates[c].first;
            for (const double v : a.candidates[c].second) line << ',' << v;
        }
        if (a.candidates.empty()) line << '-';
        line << '\t' << marks_text(a.found.s1) << '\t' << marks_text(a.found.s2);
        lines[i] = line.str();
    });
    std::ofstream out(out_path);
    // The header lines up with the rows only if `quality_names` and `identity_input_names` have as
    // many entries as each `quality` and `identity`.
    out << "recording\trate\tscore\treliable\tmay_be_reliable";
    for (const char* name : analysis::quality_names) out << '\t' << name;
    for (const char* name : analysis::identity_input_names) out << '\t' << name;
    out << "\tcycle_bpm\tcandidates\ts1\ts2\n";
    for (const auto& l : lines) out << l << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // `args` leaves out the program name, so `args[0]` is the command.
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 4 && args[0] == "frames") {
            dump_frames(analysis::read_recording_list(args[1]), args[2], args[3]);
            return 0;
        }
        if (args.size() == 8 && args[0] == "analyse") {
            // Starts from the shipped models; each later argument replaces one model only when it
            // is a path rather than "-".
            analysis::heart_models models = analysis::trained_heart_models();
            // Declared outside the `if` so that `models.network` still points at live storage
            // while `analyse` runs; the same holds for the three models below.
            loaded_network network;
            if (args[3] != "-") {
                network = load_network(args[3]);
                models.network = &network.net;
            }
            analysis::reliability_model reliability;
            if (args[4] != "-") {
                reliability = load_reliability(args[4]);
                models.reliability = &reliability;
            }
            analysis::identity_model identity;
            // Only the identity and rhythm models take "none"; for the network or reliability
            // argument, "none" is treated as a path and fails to open.
            if (args[5] == "none") {
                models.identity = nullptr;
            } else if (args[5] != "-") {
                identity = load_identity(args[5]);
                models.identity = &identity;
            }
            analysis::rhythm_choice_model rhythm;
            if (args[6] == "none") {
                models.rhythm = nullptr;
            } else if (args[6] != "-") {
                rhythm = load_rhythm(args[6]);
                models.rhythm = &rhythm;
            }
            analyse(analysis::read_recording_list(args[1]), args[2], models, args[7]);
            return 0;
        }
        // Any other command or argument count lands here and exits with 2, which keeps usage
        // errors apart from run failures (exit 1).
        std::cerr << "usage: heart_training_tool frames LIST AUDIO_DIR OUT_DIR\n"
                     "       heart_training_tool analyse LIST AUDIO_DIR NETWORK|- RELIABILITY|- "
                     "IDENTITY|- RHYTHM|- OUT.tsv\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "heart_training_tool: " << e.what() << '\n';
        return 1;
    }
}
