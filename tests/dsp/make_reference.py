#!/usr/bin/python3
"""Writes reference_filters.bin: a fixed test signal and its zero-phase filtered versions as
computed by scipy.signal.filtfilt, for the dsp tests to compare against sample by sample.

Run with Debian's Python (python3-scipy):  /usr/bin/python3 tests/dsp/make_reference.py

File layout (little-endian): uint32 rows, uint32 columns, then the columns one after another,
each `rows` float64 values. Column 0 is the input; the others are listed in COLUMNS below and
must stay in the order the test expects.
"""
import pathlib
import struct

import numpy as np
from scipy import signal

FS = 8000.0
ROWS = 1200


def notch(x, freq=50.0, q=30.0):
    b, a = signal.iirnotch(freq, q, fs=FS)
    return signal.filtfilt(b, a, x)


def lowpass(x, cutoff, order=6):
    b, a = signal.butter(order, cutoff, fs=FS)
    return signal.filtfilt(b, a, x)


# (name, function of the input); the recording chain is notch then low-pass.
COLUMNS = [
    ("notch 50 Hz", notch),
    ("low-pass 200 Hz", lambda x: lowpass(x, 200.0)),
    ("low-pass 500 Hz", lambda x: lowpass(x, 500.0)),
    ("low-pass 1000 Hz", lambda x: lowpass(x, 1000.0)),
    ("notch then low-pass 200 Hz", lambda x: lowpass(notch(x), 200.0)),
    ("notch then low-pass 500 Hz", lambda x: lowpass(notch(x), 500.0)),
    ("notch then low-pass 1000 Hz", lambda x: lowpass(notch(x), 1000.0)),
    ("low-pass 300 Hz order 4", lambda x: lowpass(x, 300.0, order=4)),
    ("low-pass 700 Hz order 1", lambda x: lowpass(x, 700.0, order=1)),
]


def test_signal():
    """Aperiodic full-scale mix: seeded noise, a log chirp, mains hum, a DC offset and a click."""
    rng = np.random.default_rng(20240607)
    t = np.arange(ROWS) / FS
    x = 0.3 * rng.standard_normal(ROWS)
    x += 0.4 * signal.chirp(t, f0=5.0, f1=1500.0, t1=t[-1], method="logarithmic")
    x += 0.2 * np.sin(2 * np.pi * 50.0 * t) + 0.1
    x[700] += 0.8
    return x


def main():
    x = test_signal()
    columns = [x] + [f(x) for _, f in COLUMNS]
    out = pathlib.Path(__file__).with_name("reference_filters.bin")
    with out.open("wb") as f:
        f.write(struct.pack("<II", ROWS, len(columns)))
        for column in columns:
            f.write(np.asarray(column, dtype="<f8").tobytes())
    print(f"wrote {out} ({ROWS} rows, {len(columns)} columns)")


if __name__ == "__main__":
    main()
