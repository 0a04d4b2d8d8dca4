"""The rhythm-choice model: which candidate rhythm (analysis/heart_rate.hpp, rhythm_evidence) the
analysis decodes. A logistic regression over each candidate's evidence, learned on recordings
analysed by a frame network that never saw them; the label of a candidate is whether it is the
one nearest the annotated rate, within 15 % of it (a recording's rate drifts, and the candidates
are the whole recording's while the annotated stretch is a few seconds of it: the nearest, not
only one within a few bpm, is the right choice). The analysis decodes the candidate with the
highest log odds.
"""
import numpy as np
from sklearn.linear_model import LogisticRegression

EVIDENCE = ["fit", "fit_gap", "periodicity", "s1_cycle", "s1_half", "rate", "systole", "weak",
            "missed"]
NEAR = 0.15
C = 1.0


def candidates(row):
    """A table row's candidates: their rates and evidence."""
    text = row["candidates"]
    if text == "-":
        return np.zeros(0), np.zeros((0, len(EVIDENCE)))
    values = np.array([[float(v) for v in part.split(",")] for part in text.split(";")])
    return values[:, 0], values[:, 1:]


def table(scores):
    """Evidence of every candidate of every recording with a heart, its label, and the index of
    its recording in `scores`."""
    xs, ys, owner = [], [], []
    for i, s in enumerate(scores):
        if s["kind"] == "noise" or s["reference_rate"] <= 0:
            continue
        rate, x = candidates(s["row"])
        if len(rate) == 0:
            continue
        error = np.abs(rate - s["reference_rate"]) / s["reference_rate"]
        y = np.zeros(len(rate), dtype=bool)
        if error.min() <= NEAR:
            y[int(np.argmin(error))] = True
        xs.append(x)
        ys.append(y)
        owner += [i] * len(rate)
    return np.concatenate(xs), np.concatenate(ys), np.array(owner)


def train(x, y):
    mean = x.mean(axis=0)
    scale = x.std(axis=0)
    scale[scale <= 0] = 1.0
    z = np.clip((x - mean) / scale, -5.0, 5.0)
    lr = LogisticRegression(C=C, max_iter=2000)
    lr.fit(z, y)
    return {"mean": mean, "scale": scale, "weight": lr.coef_[0], "bias": float(lr.intercept_[0])}


def write_text(model, path):
    with open(path, "w") as f:
        for key in ("mean", "scale", "weight"):
            f.write(" ".join(repr(float(v)) for v in model[key]) + "\n")
        f.write(f"{model['bias']!r}\n")
