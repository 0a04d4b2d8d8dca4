// Gradient-boosted trees as tables compiled into the program (the lung-sound and the murmur
// models, written by training/lungs/lung_export.py) and their evaluation: each tree a list of
// nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace auscora::analysis {

struct tree_node {
    std::int32_t feature;  // the input a split looks at; -1 for a leaf
    std::uint32_t left;    // a split's left child (the right one follows it)
    double value;          // a split goes left when input <= value; a leaf's output
};

struct tree_ensemble {
    std::size_t input_count;  // the length of a row of inputs it was trained on
    std::span<const tree_node> nodes;
    std::span<const std::uint32_t> roots;  // iteration by iteration, output by output within one
    std::span<const double> baseline;      // one per output
};

// The model's raw outputs (log-odds, before the sigmoid or softmax) for one row of
// trees.input_count inputs.
void tree_raw_outputs(const tree_ensemble& trees, std::span<const float> inputs,
                      std::span<double> outputs);

// P(positive) of a one-output model for each of the rows of trees.input_count inputs laid end to
// end in `rows`. Tree by tree over a few hundred rows at a time: the rows' walks down one tree do
// not wait on each other, and the trees and the rows stay in cache.
std::vector<double> tree_probabilities(const tree_ensemble& trees, std::span<const float> rows);
// The same into `out` (at least as long as the rows are many).
void tree_probabilities(const tree_ensemble& trees, std::span<const float> rows,
                        std::span<double> out);

}  // namespace auscora::analysis
