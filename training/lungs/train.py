#!/usr/bin/python3
"""Trains the lung-sound models on SPRSound and writes them as C++ (analysis/lung_model_data.cpp).

Two frame models (gradient-boosted trees on the program's own frame features) give each 16 ms
frame a probability of a continuous (wheeze, rhonchi) and of a discontinuous (crackle) sound; a
record model (gradient-boosted trees on the recording's feature summary and those probabilities'
summaries) gives the recording's five-way call. The frame probabilities the record model trains
on are cross-fitted (each from frame models that did not see that patient), as they will be on a
new recording. Class weights, event thresholds and the event-naming pitches are chosen on the
training patients only.

Cross-validation by patient (GroupKFold, 5 folds) reports per fold and the mean: the challenge's
Task 2-2 (normal / CAS / DAS / CAS & DAS) and Task 2-1 (normal / adventitious) SE, SP and score,
and how many annotated events of each type the events found cover. Then the models are fitted
on every patient and written out.

Usage: training/lungs/train.py [--data DIR] [--tool PATH] [--out FILE] [--threads N]
Deterministic: fixed seeds, the same figures and the same model file from a re-run.
"""

import argparse
import os
import pickle
import sys
import time

parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
parser.add_argument("--data", default="/work/shared/data/sprsound")
parser.add_argument("--tool", default="build/analysis/lung_features_dump",
                    help="the lung_features_dump program of a build")
parser.add_argument("--cache", default="/tmp/lung_features.npz")
parser.add_argument("--out", default="analysis/lung_model_data.cpp")
parser.add_argument("--report", default="training/lungs/cross_validation.txt")
parser.add_argument("--models", default="/tmp/lung_models.pkl",
                    help="the fitted models, for check_runtime.py")
parser.add_argument("--threads", type=int, default=3)
parser.add_argument("--skip-cv", action="store_true", help="fit and write the models only")
args = parser.parse_args()
os.environ["OMP_NUM_THREADS"] = str(args.threads)

import numpy as np  # noqa: E402  (after the thread count is set)
from sklearn.ensemble import HistGradientBoostingClassifier  # noqa: E402
from sklearn.model_selection import GroupKFold  # noqa: E402
from sklearn.utils.class_weight import compute_sample_weight  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lung_data  # noqa: E402
import lung_export  # noqa: E402
import lung_runtime as rt  # noqa: E402

FRAME_STEP = 6  # every 6th annotated frame trains the frame models (neighbours are alike)
FRAME_PARAMS = dict(max_iter=100, learning_rate=0.1, max_leaf_nodes=31, min_samples_leaf=50,
                    l2_regularization=1.0, early_stopping=False, random_state=0)
RECORD_PARAMS = dict(max_iter=150, learning_rate=0.05, max_leaf_nodes=8, min_samples_leaf=10,
                     l2_regularization=1.0, early_stopping=False, random_state=0)
INNER_FOLDS = 3

log_lines = []


def log(text=""):
    print(text, flush=True)
    log_lines.append(text)


recordings = lung_data.load_recordings(args.data)
frames, summaries = lung_data.compute_features(recordings, args.tool, args.cache)
labels = np.array([r["label"] for r in recordings])
patients = np.array([r["patient"] for r in recordings])
durations = np.array([len(f) * lung_data.HOP / lung_data.FS for f in frames])
marks = [lung_data.frame_labels(r, len(f)) for r, f in zip(recordings, frames)]


def fit_frame_models(idx):
    """CAS and DAS frame models from the annotated frames of the recordings idx."""
    rows, cas, das = [], [], []
    for i in idx:
        if labels[i] == 4:
            continue  # poor quality: no events were marked
        annotated, c, d = marks[i]
        keep = np.flatnonzero(annotated)[::FRAME_STEP]
        rows.append(frames[i][keep])
        cas.append(c[keep])
        das.append(d[keep])
    x = np.concatenate(rows)
    models = []
    for y in (np.concatenate(cas), np.concatenate(das)):
        model = HistGradientBoostingClassifier(**FRAME_PARAMS)
        model.fit(x, y, sample_weight=compute_sample_weight("balanced", y))
        models.append(model)
    return models


