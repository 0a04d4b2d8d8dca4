/*
 * Turns murmur and lung findings into nlohmann JSON objects, writing each enum value through the
 * analysis library's name function and each non-finite number as null. Every function builds its
 * object from the finding's fields in a single expression.
 */
#include "recording/findings_json.hpp"

#include <cmath>
#include <cstddef>
#include <string>

namespace auscora::recording {

using nlohmann::json;

namespace {

std::string named(std::string_view name) {
    return std::string(name);
}

// JSON has no NaN or infinity, so such a value becomes an explicit null that readers can test for.
json number_or_null(double x) {
    return std::isfinite(x) ? json(x) : json(nullptr);
}

}  // namespace

json murmur_json(const analysis::murmur_finding& m) {
    return {
        {"call", named(analysis::murmur_call_name(m.call))},
        {"probability", number_or_null(m.probability)},
        {"timing", m.timing == analysis::murmur_timing::none
                       ? json(nullptr)
                       : json(named(analysis::murmur_timing_name(m.timing)))},
    };
}

json patient_murmur_json(const analysis::patient_murmur& m) {
    return {
        {"call", named(analysis::murmur_call_name(m.call))},
        {"probability", number_or_null(m.probability)},
    };
}

json lung_json(const analysis::lung_sounds& lung) {
    json probability = json::object();
    // The index is cast to lung_record_class, so the probabilities must be stored in that enum's
    // order. For example, index 0 is written under the name of lung_record_class value 0.
    for (std::size_t c = 0; c < lung.probabilities.size(); ++c) {
        probability[named(analysis::lung_record_name(
            static_cast<analysis::lung_record_class>(c)))] = number_or_null(lung.probabilities[c]);
    }
    json events = json::array();
    for (const analysis::lung_event& e : lung.events) {
        events.push_back({{"start_s", e.start_s},
                          {"end_s", e.end_s},
                          {"type", named(analysis::lung_event_name(e.type))}});
    }
    return {
        {"call", named(analysis::lung_record_name(lung.record))},
        {"probability", std::move(probability)},
        {"events", std::move(events)},
        {"breathing_rate_per_min", number_or_null(lung.breathing_rate_per_min)},
    };
}

}  // namespace auscora::recording
