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


def read_patients(circor):
    """Patient id -> its row of patients.csv."""
    with open(os.path.join(circor, "patients.csv"), newline="") as f:
        return {int(row["Patient ID"]): row for row in csv.DictReader(f)}


def patient_groups(patients):
    """Patient id -> group id, for read_patients' rows."""
    extra = {}
    for p, row in patients.items():
        other = row["Additional ID"]
        extra[p] = int(float(other)) if other not in ("", "nan") else None
    return linked_groups(extra)


def recording_names(circor):
    """The recordings: the FLACs' names less the extension, in the order of the file names."""
    return [name[:-5] for name in sorted(os.listdir(circor)) if name.endswith(".flac")]


def prepare_audio(circor, stem, work_dir):
    """Writes WORK_DIR/audio/{stem}.f32, the recording at 8000 Hz, unless it is already there;
    returns the recording's length in seconds."""
    path = os.path.join(circor, stem + ".flac")
    out = os.path.join(work_dir, "audio", stem + ".f32")
    info = soundfile.info(path)
    assert info.samplerate == 4000, path
    if not os.path.exists(out) or os.path.getsize(out) != 2 * info.frames * 4:
        x, _ = soundfile.read(path, dtype="float64")
        if x.ndim > 1:
            x = x[:, 0]
        resample_poly(x, 2, 1).astype("<f4").tofile(out)
    return info.frames / 4000.0


def main():
    data_dir, work_dir = sys.argv[1], sys.argv[2]
    circor = os.path.join(data_dir, "circor")
    os.makedirs(os.path.join(work_dir, "audio"), exist_ok=True)
    patients = read_patients(circor)
    groups = patient_groups(patients)

    rows = []
    for stem in recording_names(circor):
        if not os.path.exists(os.path.join(circor, stem + ".tsv")):
            continue
        states = np.loadtxt(os.path.join(circor, stem + ".tsv"), ndmin=2)
        if states.size == 0 or not np.any(states[:, 2] > 0):
            continue
        patient = int(stem.split("_")[0])
        seconds = prepare_audio(circor, stem, work_dir)
        rows.append([stem, patient, groups[patient], patients[patient]["Murmur"], seconds])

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