def frame_probabilities(models, idx):
    """{record: (cas p, das p)} for the recordings idx."""
    x = np.concatenate([frames[i] for i in idx])
    split = np.cumsum([len(frames[i]) for i in idx])[:-1]
    cas = np.split(models[0].predict_proba(x)[:, 1], split)
    das = np.split(models[1].predict_proba(x)[:, 1], split)
    return {i: (c, d) for i, c, d in zip(idx, cas, das)}


def cross_fitted_probabilities(idx, folds):
    """Frame probabilities of each recording in idx from frame models that did not see its patient."""
    out = {}
    for inner_train, inner_test in GroupKFold(folds).split(idx, groups=patients[idx]):
        models = fit_frame_models(idx[inner_train])
        out.update(frame_probabilities(models, idx[inner_test]))
    return out


def record_matrix(idx, probabilities):
    return np.array([rt.record_inputs(summaries[i], *probabilities[i]) for i in idx])


def fit_record_model(x, y):
    model = HistGradientBoostingClassifier(**RECORD_PARAMS)
    model.fit(x, y, sample_weight=compute_sample_weight("balanced", y))
    return model


def tune_class_weights(p, y):
    """Log-weights of the classes normal, CAS, DAS, CAS & DAS (poor quality stays at 0) that
    maximise the Task 2-2 score of argmax(p · exp(w)), by coordinate ascent on a grid."""
    w = np.zeros(5)
    grid = np.arange(-2.0, 2.01, 0.25)

    def objective(weights):
        calls = np.argmax(p * np.exp(weights), axis=1)
        (_, _, s22), (_, _, s21) = rt.scores(y, calls)
        return s22 + 0.5 * s21  # ties of 2-2 go to the better 2-1

    best = objective(w)
    for _ in range(3):
        for k in range(4):
            for g in grid:
                trial = w.copy()
                trial[k] = g
                value = objective(trial)
                if value > best + 1e-12:
                    best, w = value, trial
    return w


def tune_event_thresholds(idx, probabilities):
    """Smoothed-probability thresholds of CAS and DAS events: the best frame-level F1 over the
    annotated frames of idx."""
    chosen = []
    for which, column in ((0, 1), (1, 2)):
        s, y = [], []
        for i in idx:
            if labels[i] == 4:
                continue
            annotated = marks[i][0]
            s.append(rt.moving_mean(probabilities[i][which], rt.SMOOTH_HALF)[annotated])
            y.append(marks[i][column][annotated])
        s, y = np.concatenate(s), np.concatenate(y)
        best, best_t = -1.0, 0.5
        for t in np.arange(0.2, 0.951, 0.05):
            called = s >= t
            tp = np.sum(called & y)
            f1 = 2 * tp / max(1, np.sum(called) + np.sum(y))
            if f1 > best:
                best, best_t = f1, float(t)
        chosen.append(best_t)
    return chosen


def best_split(values, is_low):
    """Threshold on values best telling is_low (below) from the rest, by balanced accuracy;
    0 (never low) unless it tells them apart better than 0.65."""
    values, is_low = np.asarray(values), np.asarray(is_low, bool)
    if is_low.sum() < 3 or (~is_low).sum() < 3:
        return 0.0
    best, best_t = 0.0, 0.0
    for t in np.unique(values):
        low = values < t
        accuracy = 0.5 * (np.mean(low[is_low]) + np.mean(~low[~is_low]))
        if accuracy > best:
            best, best_t = accuracy, float(t)
    return best_t if best >= 0.65 else 0.0


