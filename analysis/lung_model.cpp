/*
 * Evaluates tables of gradient-boosted trees held in one flat node array. A node with a negative
 * feature is a leaf whose value is added to the score; otherwise the row's input at that feature
 * is compared with the node's value, and the walk goes to node left when the input is at or below
 * it, and to left + 1 when it is above. lung_raw_outputs scores one row into several outputs.
 * lung_probabilities scores many rows against a single output and turns each sum into a logistic
 * probability.
 */
#include "analysis/lung_model.hpp"

#include <algorithm>
#include <cmath>

namespace auscora::analysis {

void lung_raw_outputs(const lung_trees& trees, std::span<const float> inputs,
                      std::span<double> outputs) {
    const std::size_t n = trees.baseline.size();
    // Each output starts from its baseline, so `outputs` must hold at least baseline.size()
    // values; only the first n are written.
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
        // Trees take turns across the outputs: with 5 outputs, trees 0, 5, 10 and so on add to
        // output 0, and trees 1, 6, 11 and so on add to output 1.
        outputs[tree % n] += node->value;
    }
}

std::vector<double> lung_probabilities(const lung_trees& trees, std::span<const float> rows) {
    const std::size_t width = trees.input_count;
    const std::size_t n = rows.size() / width;
    // Only baseline[0] is used, so every row gets one score; a partial trailing row left over by
    // the division is not scored.
    std::vector<double> raw(n, trees.baseline[0]);
    const lung_tree_node* nodes = trees.nodes.data();
    constexpr std::size_t lanes = 8;  // walks interleaved: their loads overlap
    for (const std::uint32_t root : trees.roots) {
        for (std::size_t first = 0; first < n; first += lanes) {
            const std::size_t count = std::min(lanes, n - first);
            const lung_tree_node* at[lanes];
            for (std::size_t j = 0; j < count; ++j) at[j] = nodes + root;
            // Each pass moves every lane that is not yet at a leaf one level down. The loop ends
            // after a pass in which no lane moved.
            for (bool moving = true; moving;) {
                moving = false;
                for (std::size_t j = 0; j < count; ++j) {
                    const lung_tree_node* node = at[j];
                    if (node->feature < 0) continue;
                    const float x =
                        rows[(first + j) * width + static_cast<std::size_t>(node->feature)];
                    at[j] = nodes + node->left + (static_cast<double>(x) <= node->value ? 0 : 1);
                    moving = true;
                }
            }
            for (std::size_t j = 0; j < count; ++j) raw[first + j] += at[j]->value;
        }
    }
    // Logistic of the summed score: a sum of 0 gives 0.5, and a sum of 2 gives about 0.88.
    for (double& v : raw) v = 1.0 / (1.0 + std::exp(-v));
    return raw;
}

}  // namespace auscora::analysis
