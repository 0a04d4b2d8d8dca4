#!/usr/bin/python3
"""Checks the compiled murmur model against the trainer's: the program's find_murmur (through
murmur_features_dump --analyse, built after train.py wrote analysis/murmur_model_data.cpp) must
give every recording the probability the fitted model (WORK_DIR/models.pkl) gives the inputs
the same build computes.

    check_runtime.py TOOL WORK_DIR
"""
import os
import pickle
import subprocess
import sys

import numpy as np


def main():
    tool, work = sys.argv[1], sys.argv[2]
    out = os.path.join(work, "analysed.tsv")
    subprocess.run([tool, "--analyse", os.path.join(work, "list.txt"), os.path.join(work, "audio"),
                    out], check=True)
    inputs = os.path.join(work, "check_features.tsv")
    subprocess.run([tool, os.path.join(work, "list.txt"), os.path.join(work, "audio"), inputs],
                   check=True)
    with open(os.path.join(work, "models.pkl"), "rb") as f:
        model = pickle.load(f)["murmur"]
    names, rows = [], []
    with open(inputs) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            names.append(parts[0])
            rows.append(np.array(parts[1:], dtype=np.float32))
    x = np.stack(rows)
    # Too few cycles (murmur_min_cycles; the count opens the last 17 inputs): 0.
    p = np.where(x[:, x.shape[1] - 17] < 3, 0.0, model.predict_proba(x)[:, 1])
    expected = dict(zip(names, p))
    worst, calls = 0.0, {}
    with open(out) as f:
        for line in f:
            name, p, call, _ = line.rstrip("\n").split("\t")
            worst = max(worst, abs(float(p) - expected[name]))
            calls[call] = calls.get(call, 0) + 1
    print(f"compiled murmur model: largest difference from the trainer's {worst:.2g}; calls {calls}")
    if worst > 1e-6:
        sys.exit("the compiled murmur model does not match the trained one")


if __name__ == "__main__":
    main()
