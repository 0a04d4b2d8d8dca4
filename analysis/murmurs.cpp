#include "analysis/murmurs.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "analysis/murmur_features.hpp"
#include "analysis/murmur_model.hpp"

namespace auscora::analysis {

std::string_view murmur_call_name(murmur_call c) {
    switch (c) {
        case murmur_call::present:
            return "present";
        case murmur_call::absent:
            return "absent";
        case murmur_call::unknown:
            return "unknown";
    }
    return "unknown";
}

std::string_view murmur_timing_name(murmur_timing t) {
    switch (t) {
        case murmur_timing::systolic:
            return "systolic";
        case murmur_timing::diastolic:
            return "diastolic";
        case murmur_timing::both:
            return "both";
        case murmur_timing::none:
            return "";
    }
    return "";
}

namespace {

double probability(const tree_ensemble& trees, std::span<const float> row) {
    double raw = 0;
    tree_raw_outputs(trees, row, std::span<double>(&raw, 1));
    return 1.0 / (1.0 + std::exp(-raw));
}

}  // namespace

murmur_finding find_murmur(std::span<const double> samples, double fs, const heart_sounds& heart) {
    if (fs != murmur_fs_hz) throw std::invalid_argument("the murmur analysis takes 8000 Hz");
    const double seconds = double(samples.size()) / fs;
    if (seconds < 2 || seconds > 120) {
        throw std::invalid_argument("the murmur analysis takes 2 to 120 seconds");
    }
    if (!std::all_of(samples.begin(), samples.end(), [](double x) { return std::isfinite(x); })) {
        throw std::invalid_argument("a sample is not a finite number");
    }
    const murmur_model& model = murmur_trained_model();
    const std::vector<float> row = murmur_inputs(samples, heart);
    // Too few cycles (silence, a detached chest piece, noise without a rhythm): no evidence
    // either way, and none for the model to weigh.
    if (row[murmur_cycle_count_input] < static_cast<float>(murmur_min_cycles)) {
        return {murmur_call::unknown, 0.0, murmur_timing::none};
    }
    const double p = probability(model.murmur, row);
    if (p < model.present_threshold) {
        const bool poor = probability(model.unknown, row) >= model.unknown_threshold;
        return {poor ? murmur_call::unknown : murmur_call::absent, p, murmur_timing::none};
    }
    const bool diastolic = probability(model.diastolic, row) >= model.timing_threshold;
    const bool systolic = probability(model.systolic, row) >= model.timing_threshold;
    const murmur_timing timing = diastolic
                                     ? (systolic ? murmur_timing::both : murmur_timing::diastolic)
                                     : murmur_timing::systolic;
    return {murmur_call::present, p, timing};
}

patient_murmur patient_murmur_call(std::span<const murmur_finding> sites) {
    if (sites.empty()) return {murmur_call::unknown, 0.0};
    const murmur_model& model = murmur_trained_model();
    double highest = 0;
    std::size_t open = 0;  // sites that do not rule a murmur out
    for (const murmur_finding& f : sites) {
        highest = std::max(highest, f.probability);
        open += f.call != murmur_call::absent ? 1 : 0;
    }
    if (highest >= model.patient_present_threshold) return {murmur_call::present, highest};
    // One poor site among several good ones does not make the patient unknown unless the
    // training said so.
    if (open > 0 && double(open) >= model.patient_unknown_share * double(sites.size())) {
        return {murmur_call::unknown, highest};
    }
    return {murmur_call::absent, highest};
}

}  // namespace auscora::analysis