def naming_pitches(idx):
    """Rhonchi below this ridge pitch (kHz) and coarse crackles below this centroid (kHz),
    from the annotated events of idx."""
    ridge, rhonchi, centre, coarse = [], [], [], []
    for i in idx:
        t = lung_data.frame_times(len(frames[i]))
        for start, end, kind in recordings[i]["events"]:
            inside = (t >= start) & (t < end)
            if not inside.any():
                continue
            if kind in ("Wheeze", "Rhonchi"):
                ridge.append(rt.tone_pitch(frames[i][inside]))
                rhonchi.append(kind == "Rhonchi")
            if kind in ("Fine Crackle", "Coarse Crackle"):
                centre.append(np.median(frames[i][inside, lung_data.CENTROID_KHZ].astype(np.float64)))
                coarse.append(kind == "Coarse Crackle")
    return best_split(ridge, rhonchi), best_split(centre, coarse)


EVENT_TYPES = ["Wheeze", "Rhonchi", "Stridor", "Fine Crackle", "Coarse Crackle", "Wheeze+Crackle"]
MATCHES_CLASS = {"Wheeze": {"wheeze", "rhonchi", "stridor", "wheeze_crackle"},
                 "Rhonchi": {"wheeze", "rhonchi", "stridor", "wheeze_crackle"},
                 "Stridor": {"wheeze", "rhonchi", "stridor", "wheeze_crackle"},
                 "Fine Crackle": {"fine_crackle", "coarse_crackle", "wheeze_crackle"},
                 "Coarse Crackle": {"fine_crackle", "coarse_crackle", "wheeze_crackle"},
                 "Wheeze+Crackle": {"wheeze_crackle"}}
EXACT = {"Wheeze": "wheeze", "Rhonchi": "rhonchi", "Stridor": "stridor",
         "Fine Crackle": "fine_crackle", "Coarse Crackle": "coarse_crackle",
         "Wheeze+Crackle": "wheeze_crackle"}


def event_counts(recording, found):
    """Per annotated type: [events, covered by a found event of its class, of its exact type]."""
    counts = {k: [0, 0, 0] for k in EVENT_TYPES}
    for start, end, kind in recording["events"]:
        if kind not in counts:
            continue
        counts[kind][0] += 1
        overlapping = {name for s, e, name in found if min(e, end) > max(s, start)}
        if overlapping & MATCHES_CLASS[kind]:
            counts[kind][1] += 1
        if EXACT[kind] in overlapping:
            counts[kind][2] += 1
    return counts


def train(idx):
    """Every model and setting from the recordings idx; also what the tuning saw."""
    probabilities = cross_fitted_probabilities(idx, INNER_FOLDS)
    x = record_matrix(idx, probabilities)
    oof = np.zeros((len(idx), 5))
    for inner_train, inner_test in GroupKFold(INNER_FOLDS).split(idx, groups=patients[idx]):
        model = fit_record_model(x[inner_train], labels[idx][inner_train])
        oof[inner_test] = model.predict_proba(x[inner_test])
    weights = tune_class_weights(oof, labels[idx])
    cas_threshold, das_threshold = tune_event_thresholds(idx, probabilities)
    rhonchi_khz, coarse_khz = naming_pitches(idx)
    return {
        "frame_models": fit_frame_models(idx),
        "record_model": fit_record_model(x, labels[idx]),
        "log_weights": weights,
        "events": dict(cas_threshold=cas_threshold, das_threshold=das_threshold,
                       rhonchi_khz=rhonchi_khz, coarse_khz=coarse_khz),
    }


def evaluate(trained, idx):
    probabilities = frame_probabilities(trained["frame_models"], idx)
    p = trained["record_model"].predict_proba(record_matrix(idx, probabilities))
    calls = np.argmax(p * np.exp(trained["log_weights"]), axis=1)
    counts = {k: [0, 0, 0] for k in EVENT_TYPES}
    found_in_normal, normal_minutes = 0, 0.0
    for i, call in zip(idx, calls):
        found = rt.find_events(frames[i], *probabilities[i], call, trained["events"])
        for k, v in event_counts(recordings[i], found).items():
            counts[k] = [a + b for a, b in zip(counts[k], v)]
        if labels[i] == 0:
            found_in_normal += len(found)
            normal_minutes += durations[i] / 60
    return calls, counts, found_in_normal / max(normal_minutes, 1e-9)


