#!/usr/bin/python3
# Debian's Python with Debian's NumPy.
"""Compares what the Standalone played (or wrote) with the sound it came from.
Prints one JSON object:
  lag: seconds from the source's start to where it begins in the other file;
  onsets: correlation (0..1) of the two onset envelopes at that lag, after
    undoing the tempo ratio;
  tempo: how much faster the other file plays the source (1.0 = same tempo),
    from the time scale within 10 % of the expected one (--tempo R, default 1)
    that best lines up their onsets;
  cents: how much higher the other file sounds, from the shift that best lines
    up their log-frequency spectra (every partial counts, so it also works for
    chords and drums);
  spectrum: correlation of the two spectra at that shift;
  levels: correlation of their loudness curves (dB every 5 ms) at that tempo, which
    tells a sound from the same sound turned round (a decay becomes a swell);
  seconds: the other file's sounding length (first to last 10 ms at -40 dBFS).
Any format sox reads; both are mixed to mono.
With --midi, SOURCE is a standard MIDI file whose note starts, read at 120 BPM,
stand for the source's onsets (tempo then says how much faster than 120 BPM the
notes came; there is no spectrum to compare).
Usage: compare_audio.py SOURCE OTHER [--reverse] [--midi] [--tempo R]   (--reverse turns OTHER round)"""
import json
import subprocess
import sys

import numpy as np

HOP = 0.005


