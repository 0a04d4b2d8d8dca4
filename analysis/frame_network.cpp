#include "analysis/frame_network.hpp"

#include <algorithm>
#include <cmath>

namespace auscora::analysis {

std::size_t network_inputs(const frame_network& net) {
    return net.offsets.size() * feature_count;
}

std::vector<state_scores> state_log_posteriors(std::span<const feature_frame> frames,
                                               const frame_network& net) {
    const std::size_t n = frames.size();
    const std::size_t inputs = network_inputs(net);
    std::vector<state_scores> out(n);
    if (n == 0 || net.hidden == 0) return out;
    // Float features laid out once, padded with zeros so every window reads in range.
    int before = 0, after = 0;
    for (const int o : net.offsets) {
        before = std::max(before, -o);
        after = std::max(after, o);
    }
    std::vector<float> padded((n + static_cast<std::size_t>(before + after)) * feature_count, 0.f);
    for (std::size_t t = 0; t < n; ++t) {
        for (std::size_t f = 0; f < feature_count; ++f) {
            padded[(t + static_cast<std::size_t>(before)) * feature_count + f] =
                static_cast<float>(frames[t][f]);
        }
    }
    std::vector<float> input(inputs), hidden(net.hidden);
    for (std::size_t t = 0; t < n; ++t) {
        for (std::size_t k = 0; k < net.offsets.size(); ++k) {
            const float* src =
                &padded[(t + static_cast<std::size_t>(before + net.offsets[k])) * feature_count];
            std::copy(src, src + feature_count,
                      input.begin() + static_cast<long>(k * feature_count));
        }
        for (std::size_t h = 0; h < net.hidden; ++h) {
            const float* w = &net.hidden_weights[h * inputs];
            float sum = net.hidden_bias[h];
            for (std::size_t i = 0; i < inputs; ++i) sum += w[i] * input[i];
            hidden[h] = std::max(0.f, sum);  // ReLU
        }
        state_scores logits{};
        for (std::size_t s = 0; s < state_count; ++s) {
            const float* w = &net.output_weights[s * net.hidden];
            float sum = net.output_bias[s];
            for (std::size_t h = 0; h < net.hidden; ++h) sum += w[h] * hidden[h];
            logits[s] = sum;
        }
        const double top = *std::max_element(logits.begin(), logits.end());
        double total = 0.0;
        for (const double l : logits) total += std::exp(l - top);
        const double log_total = top + std::log(total);
        for (std::size_t s = 0; s < state_count; ++s) out[t][s] = logits[s] - log_total;
    }
    return out;
}

std::vector<state_scores> network_emissions(std::span<const state_scores> log_posteriors,
                                            const frame_network& net) {
    std::vector<state_scores> out(log_posteriors.size());
    for (std::size_t t = 0; t < log_posteriors.size(); ++t) {
        for (std::size_t s = 0; s < state_count; ++s) {
            out[t][s] = net.emission_weight * (log_posteriors[t][s] - net.log_prior[s]);
        }
    }
    return out;
}

}  // namespace auscora::analysis
