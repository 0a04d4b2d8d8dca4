"""The CirCor recordings as the murmur model sees them: every 4000 Hz FLAC resampled to 8000 Hz
float32 (as the recorder saves a pair, by training/heart/prepare_recordings.py's prepare_audio),
each recording's patient, linked group (children recorded twice under two ids share one), fold,
the patient's murmur label, and whether the recording is at a site where the murmur was heard.
"""
import os
import sys

import numpy as np
from sklearn.model_selection import GroupKFold

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "heart"))
from prepare_recordings import (  # noqa: E402
    patient_groups, prepare_audio, read_patients, recording_names)

FOLDS = 5


def prepare(circor, work_dir):
    """Writes WORK_DIR/audio/{recording}.f32 for every recording (kept when already there) and
    returns the recordings as a list of dicts, in name order, each with its fold."""
    os.makedirs(os.path.join(work_dir, "audio"), exist_ok=True)
    patients = read_patients(circor)
    groups = patient_groups(patients)
    rows = []
    for stem in recording_names(circor):
        patient = int(stem.split("_")[0])
        site = stem.split("_")[1]
        seconds = prepare_audio(circor, stem, work_dir)
        row = patients[patient]
        sites = row["Murmur locations"].split("+") if row["Murmur"] == "Present" else []
        rows.append({
            "recording": stem, "patient": patient, "group": groups[patient], "site": site,
            "murmur": row["Murmur"], "at_murmur_site": site in sites,
            "systolic": row["Systolic murmur timing"] not in ("", "nan"),
            "diastolic": row["Diastolic murmur timing"] not in ("", "nan"),
            "seconds": seconds,
        })
    # Folds over patients (linked ids together), the same split whatever the recordings' order.
    patient_ids = sorted(patients)
    fold_of_patient = {}
    splitter = GroupKFold(n_splits=FOLDS)
    for k, (_, test) in enumerate(splitter.split(patient_ids, groups=[groups[p] for p in patient_ids])):
        for i in test:
            fold_of_patient[patient_ids[i]] = k
    for r in rows:
        r["fold"] = fold_of_patient[r["patient"]]
    return rows


if __name__ == "__main__":
    recs = prepare(sys.argv[1], sys.argv[2])
    print(len(recs), "recordings of", len({r["patient"] for r in recs}), "patients")


NOISE_RECORDINGS = 48


def noise_recordings(work_dir):
    """Recordings of no heart at all, as a chest piece off the chest or rubbed gives them: white,
    pink and brown noise, low rumble, mains hum over a floor, at levels from 0.001 to 0.3 RMS and
    10 to 30 s long. Written to WORK_DIR/audio/noise_{i}.f32 at 8000 Hz and returned as rows of
    their own kind ("Noise"), in no fold: they join every training set as recordings with no
    murmur that are too poor to say, and no score counts them."""
    rows = []
    fs = 8000
    for i in range(NOISE_RECORDINGS):
        rng = np.random.RandomState(1000 + i)
        n = int(fs * (10 + 20 * rng.rand()))
        kind = i % 6
        white = rng.randn(n)
        spectrum = np.fft.rfft(white)
        f = np.maximum(np.fft.rfftfreq(n, 1 / fs), 1.0)
        if kind == 0:
            x = white
        elif kind == 1:
            x = np.fft.irfft(spectrum / np.sqrt(f), n)
        elif kind == 2:
            x = np.fft.irfft(spectrum / f, n)
        elif kind == 3:
            x = np.fft.irfft(spectrum * (f < 80 + 120 * rng.rand()), n)
        elif kind == 4:
            t = np.arange(n) / fs
            mains = 50.0 if rng.rand() < 0.5 else 60.0
            x = sum(np.sin(2 * np.pi * mains * h * t + rng.rand() * 6.28) / h for h in (1, 2, 3, 5))
            x = x + 0.05 * white
        else:
            # Bursts of handling noise over a quiet floor.
            envelope = np.repeat(rng.rand(n // 400 + 1) ** 4, 400)[:n]
            x = np.fft.irfft(spectrum / np.sqrt(f), n) * envelope + 0.01 * white
        x = x / (np.std(x) + 1e-12) * 10 ** rng.uniform(-3, np.log10(0.3))
        name = f"noise_{i}"
        x.astype("<f4").tofile(os.path.join(work_dir, "audio", name + ".f32"))
        rows.append({
            "recording": name, "patient": -1 - i, "group": -1 - i, "site": "none",
            "murmur": "Noise", "at_murmur_site": False, "systolic": False, "diastolic": False,
            "seconds": n / fs, "fold": -1,
        })
    return rows
