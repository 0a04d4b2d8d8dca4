#!/usr/bin/python3
"""Checks that the program's lung-sound analysis gives what training expects: runs the built
lung_features_dump --analyse (the C++ analysis with the compiled-in models) over recordings and
compares its probabilities and events with the same steps in Python on the fitted models that
train.py saved. Run after train.py and a rebuild with its analysis/lung_model_data.cpp.

Usage: training/lungs/check_runtime.py [--data DIR] [--tool PATH] [--models FILE] [--count N]
"""

import argparse
import os
import pickle
import struct
import subprocess
import sys

import numpy as np
import soundfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lung_data  # noqa: E402
import lung_runtime as rt  # noqa: E402

parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
parser.add_argument("--data", default="/work/shared/data/sprsound")
parser.add_argument("--tool", default="build/analysis/lung_features_dump")
parser.add_argument("--models", default="/tmp/lung_models.pkl")
parser.add_argument("--cache", default="/tmp/lung_features.npz")
parser.add_argument("--count", type=int, default=200, help="every n-th recording so many")
args = parser.parse_args()

with open(args.models, "rb") as f:
    trained = pickle.load(f)
recordings = lung_data.load_recordings(args.data)
frames, summaries = lung_data.compute_features(recordings, args.tool, args.cache)
chosen = np.linspace(0, len(recordings) - 1, min(args.count, len(recordings))).astype(int)

process = subprocess.Popen([args.tool, "--analyse"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
worst_p, calls_differ, events_differ = 0.0, 0, 0
for i in chosen:
    samples, _ = soundfile.read(recordings[i]["path"], dtype="float32")
    process.stdin.write(struct.pack("<I", len(samples)) + samples.astype("<f4").tobytes())
    process.stdin.flush()
    values = struct.unpack("<6d", process.stdout.read(48))
    (count,) = struct.unpack("<I", process.stdout.read(4))
    events = [struct.unpack("<ddI", process.stdout.read(20)) for _ in range(count)]
    p_cpp = np.array(values[:5])

    cas_p = trained["frame_models"][0].predict_proba(frames[i])[:, 1]
    das_p = trained["frame_models"][1].predict_proba(frames[i])[:, 1]
    x = rt.record_inputs(summaries[i], cas_p, das_p)[None, :]
    p = trained["record_model"].predict_proba(x)[0] * np.exp(trained["log_weights"])
    p /= p.sum()
    call = int(np.argmax(p))
    expected = rt.find_events(frames[i], cas_p, das_p, call, trained["events"])
    worst_p = max(worst_p, float(np.max(np.abs(p - p_cpp))))
    calls_differ += int(call != int(np.argmax(p_cpp)))
    found = [(round(s, 6), round(e, 6), rt.EVENT_NAMES[t]) for s, e, t in events]
    wanted = [(round(s, 6), round(e, 6), n) for s, e, n in expected]
    if found != wanted:
        events_differ += 1
        print(f"{recordings[i]['name']}: events {found} against {wanted}")
process.stdin.close()
process.wait()
print(f"{len(chosen)} recordings: probabilities within {worst_p:.2e}, calls differ on "
      f"{calls_differ}, events differ on {events_differ}")
sys.exit(0 if worst_p < 1e-4 and calls_differ == 0 and events_differ == 0 else 1)