def read(path):
    """Mono float samples and their rate, through sox (WAV, FLAC, Ogg, AIFF, ...)."""
    rate = int(subprocess.run(["soxi", "-r", path], capture_output=True, text=True, check=True).stdout)
    raw = subprocess.run(["sox", path, "-t", "raw", "-e", "float", "-b", "32", "-c", "1", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype=np.float32).astype(np.float64), rate


def sounding(x, rate):
    """The part between the first and the last 10 ms that reach -40 dBFS."""
    frame = rate // 100
    frames = x[: x.size // frame * frame].reshape(-1, frame)
    loud = np.flatnonzero(np.sqrt(np.mean(frames ** 2, axis=1)) >= 0.01)
    if loud.size == 0:
        return x[:0]
    return x[loud[0] * frame:(loud[-1] + 1) * frame]


def envelope(x, rate):
    """Spectral flux every 5 ms over 48 bands from 50 Hz to 12 kHz: where notes
    and hits begin, the same whatever the file's sample rate."""
    n, hop = 1 << int(np.ceil(np.log2(0.046 * rate))), int(rate * HOP)
    if x.size < n:
        x = np.pad(x, (0, n - x.size))
    starts = np.arange(0, x.size - n + 1, hop)
    frames = np.stack([x[s:s + n] for s in starts]) * np.hanning(n)
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2 / n
    edges = np.searchsorted(np.fft.rfftfreq(n, 1 / rate), 50 * (240 ** (np.arange(49) / 48)))
    bands = np.stack([power[:, a:max(b, a + 1)].sum(axis=1) for a, b in zip(edges[:-1], edges[1:])], axis=1)
    level = np.log10(bands + 1e-9)
    flux = np.maximum(np.diff(level, axis=0, prepend=level[:1]), 0).sum(axis=1)
    return flux - flux.mean()


def levels(x, rate):
    """Loudness in dB every 5 ms, 60 dB of range."""
    size = int(rate * HOP)
    frames = x[: x.size // size * size].reshape(-1, size)
    db = 20 * np.log10(np.sqrt((frames ** 2).mean(axis=1)) + 1e-5)
    db = np.maximum(db, db.max() - 60)
    return db - db.mean()


def best_lag(a, b):
    """The lag of b against a with the highest normalised correlation."""
    size = 1 << int(np.ceil(np.log2(a.size + b.size)))
    corr = np.fft.irfft(np.conj(np.fft.rfft(a, size)) * np.fft.rfft(b, size), size)
    lags = np.concatenate([np.arange(0, b.size), np.arange(-a.size + 1, 0)])
    values = np.concatenate([corr[: b.size], corr[size - a.size + 1:]])
    i = int(np.argmax(values))
    return lags[i], values[i] / (np.linalg.norm(a) * np.linalg.norm(b) + 1e-12)


def scaled(env, ratio):
    """The envelope as it would be if the sound played `ratio` times as fast."""
    t = np.arange(0, (env.size - 1) / ratio, 1.0)
    return np.interp(t * ratio, np.arange(env.size), env)


def tempo_and_lag(src_env, env, expected=1.0):
    """The time scale within 10 % of the expected one that best lines the onsets
    up (a repeating pattern lines up at other scales too), and the lag there."""
    def score(r):
        return best_lag(scaled(src_env, r), env)[1]
    grid = np.arange(expected * 0.9, expected * 1.1, 0.002)
    best = grid[int(np.argmax([score(r) for r in grid]))]
    fine = np.arange(best - 0.002, best + 0.002, 0.0001)
    ratio = fine[int(np.argmax([score(r) for r in fine]))]
    lag, corr = best_lag(scaled(src_env, ratio), env)
    return ratio, lag * HOP, corr


def log_spectrum(x, rate, low=60.0, high=8000.0):
    """The average magnitude spectrum in dB on a one-cent grid from low to high."""
    n = 1 << 16
    if x.size < n:
        x = np.pad(x, (0, n - x.size))
    starts = range(0, x.size - n + 1, n // 4)
    power = sum(np.abs(np.fft.rfft(x[s:s + n] * np.hanning(n))) ** 2 for s in starts)
    freqs = np.fft.rfftfreq(n, 1 / rate)
    grid = low * 2 ** (np.arange(0, 1200 * np.log2(high / low)) / 1200)
    db = 10 * np.log10(np.interp(grid, freqs, power) + 1e-12)
    db = np.maximum(db, db.max() - 80)
    return db - db.mean()


def spectrum_shift(src, src_rate, other, other_rate, reach=1300):
    a, b = log_spectrum(src, src_rate), log_spectrum(other, other_rate)
    shifts = np.arange(-reach, reach + 1)
    def corr(s):
        x, y = (a[: a.size - s], b[s:]) if s >= 0 else (a[-s:], b[: b.size + s])
        return float(np.dot(x, y) / (np.linalg.norm(x) * np.linalg.norm(y) + 1e-12))
    values = np.array([corr(s) for s in shifts])
    i = int(np.argmax(values))
    offset = 0.0
    if 0 < i < values.size - 1:
        p, q, r = values[i - 1], values[i], values[i + 1]
        offset = 0.5 * (p - r) / (p - 2 * q + r)
    return shifts[i] + offset, values[i]


def midi_note_beats(path):
    """The beat of every note-on in a standard MIDI file, all tracks merged."""
    data = open(path, "rb").read()
    if data[:4] != b"MThd":
        raise ValueError("not a standard MIDI file")
    division = int.from_bytes(data[12:14], "big")
    beats, at = [], 14
    while at + 8 <= len(data):
        size = int.from_bytes(data[at + 4:at + 8], "big")
        track, at = data[at + 8:at + 8 + size], at + 8 + size
        i, tick, status = 0, 0, 0
        def number():
            nonlocal i
            value = 0
            while True:
                byte = track[i]
                i += 1
                value = (value << 7) | (byte & 0x7F)
                if byte < 0x80:
                    return value
        while i < len(track):
            tick += number()
            if track[i] >= 0x80:
                status = track[i]
                i += 1
            kind = status & 0xF0
            if status == 0xFF:
                i += 1
                skip = number()
                i += skip
            elif status in (0xF0, 0xF7):
                skip = number()
                i += skip
            elif kind in (0xC0, 0xD0):
                i += 1
            else:
                if kind == 0x90 and track[i + 1] > 0:
                    beats.append(tick / division)
                i += 2
    return sorted(beats)


def midi_envelope(path, bpm=120.0):
    """Onsets as the notes' starts would make them: a short pulse at each."""
    times = np.array(midi_note_beats(path)) * 60 / bpm
    env = np.zeros(int(times.max() / HOP) + 40)
    for t in times:
        env[int(round(t / HOP))] += 1
    env = np.convolve(env, np.hanning(7), mode="same")
    return env - env.mean(), len(times)


def compare_midi(source, other, expected=1.0):
    rec, rate = read(other)
    heard = sounding(rec, rate)
    if heard.size == 0:
        return {"silent": True}
    env, notes = midi_envelope(source)
    ratio, lag, onsets = tempo_and_lag(env, envelope(heard, rate), expected)
    return {"notes": notes, "lag": round(lag, 4), "onsets": round(onsets, 3), "tempo": round(ratio, 4),
            "seconds": round(heard.size / rate, 3)}


def compare(source, other, reverse=False, expected=1.0):
    src, src_rate = read(source)
    rec, rate = read(other)
    if reverse:
        rec = rec[::-1].copy()
    heard = sounding(rec, rate)
    if heard.size == 0:
        return {"silent": True}
    src = sounding(src, src_rate)
    ratio, lag, onsets = tempo_and_lag(envelope(src, src_rate), envelope(heard, rate), expected)
    cents, spectrum = spectrum_shift(src, src_rate, heard, rate)
    loudness = best_lag(scaled(levels(src, src_rate), ratio), levels(heard, rate))[1]
    return {"lag": round(lag, 4), "onsets": round(onsets, 3), "tempo": round(ratio, 4),
            "cents": round(cents, 1), "spectrum": round(spectrum, 3), "levels": round(loudness, 3),
            "seconds": round(heard.size / rate, 3)}


if __name__ == "__main__":
    options = sys.argv[3:]
    expected = float(options[options.index("--tempo") + 1]) if "--tempo" in options else 1.0
    if "--midi" in options:
        print(json.dumps(compare_midi(sys.argv[1], sys.argv[2], expected)))
    else:
        print(json.dumps(compare(sys.argv[1], sys.argv[2], "--reverse" in options, expected)))
