// The murmur models as tables compiled into the program (murmur_model_data.cpp, written by
// training/murmurs/train.py): gradient-boosted trees over murmur_inputs, evaluated as the lung
// models are (analysis/tree_ensemble.hpp), and the thresholds of the calls.
#pragma once

#include "analysis/tree_ensemble.hpp"

namespace auscora::analysis {

struct murmur_model {
    tree_ensemble murmur;      // P(a murmur is heard at this site)
    tree_ensemble unknown;     // P(the recording is too poor to say): learned from the patients
                               // whose murmur the annotator could not call
    tree_ensemble diastolic;   // P(a murmur heard here is heard in diastole)
    tree_ensemble systolic;    // P(a murmur heard here is heard in systole)
    double present_threshold;  // a site is present at P(murmur) >= this
    double unknown_threshold;  // else unknown at P(too poor) >= this, else absent
    double timing_threshold;   // the murmur is heard in a part of the cycle at P >= this
    // A patient is present when a site's P(murmur) reaches this (confidently present: at least
    // present_threshold); else unknown when at least patient_unknown_share of its sites (and at
    // least one) do not rule a murmur out (called present or unknown); else absent.
    double patient_present_threshold;
    double patient_unknown_share;
};

const murmur_model& murmur_trained_model();

}  // namespace auscora::analysis
