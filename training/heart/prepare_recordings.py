"""Prepares the annotated heart recordings for training: each 4000 Hz FLAC resampled to 8000 Hz
float32 (as the recorder saves a pair), raw little-endian, and a manifest with every recording's
patient, its linked group (children recorded twice under two ids share one) and its fold.

    prepare_recordings.py DATA_DIR WORK_DIR

Writes WORK_DIR/audio/{recording}.f32 and WORK_DIR/manifest.tsv (recording, patient, group, fold,
murmur, seconds). Folds: GroupKFold(5) over the groups, so no child is in two folds.
"""
import csv
import os
import sys

import numpy as np
import soundfile
from scipy.signal import resample_poly
from sklearn.model_selection import GroupKFold

FOLDS = 5


def linked_groups(patients):
    """Patient id -> group id: a patient and its Additional ID share the smaller id."""
    parent = {p: p for p in patients}

    def find(p):
        while parent[p] != p:
            parent[p] = parent[parent[p]]
            p = parent[p]
        return p

    for p, other in patients.items():
        if other is not None and other in parent:
            a, b = find(p), find(other)
            parent[max(a, b)] = min(a, b)
    return {p: find(p) for p in patients}


def main():
    data_dir, work_dir = sys.argv[1], sys.argv[2]
    circor = os.path.join(data_dir, "circor")
    os.makedirs(os.path.join(work_dir, "audio"), exist_ok=True)
    patients, murmur = {}, {}
    with open(os.path.join(circor, "patients.csv"), newline="") as f:
        for row in csv.DictReader(f):
            extra = row["Additional ID"]
            patients[int(row["Patient ID"])] = int(float(extra)) if extra not in ("", "nan") else None
            murmur[int(row["Patient ID"])] = row["Murmur"]
    groups = linked_groups(patients)

    rows = []
    for name in sorted(os.listdir(circor)):
        if not name.endswith(".flac"):
            continue
        stem = name[:-5]
        if not os.path.exists(os.path.join(circor, stem + ".tsv")):
            continue
        states = np.loadtxt(os.path.join(circor, stem + ".tsv"), ndmin=2)
        if states.size == 0 or not np.any(states[:, 2] > 0):
            continue
        patient = int(stem.split("_")[0])
        out = os.path.join(work_dir, "audio", stem + ".f32")
        x, fs = soundfile.read(os.path.join(circor, name), dtype="float64")
        if x.ndim > 1:
            x = x[:, 0]
        assert fs == 4000, name
        y = resample_poly(x, 2, 1).astype("<f4")
        if not os.path.exists(out) or os.path.getsize(out) != y.nbytes:
            y.tofile(out)
        rows.append([stem, patient, groups[patient], murmur[patient], len(y) / 8000.0])

    fold_of = np.zeros(len(rows), dtype=int)
    splitter = GroupKFold(n_splits=FOLDS)
    for k, (_, test) in enumerate(splitter.split(rows, groups=[r[2] for r in rows])):
        fold_of[test] = k
    with open(os.path.join(work_dir, "manifest.tsv"), "w") as f:
        f.write("recording\tpatient\tgroup\tfold\tmurmur\tseconds\n")
        for r, k in zip(rows, fold_of):
            f.write(f"{r[0]}\t{r[1]}\t{r[2]}\t{k}\t{r[3]}\t{r[4]:.3f}\n")
    print(f"{len(rows)} recordings of {len(set(r[1] for r in rows))} patients in {FOLDS} folds")


if __name__ == "__main__":
    main()
