#include "analysis/reliability.hpp"

#include <cmath>

#include "analysis/logistic.hpp"

namespace auscora::analysis {

double reliability_score(const recording_quality& quality, const reliability_model& model) {
    const double z =
        standardised_log_odds(quality, model.mean, model.scale, model.weight, model.bias);
    return 1.0 / (1.0 + std::exp(-z));
}

}  // namespace auscora::analysis
