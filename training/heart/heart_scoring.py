"""Scores heart-sound marks against the annotated stretches, by the rules of the fixture test
(tests/analysis/scoring.cpp): a mark counts when its centre lies within 100 ms of an annotated
sound's centre, one to one, closest pairs first, and only marks inside an annotated stretch count.
Adds what the reliability is judged on: the rate of the found S1s within the stretches, and
whether S1 and S2 came out swapped.
"""
import numpy as np


def read_annotation(path):
    rows = np.loadtxt(path, ndmin=2)
    return [(float(a), float(b), int(s)) for a, b, s in rows]


def stretches(rows):
    out = []
    for a, b, s in rows:
        if s == 0:
            continue
        if out and abs(out[-1][1] - a) < 1e-6:
            out[-1][1] = b
        else:
            out.append([a, b])
    return out


def match(reference, found):
    pairs = sorted((abs(r - f), i, j) for i, r in enumerate(reference)
                   for j, f in enumerate(found) if abs(r - f) <= 0.1)
    used_r, used_f, tp = set(), set(), 0
    for _, i, j in pairs:
        if i in used_r or j in used_f:
            continue
        used_r.add(i)
        used_f.add(j)
        tp += 1
    return tp, len(found) - tp, len(reference) - tp


def parse_marks(text):
    if text == "-":
        return []
    return [0.5 * (float(a) + float(b)) for a, b in (m.split(":") for m in text.split(","))]


def score(rows, s1_centres, s2_centres):
    """Per-recording figures: S1 and S2 (tp, fp, fn), reference and stretch rates, swapped."""
    spans = stretches(rows)

    def inside(t):
        return any(a <= t <= b for a, b in spans)

    ref_s1, ref_s2, spacing = [], [], []
    last = None
    for a, b, s in rows:
        c = 0.5 * (a + b)
        if s == 0:
            last = None
        if s == 1:
            ref_s1.append(c)
            if last is not None:
                spacing.append(c - last)
            last = c
        if s == 3:
            ref_s2.append(c)
    f1 = [c for c in s1_centres if inside(c)]
    f2 = [c for c in s2_centres if inside(c)]
    s1 = match(ref_s1, f1)
    s2 = match(ref_s2, f2)
    reference_rate = 60.0 * len(spacing) / sum(spacing) if spacing else 0.0
    found_spacing = []
    for a, b in spans:
        within = [c for c in s1_centres if a <= c <= b]
        found_spacing += list(np.diff(within))
    stretch_rate = (60.0 * len(found_spacing) / sum(found_spacing)
                    if len(found_spacing) >= 2 else float("nan"))
    # Swapped: the found S1s fall on annotated S2s more often than on annotated S1s.
    crossed = match(ref_s2, f1)[0] + match(ref_s1, f2)[0]
    swapped = crossed > s1[0] + s2[0]
    rate_ok = bool(np.isfinite(stretch_rate) and abs(stretch_rate - reference_rate) <= 5.0)
    return {"s1": s1, "s2": s2, "reference_rate": reference_rate,
            "stretch_rate": stretch_rate, "rate_ok": rate_ok, "swapped": swapped,
            "wrong": (not rate_ok) or swapped}


def f1(tp, fp, fn):
    d = 2 * tp + fp + fn
    return 1.0 if d == 0 else 2.0 * tp / d


def summary(scores, reliable):
    """Totals over a set of recordings: F1s, rate share, reliable share, wrong among reliable."""
    s1 = np.sum([s["s1"] for s in scores], axis=0)
    s2 = np.sum([s["s2"] for s in scores], axis=0)
    n = len(scores)
    rel = np.asarray(reliable, dtype=bool)
    wrong = np.array([s["wrong"] for s in scores])
    return {"n": n, "s1_f1": f1(*s1), "s2_f1": f1(*s2),
            "rate_ok": float(np.mean([s["rate_ok"] for s in scores])),
            "reliable": float(rel.mean()),
            "wrong_reliable": float(wrong[rel].mean()) if rel.any() else 0.0,
            "wrong_reliable_count": int(wrong[rel].sum()), "reliable_count": int(rel.sum()),
            "swapped": int(sum(s["swapped"] for s in scores))}


def format_summary(label, m):
    return (f"{label:<8} n={m['n']:4d}  S1 F1 {m['s1_f1']:.3f}  S2 F1 {m['s2_f1']:.3f}  "
            f"stretch rate within 5 bpm {100 * m['rate_ok']:5.1f} %  reliable "
            f"{100 * m['reliable']:5.1f} %  wrong among reliable {m['wrong_reliable_count']}/"
            f"{m['reliable_count']} = {100 * m['wrong_reliable']:.1f} %  swapped {m['swapped']}")
