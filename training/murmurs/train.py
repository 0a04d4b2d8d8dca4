#!/usr/bin/python3
"""Trains the murmur models on the CirCor recordings and writes them as C++
(analysis/murmur_model_data.cpp).

Every recording is resampled to 8000 Hz as the recorder saves it, its heart sounds found by the
program's own analysis and its inputs computed by the program's own code (murmur_features_dump),
so the model learns from what it will see. Gradient-boosted trees give each recording:
P(murmur): trained on the recordings at a listed murmur site of a patient with a murmur
    against every recording of a patient without one (a murmur patient's other sites are left
    out: they may or may not carry it);
P(too poor): recordings of the patients the annotator could not call against all others;
P(diastolic), P(systolic): whether a murmur heard at a site is heard in that part of the cycle,
    from the patients' timing labels.
Recordings of noise without a heart (murmur_data.noise_recordings) join every training set as
recordings without a murmur that are too poor to say; no score counts them.
A site is present at P(murmur) >= t, t where the training recordings' sensitivity plus
specificity is highest; else unknown at P(too poor) >= u, else absent. A patient is present
when a site is confidently so, P(murmur) >= the patient threshold (at least t); else unknown
when at least a share of its sites do not rule a murmur out (present or unknown); else absent.
The patient threshold is the lowest that leaves 87 % of the training folds' Absent patients
uncalled (the weighted accuracy counts a missed murmur five times, so its best threshold sits
about there too, but wanders from fold to fold); u and the share maximise the challenge's weighted
accuracy. All are chosen on out-of-fold predictions of the training patients only.

Cross-validation by patient (GroupKFold, 5 folds, children recorded twice under two ids in one
fold): per fold, thresholds are chosen by an inner cross-validation over the other four folds,
then the models fitted on those four folds call the held-out patients. The report gives per
fold and the mean the weighted accuracy, patient sensitivity and specificity (Present against
Absent patients: a call of unknown is not present), and recording sensitivity and specificity
(recordings at a listed murmur site of a Present patient against recordings of Absent ones).

Usage: training/murmurs/train.py --tool BUILD/analysis/murmur_features_dump [--data DIR]
       [--work DIR] [--out FILE] [--report FILE]
Deterministic: fixed seeds, the same figures and the same model file from a re-run.
"""

import argparse
import itertools
import json
import multiprocessing
import os
import pickle
import subprocess
import sys
import time

parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
parser.add_argument("--data", default="/work/shared/data/circor")
parser.add_argument("--tool", default="build/analysis/murmur_features_dump")
parser.add_argument("--work", default="/tmp/auscora-murmurs")
parser.add_argument("--out", default="analysis/murmur_model_data.cpp")
parser.add_argument("--report", default="training/murmurs/cross_validation.txt")
parser.add_argument("--threads", type=int, default=3, help="models fitted at once")
parser.add_argument("--reuse-features", action="store_true",
                    help="read the work dir's features.tsv as it is (while changing the models only)")
parser.add_argument("--murmur-params", default="{}",
                    help="JSON overriding the murmur model's settings (to try others)")
parser.add_argument("--patient-specificity", type=float, default=0.87,
                    help="the patient threshold is the lowest at which this share of the training "
                         "folds' Absent patients is not called present (0: the one of the best "
                         "weighted accuracy)")
parser.add_argument("--unknown-min", type=float, default=0.0,
                    help="the lowest P(too poor) threshold tried")
parser.add_argument("--skip-cv", action="store_true", help="fit and write the models only")
args = parser.parse_args()
# One thread a fit and several fits at once: on a shared machine OpenMP's threads waiting on
# each other cost more than they gain.
os.environ["OMP_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402  (after the thread count is set)
from sklearn.ensemble import HistGradientBoostingClassifier  # noqa: E402
from sklearn.utils.class_weight import compute_sample_weight  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "lungs"))
import murmur_data  # noqa: E402
import lung_export  # noqa: E402  (the tree tables' format, shared with the lung models)

