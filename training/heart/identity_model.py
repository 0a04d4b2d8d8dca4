"""The identity model: which of the two decoded sounds is S1. A logistic regression over the
evidence the analysis writes (the frame network's preference for the decoding over its swap, the
pitch, length and steadiness cues, systole's share, the rate), learned on recordings analysed by
a frame network that never saw them and whose rate came out right, the label being whether the
decoded S1s fell on the annotated S2s. Unweighted: swapping is rare, and the model swaps only
when it finds a swap more likely than not.
"""
import numpy as np
from sklearn.linear_model import LogisticRegression

INPUTS = ["id_network", "id_pitch", "id_length", "id_steadiness", "id_share", "id_bpm"]
C = 1.0


def table(scores):
    x = np.array([[float(s["row"][k]) for k in INPUTS] for s in scores])
    usable = np.array([s["rate_ok"] for s in scores])
    swapped = np.array([s["swapped"] for s in scores])
    return x, usable, swapped


def train(x, usable, swapped):
    mean = x[usable].mean(axis=0)
    scale = x[usable].std(axis=0)
    scale[scale <= 0] = 1.0
    z = np.clip((x - mean) / scale, -5.0, 5.0)
    lr = LogisticRegression(C=C, max_iter=1000)
    lr.fit(z[usable], swapped[usable])
    return {"mean": mean, "scale": scale, "weight": lr.coef_[0], "bias": float(lr.intercept_[0])}


def write_text(model, path):
    with open(path, "w") as f:
        for key in ("mean", "scale", "weight"):
            f.write(" ".join(repr(float(v)) for v in model[key]) + "\n")
        f.write(f"{model['bias']!r}\n")
