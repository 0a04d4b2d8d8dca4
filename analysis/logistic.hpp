// The linear part of the analysis's logistic models, which all standardise their inputs the way
// they were trained.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

namespace auscora::analysis {

// bias + sum of weight * (input - mean) / scale. A standardised input is held within five
// standard deviations (a figure far outside the training range), one that is not a number
// counts as the mean, and a scale that is not positive as 1. The spans are of equal length.
inline double standardised_log_odds(std::span<const double> inputs, std::span<const double> mean,
                                    std::span<const double> scale, std::span<const double> weight,
                                    double bias) {
    double z = bias;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const double s = scale[i] > 0.0 ? scale[i] : 1.0;
        const double x = std::clamp((inputs[i] - mean[i]) / s, -5.0, 5.0);
        z += weight[i] * (std::isfinite(x) ? x : 0.0);
    }
    return z;
}

}  // namespace auscora::analysis
