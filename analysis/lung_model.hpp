// The lung-sound models as tables compiled into the program (lung_model_data.cpp, written by
// training/lungs/train.py): gradient-boosted trees (analysis/tree_ensemble.hpp) and the settings
// of the call and the events.
#pragma once

#include <array>

#include "analysis/tree_ensemble.hpp"

namespace auscora::analysis {

struct lung_model {
    tree_ensemble cas_frame;  // P(a frame is in a continuous sound: wheeze, rhonchi, stridor)
    tree_ensemble das_frame;  // P(a frame is in a discontinuous sound: crackles)
    tree_ensemble record;     // normal, CAS, DAS, CAS & DAS, poor quality
    std::array<double, 5> log_class_weights;  // the call is argmax of p · exp(weight)
    double cas_threshold;  // smoothed frame probability at which a CAS event runs
    double das_threshold;
    double rhonchi_khz;  // a CAS event whose tone lies below this pitch is rhonchi
    double coarse_khz;   // a crackle event whose spectral centroid lies below this is coarse
};

const lung_model& lung_trained_model();

}  // namespace auscora::analysis