MURMUR_PARAMS = dict(max_iter=200, learning_rate=0.05, max_leaf_nodes=8, min_samples_leaf=20,
                     l2_regularization=1.0, early_stopping=False, random_state=0)
UNKNOWN_PARAMS = dict(max_iter=150, learning_rate=0.03, max_leaf_nodes=8, min_samples_leaf=20,
                      l2_regularization=1.0, early_stopping=False, random_state=0)
TIMING_PARAMS = dict(max_iter=30, learning_rate=0.1, max_depth=2, min_samples_leaf=3,
                     l2_regularization=1.0, early_stopping=False, random_state=0)
MURMUR_PARAMS.update(json.loads(args.murmur_params))
TIMING_THRESHOLD = 0.5
PRESENT_GRID = np.round(np.arange(0.01, 0.951, 0.01), 2)
UNKNOWN_GRID = np.round(np.concatenate([np.arange(0.1, 0.951, 0.05), [1.01]]), 3)
UNKNOWN_GRID = UNKNOWN_GRID[UNKNOWN_GRID >= args.unknown_min]
SHARES = (0.0, 0.5, 1.0)


def load():
    rows = murmur_data.prepare(args.data, args.work) + murmur_data.noise_recordings(args.work)
    names = [r["recording"] for r in rows]
    table = os.path.join(args.work, "features.tsv")
    listing = os.path.join(args.work, "list.txt")
    with open(listing, "w") as f:
        f.write("\n".join(names) + "\n")
    if not (args.reuse_features and os.path.exists(table)):
        subprocess.run([args.tool, listing, os.path.join(args.work, "audio"), table], check=True)
    by_name = {}
    with open(table) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            by_name[parts[0]] = np.array(parts[1:], dtype=np.float32)
    x = np.stack([by_name[n] for n in names])
    return rows, x


def fit(params, x, y):
    model = HistGradientBoostingClassifier(**params)
    model.fit(x, y, sample_weight=compute_sample_weight("balanced", y))
    return model


def murmur_rows(rows):
    """Indices and labels of the recordings the murmur model trains on."""
    idx = [i for i, r in enumerate(rows) if r["murmur"] in ("Absent", "Noise")
           or (r["murmur"] == "Present" and r["at_murmur_site"])]
    return np.array(idx), np.array([rows[i]["murmur"] == "Present" for i in idx], dtype=int)


def fit_models(rows, x, idx):
    """The models fitted on the recordings idx."""
    sub = [rows[i] for i in idx]
    m_idx, m_y = murmur_rows(sub)
    murmur = fit(MURMUR_PARAMS, x[idx][m_idx], m_y)
    unknown = fit(UNKNOWN_PARAMS, x[idx],
                  np.array([r["murmur"] in ("Unknown", "Noise") for r in sub], int))
    pos = m_idx[m_y == 1]
    timing = []
    for key in ("diastolic", "systolic"):
        y = np.array([sub[i][key] for i in pos], dtype=int)
        timing.append(fit(TIMING_PARAMS, x[idx][pos], y) if 0 < y.sum() < len(y) else float(y.mean()))
    return {"murmur": murmur, "unknown": unknown, "diastolic": timing[0], "systolic": timing[1]}


SCALAR_INPUTS = 17  # the row ends with these; the first is murmur_cycle_count_input
MIN_CYCLES = 3  # murmur_min_cycles: fewer, and the program calls the recording unknown


def predict(models, x):
    """P(murmur) and P(too poor) as the program reports them (P(murmur) 0 and too poor for a
    recording of too few cycles)."""
    few = x[:, x.shape[1] - SCALAR_INPUTS] < MIN_CYCLES
    p = np.where(few, 0.0, models["murmur"].predict_proba(x)[:, 1])
    q = np.where(few, 1.0, models["unknown"].predict_proba(x)[:, 1])
    return p, q


def patient_groups(rows, idx):
    """The patients of the recordings idx and, for each recording, its patient's position."""
    patients = sorted({rows[i]["patient"] for i in idx})
    at = {pt: j for j, pt in enumerate(patients)}
    return patients, np.array([at[rows[i]["patient"]] for i in idx])


