"""The SPRSound recordings, their labels and their features as the program computes them.

The features come from the C++ tool lung_features_dump (analysis/lung_features_dump.cpp), fed
each recording as float32 samples at 8000 Hz, so training sees what the program sees. They are
cached in one .npz file (under /tmp by default) keyed by the tool's modification time.
"""

import glob
import json
import os
import struct
import subprocess

import numpy as np
import soundfile

FS = 8000.0
HOP = 128
WINDOW = 512
BASE_COUNT = 29           # lung_base_count
FRAME_INPUTS = 3 * BASE_COUNT + 4  # and lung_context_peaks
SUMMARY_COUNT = 6 * BASE_COUNT
RIDGE_PROMINENCE = 21     # columns of the base measures (analysis/lung_features.hpp)
RIDGE_KHZ = 22
CENTROID_KHZ = 18

RECORD_CLASSES = ["normal", "cas", "das", "cas_das", "poor_quality"]
RECORD_LABELS = {"Normal": 0, "CAS": 1, "DAS": 2, "CAS & DAS": 3, "Poor Quality": 4}
CAS_EVENTS = {"Wheeze", "Rhonchi", "Stridor", "Wheeze+Crackle"}
DAS_EVENTS = {"Fine Crackle", "Coarse Crackle", "Wheeze+Crackle"}


def frame_times(count):
    """Centre of each frame in seconds, as lung_frames::time_s."""
    return (np.arange(count) * HOP + WINDOW / 2.0) / FS


def load_recordings(data_dir):
    """Every recording: name, patient id (first field of the name), record label, events."""
    recordings = []
    for path in sorted(glob.glob(os.path.join(data_dir, "*.flac"))):
        name = os.path.basename(path)[:-5]
        with open(os.path.join(data_dir, name + ".json")) as f:
            meta = json.load(f)
        events = [(float(e["start"]) / 1000.0, float(e["end"]) / 1000.0, e["type"])
                  for e in meta["event_annotation"]]
        events.sort()
        recordings.append({
            "name": name,
            "path": path,
            "patient": name.split("_")[0],
            "label": RECORD_LABELS[meta["record_annotation"]],
            "events": events,
        })
    return recordings


def _read_exact(stream, size):
    data = stream.read(size)
    if len(data) != size:
        raise RuntimeError("lung_features_dump ended early")
    return data


def compute_features(recordings, tool, cache):
    """Frame inputs (list of arrays, frames x FRAME_INPUTS) and summaries (records x SUMMARY_COUNT)."""
    key = f"{os.path.getmtime(tool)}:{len(recordings)}"
    if os.path.exists(cache):
        stored = np.load(cache, allow_pickle=False)
        if str(stored["key"]) == key:
            counts = stored["counts"]
            frames = np.split(stored["frames"], np.cumsum(counts)[:-1])
            return frames, stored["summary"]
    process = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    frames, summary = [], []
    for r in recordings:
        samples, rate = soundfile.read(r["path"], dtype="float32")
        if rate != FS:
            raise ValueError(f"{r['path']}: {rate} Hz")
        process.stdin.write(struct.pack("<I", len(samples)) + samples.astype("<f4").tobytes())
        process.stdin.flush()
        (count,) = struct.unpack("<I", _read_exact(process.stdout, 4))
        block = _read_exact(process.stdout, 4 * count * FRAME_INPUTS)
        frames.append(np.frombuffer(block, "<f4").reshape(count, FRAME_INPUTS).copy())
        block = _read_exact(process.stdout, 4 * SUMMARY_COUNT)
        summary.append(np.frombuffer(block, "<f4").copy())
    process.stdin.close()
    process.wait()
    summary = np.array(summary)
    np.savez(cache, key=key, counts=np.array([len(f) for f in frames]),
             frames=np.concatenate(frames), summary=summary)
    return frames, summary


def frame_labels(recording, count):
    """Per frame: inside an annotated event (any type), inside a CAS event, inside a DAS event."""
    t = frame_times(count)
    annotated = np.zeros(count, bool)
    cas = np.zeros(count, bool)
    das = np.zeros(count, bool)
    for start, end, kind in recording["events"]:
        inside = (t >= start) & (t < end)
        annotated |= inside
        if kind in CAS_EVENTS:
            cas |= inside
        if kind in DAS_EVENTS:
            das |= inside
    return annotated, cas, das
