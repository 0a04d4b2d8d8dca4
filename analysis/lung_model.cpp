#include "analysis/lung_model.hpp"

#include <algorithm>
#include <cmath>

namespace auscora::analysis {

void lung_raw_outputs(const lung_trees& trees, std::span<const float> inputs,
                      std::span<double> outputs) {
    const std::size_t n = trees.baseline.size();
    std::copy(trees.baseline.begin(), trees.baseline.end(), outputs.begin());
    const lung_tree_node* nodes = trees.nodes.data();
    for (std::size_t tree = 0; tree < trees.roots.size(); ++tree) {
        const lung_tree_node* node = nodes + trees.roots[tree];
        while (node->feature >= 0) {
            // Compared in double, as the trainer did with the same float inputs.
            const bool left =
                static_cast<double>(inputs[static_cast<std::size_t>(node->feature)]) <= node->value;
            node = nodes + node->left + (left ? 0 : 1);
        }
        outputs[tree % n] += node->value;
    }
}

double lung_probability(const lung_trees& trees, std::span<const float> inputs) {
    double raw = 0.0;
    lung_raw_outputs(trees, inputs, std::span<double>(&raw, 1));
    return 1.0 / (1.0 + std::exp(-raw));
}

}  // namespace auscora::analysis