def call_patients(groups, p, q, th):
    """The patient rule of analysis/murmurs.cpp: present when a site's P(murmur) reaches the
    patient threshold; else unknown when at least `share` of the sites (and at least one) do not
    rule a murmur out (called present or unknown); else absent."""
    site_open = (p >= th["t"]) | (q >= th["u"])
    n = np.bincount(groups)
    present = np.bincount(groups, weights=p >= th["patient_t"], minlength=len(n)) > 0
    open_sites = np.bincount(groups, weights=site_open, minlength=len(n))
    return np.where(present, "Present",
                    np.where((open_sites > 0) & (open_sites >= th["share"] * n), "Unknown", "Absent"))


def patient_calls(rows, idx, p, q, th):
    """patient -> call for the recordings idx with their predictions."""
    patients, groups = patient_groups(rows, idx)
    return dict(zip(patients, call_patients(groups, p, q, th)))


WEIGHTS = {"Present": 5, "Unknown": 3, "Absent": 1}


def weighted_accuracy(calls, labels):
    num = sum(WEIGHTS[labels[p]] for p, c in calls.items() if c == labels[p])
    den = sum(WEIGHTS[labels[p]] for p in calls)
    return num / den


def tune(rows, idx, p, q, labels):
    """The thresholds, from the out-of-fold predictions p, q of the recordings idx: the site
    threshold t where the recordings' sensitivity plus specificity is highest; then the patient
    threshold (at least t), u and the unknown share for the highest weighted accuracy of the
    patients (ties: the first found)."""
    m = np.array([r["murmur"] == "Absent" or (r["murmur"] == "Present" and r["at_murmur_site"])
                  for r in (rows[i] for i in idx)])
    y = np.array([rows[i]["murmur"] == "Present" for i in idx])[m]
    pm = p[m]
    youden = [np.mean(pm[y] >= t) + np.mean(pm[~y] < t) for t in PRESENT_GRID]
    t = float(PRESENT_GRID[int(np.argmax(youden))])
    patients, groups = patient_groups(rows, idx)
    label = np.array([labels[pt] for pt in patients])
    w = np.array([WEIGHTS[v] for v in label])
    best = (-1.0, None)
    candidates = PRESENT_GRID[PRESENT_GRID >= t]
    if args.patient_specificity > 0:
        top = np.zeros(len(patients))
        np.maximum.at(top, groups, p)
        absent = label == "Absent"
        ok = [pt for pt in candidates if np.mean(top[absent] < pt) >= args.patient_specificity]
        candidates = np.array(ok[:1] if ok else candidates[-1:])
    for patient_t in candidates:
        for u in UNKNOWN_GRID:
            for share in SHARES:
                th = {"t": t, "patient_t": float(patient_t), "u": float(u), "share": share}
                call = call_patients(groups, p, q, th)
                s = float(np.sum(w * (call == label)) / np.sum(w))
                if s > best[0] + 1e-12:
                    best = (s, th)
    return best[1]


def timing_of(models, x):
    """The timing find_murmur gives a present murmur: systolic, diastolic or both."""
    def p(name):
        m = models[name]
        return np.full(len(x), m) if isinstance(m, float) else m.predict_proba(x)[:, 1]
    d = p("diastolic") >= TIMING_THRESHOLD
    s = p("systolic") >= TIMING_THRESHOLD
    return np.where(d, np.where(s, "both", "diastolic"), "systolic")


def true_timing(r):
    return "both" if r["systolic"] and r["diastolic"] else ("diastolic" if r["diastolic"] else "systolic")


_fitted = {}


def models_without(rows, x, left_out):
    """The models fitted on every recording outside the folds left_out (kept: the nested
    cross-validation asks for each set of folds more than once)."""
    key = frozenset(left_out)
    if key not in _fitted:
        keep = np.array([r["fold"] not in key for r in rows])
        _fitted[key] = fit_models(rows, x, np.flatnonzero(keep))
    return _fitted[key]