def format_scores(s22, s21):
    return (f"2-2 score {s22[2]:.3f} (SE {s22[0]:.3f}, SP {s22[1]:.3f})   "
            f"2-1 score {s21[2]:.3f} (SE {s21[0]:.3f}, SP {s21[1]:.3f})")


def format_events(counts):
    parts = []
    for k in EVENT_TYPES:
        n, cls, exact = counts[k]
        if n:
            parts.append(f"{k} {cls}/{n} found, {exact}/{n} named")
    return "; ".join(parts)


def format_mean_sensitivity(fold_counts):
    """Per type: the mean over the folds that hold such events of the share found and named."""
    parts = []
    for k in EVENT_TYPES:
        held = [c[k] for c in fold_counts if c[k][0]]
        if held:
            found = np.mean([c[1] / c[0] for c in held])
            named = np.mean([c[2] / c[0] for c in held])
            parts.append(f"{k} {found:.2f} found, {named:.2f} named ({len(held)} folds)")
    return "; ".join(parts)


started = time.time()
log(f"SPRSound: {len(recordings)} recordings of {len(set(patients))} patients, "
    f"{sum(len(f) for f in frames)} frames")
if not args.skip_cv:
    log("Cross-validation by patient (GroupKFold, 5 folds):")
    all_idx = np.arange(len(recordings))
    fold_scores = []
    fold_counts = []
    total_counts = {k: [0, 0, 0] for k in EVENT_TYPES}
    for fold, (tr, te) in enumerate(GroupKFold(5).split(all_idx, groups=patients)):
        trained = train(tr)
        calls, counts, per_minute = evaluate(trained, te)
        s22, s21 = rt.scores(labels[te], calls)
        fold_scores.append((s22, s21))
        fold_counts.append(counts)
        for k, v in counts.items():
            total_counts[k] = [a + b for a, b in zip(total_counts[k], v)]
        log(f"fold {fold + 1} ({len(te)} recordings, {len(set(patients[te]))} patients): "
            f"{format_scores(s22, s21)}")
        log(f"  events: {format_events(counts)}; {per_minute:.1f} events per minute in "
            f"normal recordings; settings {trained['events']}, "
            f"log class weights {np.round(trained['log_weights'], 2).tolist()}")
    mean22 = np.mean([s[0] for s in fold_scores], axis=0)
    mean21 = np.mean([s[1] for s in fold_scores], axis=0)
    log(f"mean of folds: {format_scores(mean22, mean21)}")
    log(f"events over all folds: {format_events(total_counts)}")
    log(f"events, mean of folds: {format_mean_sensitivity(fold_counts)}")

final = train(np.arange(len(recordings)))
# Named without the paths it ran with: the same data give the same file from any folder.
lung_export.write(args.out, final, "training/lungs/train.py",
                  f"SPRSound ({len(recordings)} recordings of {len(set(patients))} patients)")
with open(args.models, "wb") as f:
    pickle.dump(final, f)
if final["events"]["coarse_khz"] == 0.0:
    log("coarse crackles are never named: on the training patients the spectral centroid of the "
        "annotated ones does not tell them from fine crackles at 0.65 balanced accuracy "
        f"({sum(k == 'Coarse Crackle' for r in recordings for _, _, k in r['events'])} annotated); "
        "stridor is never named (one annotated)")
log(f"final settings {final['events']}, log class weights "
    f"{np.round(final['log_weights'], 2).tolist()}; written {args.out} "
    f"({os.path.getsize(args.out) // 1024} KB of source)")
log(f"took {time.time() - started:.0f} s")
EARLIER = "== Earlier runs (kept by train.py from the report it replaces) =="
if args.report:
    earlier = []
    if os.path.exists(args.report):
        with open(args.report) as f:
            old = f.read().splitlines()
        if EARLIER in old:
            earlier = old[old.index(EARLIER):]
    with open(args.report, "w") as f:
        f.write("\n".join(log_lines + [""] + earlier if earlier else log_lines) + "\n")
