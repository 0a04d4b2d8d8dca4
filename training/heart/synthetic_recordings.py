"""Synthetic recordings added to the training: hearts as tone bursts at rates the children's
recordings rarely reach (40-60 and 180-210 bpm) and beyond, with clean and noisy floors, murmurs,
breath and hum, labelled over their whole length; and recordings with no heart at all (white,
pink and brown noise), which the reliability model learns never to believe.

    synthetic_recordings.py WORK_DIR [COUNT]

Writes WORK_DIR/audio/synthetic_*.f32 and noise_*.f32 (8000 Hz float32), the hearts' labels as
WORK_DIR/labels/{name}.tsv, and adds them to WORK_DIR/manifest.tsv, spread over the five folds.
Fixed seeds: the same files every run.
"""
import os
import sys

import numpy as np

FS = 8000.0
FOLDS = 5


def burst(x, t, centre, length, freq, amplitude, phase):
    """A Gaussian-windowed tone: +-2 standard deviations span the sound."""
    w = length / 4.0
    lo, hi = int(max(0, (centre - 2.5 * w) * FS)), int(min(len(x), (centre + 2.5 * w) * FS))
    tt = t[lo:hi]
    x[lo:hi] += amplitude * np.exp(-0.5 * ((tt - centre) / w) ** 2) * np.sin(
        2 * np.pi * freq * tt + phase)


def coloured_noise(rng, n, exponent):
    """Noise whose power falls as 1/f^exponent (0 white, 1 pink, 2 brown), unit RMS."""
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.fft.rfftfreq(n, 1.0 / FS)
    f[0] = f[1]
    spectrum /= f ** (exponent / 2.0)
    y = np.fft.irfft(spectrum, n)
    return y / (np.sqrt(np.mean(y ** 2)) + 1e-12)


def heart(rng):
    """One synthetic heart recording and its labelled states [(start, end, state 1-4)]."""
    seconds = rng.uniform(6.0, 30.0)
    n = int(seconds * FS)
    t = np.arange(n) / FS
    x = np.zeros(n)
    rate = rng.uniform(40.0, 210.0)
    end_rate = rate * rng.uniform(0.75, 1.3) if rng.random() < 0.3 else rate
    s1_freq, s2_freq = rng.uniform(35.0, 70.0), rng.uniform(70.0, 150.0)
    s2_level = rng.uniform(0.4, 1.0)
    murmur = rng.uniform(0.0, 0.6) if rng.random() < 0.3 else 0.0
    rows = []
    onset = -rng.uniform(0.0, 60.0 / rate)
    while onset < seconds:
        r = rate + (end_rate - rate) * max(0.0, onset) / seconds
        cycle = 60.0 / r * rng.normal(1.0, 0.03)
        share = np.clip(0.33 + 0.0016 * (r - 60.0) + rng.normal(0.0, 0.02), 0.28, 0.56)
        scale = min(1.0, 0.43 * cycle / 0.19)
        s1_len = rng.uniform(0.09, 0.13) * scale
        s2_len = rng.uniform(0.06, 0.10) * scale
        s2_onset = onset + share * cycle
        burst(x, t, onset + s1_len / 2, s1_len, s1_freq * rng.uniform(0.9, 1.1), 1.0,
              rng.uniform(0, 2 * np.pi))
        burst(x, t, s2_onset + s2_len / 2, s2_len, s2_freq * rng.uniform(0.9, 1.1), s2_level,
              rng.uniform(0, 2 * np.pi))
        if murmur > 0:
            lo, hi = int(max(0, (onset + s1_len) * FS)), int(min(n, s2_onset * FS))
            if hi > lo:
                x[lo:hi] += murmur * rng.standard_normal(hi - lo) * np.hanning(hi - lo)
        for a, b, s in ((onset, onset + s1_len, 1), (onset + s1_len, s2_onset, 2),
                        (s2_onset, s2_onset + s2_len, 3), (s2_onset + s2_len, onset + cycle, 4)):
            a, b = max(a, 0.0), min(b, seconds)
            if b > a:
                rows.append((a, b, s))
        onset += cycle
    x += rng.uniform(0.002, 0.08) * coloured_noise(rng, n, rng.choice([0.0, 1.0]))
    if rng.random() < 0.3:  # breath: slowly swelling broadband noise
        swell = 0.5 * (1 - np.cos(2 * np.pi * t / rng.uniform(2.0, 5.0)))
        x += rng.uniform(0.05, 0.5) * swell * coloured_noise(rng, n, 1.0)
    if rng.random() < 0.2:
        x += rng.uniform(0.1, 1.0) * np.sin(2 * np.pi * rng.choice([50.0, 60.0]) * t)
    return x * 10 ** rng.uniform(-3, 0), rows


def noise(rng):
    seconds = rng.uniform(2.0, 30.0)
    return coloured_noise(rng, int(seconds * FS), rng.choice([0.0, 0.5, 1.0, 2.0])) * \
        10 ** rng.uniform(-3, 0)


def main():
    work_dir = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 400
    os.makedirs(os.path.join(work_dir, "labels"), exist_ok=True)
    manifest = os.path.join(work_dir, "manifest.tsv")
    with open(manifest) as f:
        lines = [l for l in f if not l.startswith(("synthetic_", "noise_"))]
    rng = np.random.default_rng(20221)
    for i in range(count):
        name = f"synthetic_{i:04d}"
        x, rows = heart(rng)
        x.astype("<f4").tofile(os.path.join(work_dir, "audio", name + ".f32"))
        with open(os.path.join(work_dir, "labels", name + ".tsv"), "w") as f:
            for a, b, s in rows:
                f.write(f"{a:.4f}\t{b:.4f}\t{s}\n")
        lines.append(f"{name}\t-1\t-1\t{i % FOLDS}\tsynthetic\t{len(x) / FS:.3f}\n")
    for i in range(count // 4):
        name = f"noise_{i:04d}"
        x = noise(rng)
        x.astype("<f4").tofile(os.path.join(work_dir, "audio", name + ".f32"))
        lines.append(f"{name}\t-1\t-1\t{i % FOLDS}\tnoise\t{len(x) / FS:.3f}\n")
    with open(manifest, "w") as f:
        f.writelines(lines)
    print(f"{count} synthetic hearts and {count // 4} noise recordings added")


if __name__ == "__main__":
    main()
