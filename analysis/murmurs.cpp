#include "analysis/murmurs.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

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

murmur_finding find_murmur(std::span<const double> samples, double fs, const heart_sounds&) {
    if (fs != 8000) throw std::invalid_argument("the murmur analysis takes 8000 Hz");
    const double seconds = double(samples.size()) / fs;
    if (seconds < 2 || seconds > 120) {
        throw std::invalid_argument("the murmur analysis takes 2 to 120 seconds");
    }
    if (!std::all_of(samples.begin(), samples.end(), [](double x) { return std::isfinite(x); })) {
        throw std::invalid_argument("a sample is not a finite number");
    }
    // Placeholder until the trained model lands: nothing is claimed.
    return {murmur_call::unknown, 0.0, murmur_timing::none};
}

patient_murmur patient_murmur_call(std::span<const murmur_finding> sites) {
    if (sites.empty()) return {murmur_call::unknown, 0.0};
    double highest = 0;
    bool any_present = false, any_unknown = false;
    for (const murmur_finding& f : sites) {
        highest = std::max(highest, f.probability);
        any_present = any_present || f.call == murmur_call::present;
        any_unknown = any_unknown || f.call == murmur_call::unknown;
    }
    if (any_present) return {murmur_call::present, highest};
    if (any_unknown) return {murmur_call::unknown, highest};
    return {murmur_call::absent, highest};
}

}  // namespace auscora::analysis
