"""The rhythm-choice model: which candidate rhythm (analysis/heart_rate.hpp, rhythm_evidence) the
analysis decodes. A logistic regression over each candidate's evidence, learned on recordings
analysed by a frame network that never saw them; the label of a candidate is whether it is the
one nearest the annotated rate, within 15 % of it (a recording's rate drifts, and the candidates
are the whole recording's while the annotated stretch is a few seconds of it: the nearest, not
only one within a few bpm, is the right choice). The analysis decodes the candidate with the
highest log odds.
"""
import numpy as np

import logistic_model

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
    return logistic_model.fit(x, y, C, 2000)


write_text = logistic_model.write_text
