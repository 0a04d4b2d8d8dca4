#include "analysis/reliability.hpp"

#include <algorithm>
#include <cmath>

namespace auscora::analysis {

double reliability_score(const recording_quality& quality, const reliability_model& model) {
    double z = model.bias;
    for (std::size_t i = 0; i < quality_count; ++i) {
        const double scale = model.scale[i] > 0.0 ? model.scale[i] : 1.0;
        // Figures far outside the training range are held at five standard deviations.
        const double x = std::clamp((quality[i] - model.mean[i]) / scale, -5.0, 5.0);
        z += model.weight[i] * (std::isfinite(x) ? x : 0.0);
    }
    return 1.0 / (1.0 + std::exp(-z));
}

}  // namespace auscora::analysis
