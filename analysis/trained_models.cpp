// Written by scripts/train; no models trained yet: the analysis fits its emission models to each
// recording and decides reliability by its fixed rule.
#include "analysis/heart_analysis.hpp"

namespace auscora::analysis {

const heart_models& trained_heart_models() {
    static const heart_models models{};
    return models;
}

}  // namespace auscora::analysis
