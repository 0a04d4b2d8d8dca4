"""The identity model: which of the two decoded sounds is S1. A logistic regression over the
evidence the analysis writes (the frame network's preference for the decoding over its swap, the
pitch, length and steadiness cues, systole's share, the rate), learned on recordings analysed by
a frame network that never saw them and whose rate came out right, the label being whether the
decoded S1s fell on the annotated S2s. Unweighted: swapping is rare, and the model swaps only
when it finds a swap more likely than not.
"""
import numpy as np

import logistic_model

INPUTS = ["id_network", "id_pitch", "id_length", "id_steadiness", "id_share", "id_bpm"]
C = 1.0


def table(scores):
    x = np.array([[float(s["row"][k]) for k in INPUTS] for s in scores])
    usable = np.array([s["rate_ok"] for s in scores])
    swapped = np.array([s["swapped"] for s in scores])
    return x, usable, swapped


def train(x, usable, swapped):
    return logistic_model.fit(x, swapped, C, 1000, scaled_on=usable, fitted_on=usable)


write_text = logistic_model.write_text
