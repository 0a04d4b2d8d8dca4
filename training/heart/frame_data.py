"""The frame network's training data: each recording's envelope features (as the program computes
them, dumped by heart_training_tool frames) in a window around every annotated frame, and the
frame's state.
"""
import csv
import os

import numpy as np

FEATURES = 4
FRAME_RATE = 50.0
# The window the network reads: 0.48 s either side in steps of 40 ms (at 150 bpm a whole cycle
# either side, so the order of the two sounds is in view).
OFFSETS = list(range(-24, 25, 2))


def read_manifest(work_dir):
    with open(os.path.join(work_dir, "manifest.tsv")) as f:
        return list(csv.DictReader(f, delimiter="\t"))


def frame_states(rows, count):
    """State 0-3 (S1, systole, S2, diastole) of each frame's centre, -1 where not annotated."""
    states = np.full(count, -1, dtype=np.int8)
    centres = (np.arange(count) + 0.5) / FRAME_RATE
    for a, b, s in rows:
        if s == 0:
            continue
        states[(centres >= a) & (centres < b)] = s - 1
    return states


def windows(frames, offsets=None):
    """The network's input for every frame: the features at each offset, zero beyond the ends."""
    offsets = OFFSETS if offsets is None else offsets
    n = len(frames)
    before, after = max(0, -min(offsets)), max(0, max(offsets))
    padded = np.zeros((n + before + after, FEATURES), dtype=np.float32)
    padded[before:before + n] = frames
    return np.concatenate([padded[before + o:before + o + n] for o in offsets], axis=1)


def annotation_path(data_dir, work_dir, name):
    """The expert's segmentation of a recording, or a synthetic heart's labels."""
    if name.startswith("synthetic_"):
        return os.path.join(work_dir, "labels", name + ".tsv")
    return os.path.join(data_dir, "circor", name + ".tsv")


def load_recording(data_dir, work_dir, name):
    frames = np.fromfile(os.path.join(work_dir, "frames", name + ".frames"),
                         dtype="<f4").reshape(-1, FEATURES)
    rows = np.loadtxt(annotation_path(data_dir, work_dir, name), ndmin=2)
    return frames, frame_states([(a, b, int(s)) for a, b, s in rows], len(frames))


def training_set(data_dir, work_dir, names, step=1):
    """Inputs and states of the annotated frames of `names`, every `step`-th frame (of a
    synthetic heart, labelled over its whole length, every 3 * step-th: they are there for the
    rates and floors the children lack, not to outweigh them)."""
    xs, ys = [], []
    for name in names:
        frames, states = load_recording(data_dir, work_dir, name)
        x = windows(frames)
        every = 3 * step if name.startswith("synthetic_") else step
        keep = np.flatnonzero(states >= 0)[::every]
        xs.append(x[keep])
        ys.append(states[keep])
    return np.concatenate(xs), np.concatenate(ys)
