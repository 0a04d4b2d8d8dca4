#include "analysis/tree_ensemble.hpp"

#include <algorithm>
#include <cmath>

namespace auscora::analysis {

void tree_raw_outputs(const tree_ensemble& trees, std::span<const float> inputs,
                      std::span<double> outputs) {
    const std::size_t n = trees.baseline.size();
    std::copy(trees.baseline.begin(), trees.baseline.end(), outputs.begin());
    const tree_node* nodes = trees.nodes.data();
    for (std::size_t tree = 0; tree < trees.roots.size(); ++tree) {
        const tree_node* node = nodes + trees.roots[tree];
        while (node->feature >= 0) {
            // Compared in double, as the trainer did with the same float inputs.
            const bool left =
                static_cast<double>(inputs[static_cast<std::size_t>(node->feature)]) <= node->value;
            node = nodes + node->left + (left ? 0 : 1);
        }
        outputs[tree % n] += node->value;
    }
}

void tree_probabilities(const tree_ensemble& trees, std::span<const float> rows,
                        std::span<double> out) {
    const std::size_t width = trees.input_count;
    const std::size_t n = rows.size() / width;
    std::fill_n(out.begin(), n, trees.baseline[0]);
    const tree_node* nodes = trees.nodes.data();
    constexpr std::size_t lanes = 16;   // walks interleaved: their loads overlap
    constexpr std::size_t block = 256;  // rows per pass over the trees: they stay in cache
    for (std::size_t begin = 0; begin < n; begin += block) {
        const std::size_t end = std::min(n, begin + block);
        for (const std::uint32_t root : trees.roots) {
            std::size_t first = begin;
            for (; first + lanes <= end; first += lanes) {
                const tree_node* at[lanes];
                const float* row[lanes];
                for (std::size_t j = 0; j < lanes; ++j) {
                    at[j] = nodes + root;
                    row[j] = rows.data() + (first + j) * width;
                }
                // Every walk steps until all are at leaves; one at a leaf stays there (a select,
                // not a branch the walks' paths would make hard to predict).
                for (bool moving = true; moving;) {
                    moving = false;
                    for (std::size_t j = 0; j < lanes; ++j) {
                        const tree_node* node = at[j];
                        const bool leaf = node->feature < 0;
                        const float x = row[j][leaf ? 0 : node->feature];
                        // Compared in double, as the trainer did with the same float inputs.
                        const tree_node* next =
                            nodes + node->left + (static_cast<double>(x) <= node->value ? 0 : 1);
                        at[j] = leaf ? node : next;
                        moving |= !leaf;
                    }
                }
                for (std::size_t j = 0; j < lanes; ++j) out[first + j] += at[j]->value;
            }
            for (; first < end; ++first) {
                const float* row = rows.data() + first * width;
                const tree_node* node = nodes + root;
                while (node->feature >= 0)
                    node = nodes + node->left +
                           (static_cast<double>(row[node->feature]) <= node->value ? 0 : 1);
                out[first] += node->value;
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = 1.0 / (1.0 + std::exp(-out[i]));
}

std::vector<double> tree_probabilities(const tree_ensemble& trees, std::span<const float> rows) {
    std::vector<double> p(rows.size() / trees.input_count);
    tree_probabilities(trees, rows, p);
    return p;
}

}  // namespace auscora::analysis
