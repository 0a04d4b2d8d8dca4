// The lung-sound models as tables compiled into the program (lung_model_data.cpp, written by
// training/lungs/train.py) and their evaluation: gradient-boosted trees, each a list of nodes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace auscora::analysis {

struct lung_tree_node {
    std::int32_t feature;  // the input a split looks at; -1 for a leaf
    std::uint32_t left;    // a split's left child (the right one follows it)
    double value;          // a split goes left when input <= value; a leaf's output
};

struct lung_trees {
    std::size_t input_count;  // the length of a row of inputs it was trained on
    std::span<const lung_tree_node> nodes;
    std::span<const std::uint32_t> roots;  // iteration by iteration, output by output within one
    std::span<const double> baseline;      // one per output
};

struct lung_model {
    lung_trees cas_frame;  // P(a frame is in a continuous sound: wheeze, rhonchi, stridor)
    lung_trees das_frame;  // P(a frame is in a discontinuous sound: crackles)
    lung_trees record;     // normal, CAS, DAS, CAS & DAS, poor quality
    std::array<double, 5> log_class_weights;  // the call is argmax of p · exp(weight)
    double cas_threshold;  // smoothed frame probability at which a CAS event runs
    double das_threshold;
    double rhonchi_khz;  // a CAS event whose tone lies below this pitch is rhonchi
    double coarse_khz;   // a crackle event whose spectral centroid lies below this is coarse
};

const lung_model& lung_trained_model();

// The model's raw outputs (log-odds, before the sigmoid or softmax) for one row of
// trees.input_count inputs.
void lung_raw_outputs(const lung_trees& trees, std::span<const float> inputs,
                      std::span<double> outputs);

// P(positive) of a one-output model for each of the rows of trees.input_count inputs laid end to
// end in `rows`. Tree by tree over a few hundred rows at a time: the rows' walks down one tree do
// not wait on each other, and the trees and the rows stay in cache.
std::vector<double> lung_probabilities(const lung_trees& trees, std::span<const float> rows);
// The same into `out` (at least as long as the rows are many).
void lung_probabilities(const lung_trees& trees, std::span<const float> rows,
                        std::span<double> out);

}  // namespace auscora::analysis
