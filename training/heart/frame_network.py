"""Trains the frame network (one hidden layer of ReLUs, softmax over the four states) on the
annotated frames of a set of recordings, and writes it as the text file heart_training_tool reads.
"""
import numpy as np
from sklearn.neural_network import MLPClassifier

import frame_data

HIDDEN = 32
EPOCHS = 20
FRAME_STEP = 2  # every other annotated frame: neighbours are nearly alike
SEED = 0
# The scaled log likelihoods weigh half against the durations' terms: neighbouring frames
# read overlapping windows, so their evidence is far from independent (set on fold 0 alone).
EMISSION_WEIGHT = 0.5
# Gaussians fitted to the recording's own decoding added in with this weight (set on fold 0).
SELF_FIT_WEIGHT = 0.3


def train(data_dir, work_dir, names):
    x, y = frame_data.training_set(data_dir, work_dir, names, step=FRAME_STEP)
    net = MLPClassifier(hidden_layer_sizes=(HIDDEN,), alpha=1e-4, batch_size=1024,
                        max_iter=EPOCHS, tol=0.0, n_iter_no_change=EPOCHS + 1,
                        random_state=SEED)
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # stopping after EPOCHS is the plan, not a failure
        net.fit(x, y)
    prior = np.bincount(y, minlength=4) / len(y)
    return {"offsets": list(frame_data.OFFSETS),
            "w1": net.coefs_[0].T.astype(np.float32),   # hidden x inputs
            "b1": net.intercepts_[0].astype(np.float32),
            "w2": net.coefs_[1].T.astype(np.float32),   # states x hidden
            "b2": net.intercepts_[1].astype(np.float32),
            "log_prior": np.log(prior),
            "emission_weight": EMISSION_WEIGHT,
            "self_fit_weight": SELF_FIT_WEIGHT,
            "frame_accuracy": float(net.score(x, y))}


def read_text(path):
    """A network as write_text wrote it."""
    with open(path) as f:
        lines = f.read().split("\n")
    offsets = [int(v) for v in lines[0].split()[1:]]
    hidden = int(lines[1])
    row = [np.array([float(v) for v in lines[i].split()]) for i in range(2, 8)]
    inputs = len(offsets) * frame_data.FEATURES
    return {"offsets": offsets, "w1": row[0].reshape(hidden, inputs).astype(np.float32),
            "b1": row[1].astype(np.float32), "w2": row[2].reshape(4, hidden).astype(np.float32),
            "b2": row[3].astype(np.float32), "log_prior": row[4], "emission_weight": row[5][0],
            "self_fit_weight": float(lines[8]), "frame_accuracy": float("nan")}


def write_text(model, path):
    """Offsets (count, values), hidden size, the weights row by row, the log priors, the
    emission and self-fit weights."""
    with open(path, "w") as f:
        f.write(f"{len(model['offsets'])} {' '.join(map(str, model['offsets']))}\n")
        f.write(f"{len(model['b1'])}\n")
        for key in ("w1", "b1", "w2", "b2"):
            f.write(" ".join(repr(float(v)) for v in np.ravel(model[key])) + "\n")
        f.write(" ".join(repr(float(v)) for v in model["log_prior"]) + "\n")
        f.write(f"{float(model['emission_weight'])!r}\n{float(model['self_fit_weight'])!r}\n")