def _fit_without(job):
    rows, x, key = job
    keep = np.array([r["fold"] not in key for r in rows])
    return key, fit_models(rows, x, np.flatnonzero(keep))


def fit_all(rows, x, with_cv):
    """Fits at once every set of models the run asks for: without each fold, and for the
    cross-validation's inner folds without each pair of folds; all on every recording."""
    folds = range(murmur_data.FOLDS)
    keys = [frozenset()] + [frozenset({k}) for k in folds]
    if with_cv:
        keys += [frozenset(pair) for pair in itertools.combinations(folds, 2)]
    with multiprocessing.get_context("fork").Pool(args.threads) as pool:
        for key, models in pool.imap_unordered(_fit_without, [(rows, x, k) for k in keys]):
            _fitted[key] = models


def out_of_fold(rows, x, idx, folds, left_out=()):
    """P(murmur) and P(too poor) for each recording of idx (all in `folds`) from models fitted
    without its fold (nor the folds left_out)."""
    p = np.zeros(len(idx))
    q = np.zeros(len(idx))
    for k in folds:
        test = np.array([rows[i]["fold"] == k for i in idx])
        p[test], q[test] = predict(models_without(rows, x, set(left_out) | {k}), x[idx[test]])
    return p, q


def scores(rows, idx, p, t, calls, labels):
    pres = [c == "Present" for pt, c in calls.items() if labels[pt] == "Present"]
    absn = [c != "Present" for pt, c in calls.items() if labels[pt] == "Absent"]
    site = [pi >= t for i, pi in zip(idx, p) if rows[i]["murmur"] == "Present" and rows[i]["at_murmur_site"]]
    neg = [pi < t for i, pi in zip(idx, p) if rows[i]["murmur"] == "Absent"]
    return [weighted_accuracy(calls, labels), np.mean(pres), np.mean(absn), np.mean(site), np.mean(neg)]


