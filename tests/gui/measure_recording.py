#!/usr/bin/python3
# Debian's Python with Debian's NumPy.
"""What the audio checks of the real Standalone read from a recording. Both
print "silent" when no sample reaches -30 dBFS.
  pitch: the fundamental in Hz of a 0.3 s window that starts 0.15 s after the
    sound does, from the window's autocorrelation (the first peak that reaches
    80 % of the highest, so a strong octave does not win), refined by a parabola
    through the peak.
  length: the seconds from the first to the last 10 ms stretch whose level
    reaches -40 dBFS.
Usage: measure_recording.py pitch|length WAV"""
import sys
import wave

import numpy as np


def read(path):
    with wave.open(path) as w:
        rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
        raw = w.readframes(w.getnframes())
    kind = {2: np.int16, 4: np.int32}[width]
    data = np.frombuffer(raw, dtype=kind).astype(np.float64) / float(np.iinfo(kind).max)
    return data.reshape(-1, channels)[:, 0], rate


def pitch(signal, rate, low=30.0, high=1000.0):
    loud = np.flatnonzero(np.abs(signal) >= 10 ** (-30 / 20))
    if loud.size == 0:
        return None
    start = loud[0] + int(0.15 * rate)
    window = signal[start:start + int(0.3 * rate)]
    window = (window - window.mean()) * np.hanning(window.size)
    spectrum = np.fft.rfft(window, 2 * window.size)
    corr = np.fft.irfft(spectrum * np.conj(spectrum))[: window.size]
    lo, hi = int(rate / high), int(rate / low)
    part = corr[lo:hi]
    peaks = [i for i in range(1, part.size - 1) if part[i] >= part[i - 1] and part[i] > part[i + 1]]
    best = max(part[i] for i in peaks)
    lag = next(i for i in peaks if part[i] >= 0.8 * best)
    a, b, c = part[lag - 1], part[lag], part[lag + 1]
    shift = 0.5 * (a - c) / (a - 2 * b + c)
    return rate / (lo + lag + shift)


def length(signal, rate):
    if not np.any(np.abs(signal) >= 10 ** (-30 / 20)):
        return None
    frame = rate // 100
    frames = signal[: signal.size // frame * frame].reshape(-1, frame)
    level = np.sqrt(np.mean(frames ** 2, axis=1))
    loud = np.flatnonzero(level >= 10 ** (-40 / 20))
    return (loud[-1] - loud[0] + 1) / 100


if __name__ == "__main__":
    measure = {"pitch": pitch, "length": length}[sys.argv[1]]
    signal, rate = read(sys.argv[2])
    found = measure(signal, rate)
    print("silent" if found is None else f"{found:.2f}")
