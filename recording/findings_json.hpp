// The JSON of what the analyses found beyond the heart sounds: a heart recording's murmur, a lung
// recording's sounds, a patient's murmur. One writer for both places they appear, the sidecar and
// auscora-analyze's lines, so that a recording gets the same object in each. Pure.
#pragma once

#include <nlohmann/json.hpp>

#include "analysis/lung_sounds.hpp"
#include "analysis/murmurs.hpp"

namespace auscora::recording {

// {"call": "present"|"absent"|"unknown", "probability": p, "timing": "systolic"|"diastolic"|
// "both"|null}
nlohmann::json murmur_json(const analysis::murmur_finding& murmur);

// {"call": ..., "probability": p}
nlohmann::json patient_murmur_json(const analysis::patient_murmur& murmur);

// {"call": "normal"|"cas"|"das"|"cas_das"|"poor_quality", "probability": {"normal": p, "cas": p,
// "das": p, "cas_das": p, "poor_quality": p}, "events": [{"start_s": s, "end_s": s, "type":
// "wheeze"|...}, ...], "breathing_rate_per_min": r or null (unvalidated)}
nlohmann::json lung_json(const analysis::lung_sounds& lung);

}  // namespace auscora::recording
