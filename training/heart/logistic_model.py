"""The heart analysis's logistic models (identity, rhythm choice, reliability) as
analysis/logistic.hpp evaluates them: each input less its mean, over its standard deviation (1 for
an input that does not vary), held within +-5, then a logistic regression; and their text files
for heart_training_tool.
"""
import numpy as np
from sklearn.linear_model import LogisticRegression


def standardised(x, model):
    return np.clip((x - model["mean"]) / model["scale"], -5.0, 5.0)


def fit(x, y, c, max_iter, class_weight=None, scaled_on=None, fitted_on=None):
    """Mean and scale from the rows scaled_on, the regression fitted on the rows fitted_on (both
    every row when None)."""
    every = slice(None)
    rows = x[every if scaled_on is None else scaled_on]
    mean = rows.mean(axis=0)
    scale = rows.std(axis=0)
    scale[scale <= 0] = 1.0
    z = standardised(x, {"mean": mean, "scale": scale})
    lr = LogisticRegression(C=c, class_weight=class_weight, max_iter=max_iter)
    fitted = every if fitted_on is None else fitted_on
    lr.fit(z[fitted], y[fitted])
    return {"mean": mean, "scale": scale, "weight": lr.coef_[0], "bias": float(lr.intercept_[0])}


def write_text(model, path, extra=()):
    """Mean, scale and weights a line each, then the bias and the `extra` keys' values a line
    each."""
    with open(path, "w") as f:
        for key in ("mean", "scale", "weight"):
            f.write(" ".join(repr(float(v)) for v in model[key]) + "\n")
        for key in ("bias",) + tuple(extra):
            f.write(f"{model[key]!r}\n")
