"""What the program does with the models' outputs, in Python, step for step as in
analysis/lung_sounds.cpp: the frame probabilities summarised for the record model, smoothed into
events, the events named; and the challenge's scores.
"""

import numpy as np

from lung_data import CENTROID_KHZ, FS, HOP, RIDGE_KHZ, RIDGE_PROMINENCE, frame_times

SMOOTH_HALF = 3          # frames either side (0.11 s)
MERGE_GAP_S = 0.15       # runs closer than this are one event
MIN_EVENT_S = 0.10       # shorter runs are dropped
EVENT_NAMES = ["wheeze", "rhonchi", "stridor", "fine_crackle", "coarse_crackle", "wheeze_crackle"]


def percentile(values, q):
    """The sorted value at floor(q·(n-1)), as lung_percentile."""
    if len(values) == 0:
        return 0.0
    return float(np.sort(values)[int(np.floor(q * (len(values) - 1)))])


def moving_mean(values, half):
    """Mean over 2·half+1 values, over those there are at the ends (lung_moving_mean)."""
    n = len(values)
    cum = np.concatenate([[0.0], np.cumsum(np.asarray(values, np.float64))])
    i = np.arange(n)
    lo = np.maximum(i - half, 0)
    hi = np.minimum(i + half + 1, n)
    return (cum[hi] - cum[lo]) / (hi - lo)


def probability_summary(p):
    """Seven numbers of one frame-probability series for the record model."""
    s = moving_mean(p, SMOOTH_HALF)
    return [float(np.mean(p)), percentile(p, 0.5), percentile(p, 0.9), percentile(p, 0.99),
            float(np.max(s)) if len(s) else 0.0,
            float(np.mean(s > 0.5)) if len(s) else 0.0,
            float(np.mean(s > 0.3)) if len(s) else 0.0]


def longest_run(mask):
    """The most consecutive True values."""
    best = run = 0
    for m in mask:
        run = run + 1 if m else 0
        best = max(best, run)
    return best


def event_summary(cas_p, das_p):
    """Seven numbers of what the events would be, for the record model: per series (CAS, DAS) the
    mean of the highest tenth of its smoothed values, the share of them above 0.7 and the longest
    stretch above 0.5 (s); and the share of frames where both are above 0.5. Sums taken in order,
    as the C++ does."""
    out = []
    both = None
    for p in (cas_p, das_p):
        s = moving_mean(p, SMOOTH_HALF)
        top = np.sort(s)[::-1][:max(1, len(s) // 10)]
        out += [sum(top.tolist()) / len(top), float(np.count_nonzero(s > 0.7)) / len(s),
                longest_run(s > 0.5) * HOP / FS]
        both = s > 0.5 if both is None else both & (s > 0.5)
    out.append(float(np.count_nonzero(both)) / len(both))
    return out


def record_inputs(summary, cas_p, das_p):
    """The record model's inputs: the features' summary, both probability summaries and the event
    summary. (Not the length: the data set's lengths follow its recording sessions, not the
    sounds.)"""
    return np.concatenate([summary, probability_summary(cas_p), probability_summary(das_p),
                           event_summary(cas_p, das_p)]).astype(np.float32)


def tone_pitch(rows):
    """Pitch of a stretch's tone (kHz): the median ridge pitch over its frames whose ridge is at
    least as prominent as its median one (a wheeze seldom fills an annotated stretch)."""
    rows = rows.astype(np.float64)
    prominence = rows[:, RIDGE_PROMINENCE]
    return float(np.median(rows[prominence >= np.median(prominence), RIDGE_KHZ]))


def runs(smoothed, threshold):
    """Runs of frames at or above threshold, [first, last], merged and length-filtered."""
    above = smoothed >= threshold
    found = []
    t = 0
    n = len(smoothed)
    while t < n:
        if not above[t]:
            t += 1
            continue
        start = t
        while t < n and above[t]:
            t += 1
        found.append([start, t - 1])
    gap = MERGE_GAP_S * FS / HOP
    merged = []
    for r in found:
        if merged and r[0] - merged[-1][1] - 1 < gap:
            merged[-1][1] = r[1]
        else:
            merged.append(r)
    shortest = MIN_EVENT_S * FS / HOP
    return [r for r in merged if r[1] - r[0] + 1 >= shortest]


def find_events(frames, cas_p, das_p, call, params):
    """Events (start s, end s, name) as the program gives them for a record call."""
    t = frame_times(len(cas_p))
    half = HOP / FS / 2
    events = []
    cas = []
    das = []
    if call in (1, 3):
        for a, b in runs(moving_mean(cas_p, SMOOTH_HALF), params["cas_threshold"]):
            pitch = tone_pitch(frames[a:b + 1])
            name = "rhonchi" if pitch < params["rhonchi_khz"] else "wheeze"
            cas.append([t[a] - half, t[b] + half, name])
    if call in (2, 3):
        for a, b in runs(moving_mean(das_p, SMOOTH_HALF), params["das_threshold"]):
            centre = float(np.median(frames[a:b + 1, CENTROID_KHZ].astype(np.float64)))
            name = "coarse_crackle" if centre < params["coarse_khz"] else "fine_crackle"
            das.append([t[a] - half, t[b] + half, name])
    # A tone and crackles over the same stretch are one event of both.
    used = set()
    for c in cas:
        for j, d in enumerate(das):
            overlap = min(c[1], d[1]) - max(c[0], d[0])
            if j not in used and overlap >= 0.5 * min(c[1] - c[0], d[1] - d[0]):
                c[0], c[1], c[2] = min(c[0], d[0]), max(c[1], d[1]), "wheeze_crackle"
                used.add(j)
    events = cas + [d for j, d in enumerate(das) if j not in used]
    events.sort()
    return [tuple(e) for e in events]


def scores(labels, calls):
    """Task 2-2 and 2-1 scores of record calls: (SE, SP, score) each."""
    labels = np.asarray(labels)
    calls = np.asarray(calls)
    adventitious = (labels >= 1) & (labels <= 3)
    normal = labels == 0
    sp = float(np.mean(calls[normal] == 0)) if normal.any() else 0.0

    def combine(se):
        a = (se + sp) / 2
        h = 2 * se * sp / (se + sp) if se + sp > 0 else 0.0
        return se, sp, (a + h) / 2

    se22 = float(np.mean(calls[adventitious] == labels[adventitious])) if adventitious.any() else 0.0
    called_adventitious = (calls >= 1) & (calls <= 3)
    se21 = float(np.mean(called_adventitious[adventitious])) if adventitious.any() else 0.0
    return combine(se22), combine(se21)