def cross_validate(rows, x, labels, report):
    t0 = time.time()
    timing_right = timing_total = diastolic_right = diastolic_total = 0
    all_idx = np.array([i for i, r in enumerate(rows) if r["fold"] >= 0])  # the patients only
    table = []
    for k in range(murmur_data.FOLDS):
        test = np.array([rows[i]["fold"] == k for i in all_idx])
        train_idx, test_idx = all_idx[~test], all_idx[test]
        inner = [f for f in range(murmur_data.FOLDS) if f != k]
        p_in, q_in = out_of_fold(rows, x, train_idx, inner, left_out=(k,))
        th = tune(rows, train_idx, p_in, q_in, labels)
        models = models_without(rows, x, (k,))
        p, q = predict(models, x[test_idx])
        calls = patient_calls(rows, test_idx, p, q, th)
        heard = np.array([rows[i]["at_murmur_site"] for i in test_idx]) & (p >= th["t"])
        said = timing_of(models, x[test_idx][heard])
        truth = np.array([true_timing(rows[i]) for i in test_idx[heard]])
        timing_right += int(np.sum(said == truth))
        timing_total += len(truth)
        diastolic_right += int(np.sum((said != "systolic") & (truth != "systolic")))
        diastolic_total += int(np.sum(truth != "systolic"))
        unknown_right = sum(1 for pt, c in calls.items() if c == "Unknown" and labels[pt] == "Unknown")
        unknown_called = sum(1 for c in calls.values() if c == "Unknown")
        row = scores(rows, test_idx, p, th["t"], calls, labels) + [
            th["t"], th["u"], len(calls), unknown_called, unknown_right, th["share"], th["patient_t"]]
        table.append(row)
        print(f"fold {k} ({time.time() - t0:.0f} s): " + " ".join(f"{v:.3f}" for v in row[:5]),
              flush=True)
    lines = ["Murmurs, cross-validated by patient (5 folds, linked ids together; thresholds chosen",
             "by an inner cross-validation on each fold's training patients only).",
             "weighted accuracy: the challenge's; patient se/sp (sensitivity/specificity): Present vs Absent",
             "(unknown counts as not present); recording se/sp: recordings at a listed murmur",
             "site of a Present patient vs recordings of Absent patients, at P(murmur) >= t.",
             "",
             "fold  patients  w.acc  pat.se    pat.sp    rec.se    rec.sp       t  pat.t      u  share  unknown called/right"]
    for k, r in enumerate(table):
        lines.append(f"{k:>4}  {r[7]:>8}  {r[0]:.3f}     {r[1]:.3f}     {r[2]:.3f}     {r[3]:.3f}"
                     f"     {r[4]:.3f}  {r[5]:.2f}  {r[11]:.2f}  {r[6]:.3f}  {r[10]:.1f}  {r[8]}/{r[9]}")
    m = np.mean(np.array([r[:5] for r in table]), axis=0)
    lines.append(f"mean            {m[0]:.3f}     {m[1]:.3f}     {m[2]:.3f}     {m[3]:.3f}     {m[4]:.3f}")
    lines += ["", f"timing: right on {timing_right} of the {timing_total} held-out murmur-site recordings "
              f"called present; heard in diastole on {diastolic_right} of the {diastolic_total} with a "
              "diastolic murmur"]
    with open(report, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


def constant_table(name, p):
    """A model without trees (one class only among its training rows): its log-odds alone."""
    p = min(max(p, 1e-6), 1 - 1e-6)
    return [f"constexpr tree_node {name}_nodes[] = {{{{-1, 0, 0.0}}}};",
            f"constexpr std::uint32_t {name}_roots[] = {{0}};",
            f"constexpr double {name}_baseline[] = {{{float(np.log(p / (1 - p)))!r}}};"], 1


def write_model(path, models, settings, command, data):
    rng = np.random.RandomState(0)
    check_rows = rng.normal(0, 10, (400, models["murmur"].n_features_in_))
    body, counts = [], []
    for name in ("murmur", "unknown", "diastolic", "systolic"):
        m = models[name]
        lines, n = (constant_table(name, m) if isinstance(m, float)
                    else lung_export._table(name, m, check_rows))
        body += lines + [""]
        counts.append(f"{name} {n} nodes")
    width = models["murmur"].n_features_in_
    comments = [
        "// clang-format off",
        "// Generated by " + command + " from " + data + ": do not edit.",
        "// The murmur models (gradient-boosted trees over murmur_inputs) and the calls' thresholds.",
        "// " + ", ".join(counts) + ".",
    ]
    fields = [f"{{{width}, {n}_nodes, {n}_roots, {n}_baseline}}"
              for n in ("murmur", "unknown", "diastolic", "systolic")] + [
        repr(settings["t"]),
        repr(settings["u"]),
        repr(TIMING_THRESHOLD),
        repr(settings["patient_t"]),
        repr(float(settings["share"])),
    ]
    text = lung_export.model_source(comments, "murmur_model", "murmur_trained_model", body,
                                    fields) + ["// clang-format on", ""]
    with open(path, "w") as f:
        f.write("\n".join(text))


def main():
    rows, x = load()
    labels = {r["patient"]: r["murmur"] for r in rows}
    fit_all(rows, x, not args.skip_cv)
    if not args.skip_cv:
        cross_validate(rows, x, labels, args.report)
    all_idx = np.array([i for i, r in enumerate(rows) if r["fold"] >= 0])
    p, q = out_of_fold(rows, x, all_idx, range(murmur_data.FOLDS))
    th = tune(rows, all_idx, p, q, labels)
    print(f"shipped thresholds: {th}")
    models = models_without(rows, x, ())
    command = ("scripts/train (training/murmurs/train.py --data DATA/circor "
               "--tool BUILD/analysis/murmur_features_dump)")
    real = [r for r in rows if r["fold"] >= 0]
    data = (f"{os.path.basename(os.path.normpath(args.data))}: {len(real)} recordings of "
            f"{len({r['patient'] for r in real})} patients, and {len(rows) - len(real)} of noise")
    write_model(args.out, models, th, command, data)
    with open(os.path.join(args.work, "models.pkl"), "wb") as f:
        pickle.dump(models, f)


if __name__ == "__main__":
    main()
