"""Sound synthesis for the demo library. Every tonal voice is built from exact harmonics of an
equal-tempered pitch (A4 = 440 Hz), and every drum hit starts at full level on its first sample,
so that tempo, key and onsets can be checked by measuring the files."""
import base64
import wave

import numpy as np

SR = 44100
PITCHES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def midi_freq(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def key_root(key):
    """Pitch class and minor flag of a key name such as 'C#m'."""
    minor = key.endswith("m")
    return PITCHES.index(key[:-1] if minor else key), minor


MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]


def scale_note(root_midi, minor, degree):
    steps = MINOR if minor else MAJOR
    octave, d = divmod(degree, 7)
    return root_midi + 12 * octave + steps[d]


def triad(root_midi, minor, degree):
    return [scale_note(root_midi, minor, degree + i) for i in (0, 2, 4)]


# ---- building blocks ---------------------------------------------------------------------------

def _t(n):
    return np.arange(n) / SR


def additive(freq, dur, partials, decay, attack=0.004, release=0.02):
    """Sum of harmonics k*freq with amplitudes partials[k-1]; harmonic k decays at decay*(1+0.35*(k-1)) per s."""
    n = int(dur * SR)
    t = _t(n)
    out = np.zeros(n)
    for k, amp in enumerate(partials, start=1):
        if amp == 0 or k * freq >= SR / 2 - 500:
            continue
        env = np.exp(-decay * (1 + 0.35 * (k - 1)) * t) if decay else 1.0
        out += amp * env * np.sin(2 * np.pi * k * freq * t)
    a = max(1, int(attack * SR))
    out[:a] *= np.linspace(0, 1, a)
    r = max(1, int(release * SR))
    out[-r:] *= np.linspace(1, 0, r)
    return out


def voice(kind, note, dur):
    f = midi_freq(note)
    if kind == "keys":
        return additive(f, dur, [1, 0.5, 0.3, 0.18, 0.1, 0.06, 0.04], decay=2.2)
    if kind == "pad":
        return additive(f, dur, [1, 0.45, 0.3, 0.2, 0.14, 0.1, 0.07, 0.05], decay=0.0, attack=0.12, release=0.15)
    if kind == "pluck":
        return additive(f, dur, [1, 0.7, 0.45, 0.3, 0.2, 0.12, 0.08, 0.05], decay=6.0, attack=0.002)
    if kind == "bass":
        return additive(f, dur, [1, 0.35, 0.12], decay=1.2, attack=0.003)
    if kind == "808":
        x = additive(f, dur, [1, 0.08], decay=1.6, attack=0.002)
        return np.tanh(2.2 * x) / np.tanh(2.2)
    if kind == "sitar":
        partials = [1, 0.9, 0.75, 0.7, 0.55, 0.5, 0.4, 0.35, 0.3, 0.25, 0.2, 0.18]
        return additive(f, dur, partials, decay=1.8, attack=0.002)
    if kind == "flute":
        return additive(f, dur, [1, 0.25, 0.08], decay=0.0, attack=0.05, release=0.06)
    if kind == "strings":
        return additive(f, dur, [1, 0.6, 0.45, 0.35, 0.25, 0.2, 0.15, 0.1], decay=0.0, attack=0.08, release=0.1)
    if kind == "tanpura":
        partials = [1, 0.8, 0.7, 0.6, 0.55, 0.5, 0.45, 0.4, 0.35, 0.3]
        return additive(f, dur, partials, decay=0.45, attack=0.01, release=0.3)
    raise ValueError(kind)


def _noise(n, rng):
    return rng.uniform(-1, 1, n)


def _hit_env(n, decay, hold=0):
    t = _t(n)
    env = np.exp(-decay * np.maximum(t - hold, 0))
    env[0] = 1.0
    return env


def drum(kind, rng, tune=None):
    """One drum hit: full level on sample 0, faded out over its last 10 ms so that it never ends in a click."""
    x = _drum(kind, rng, tune)
    fade = int(0.01 * SR)
    x[-fade:] *= np.linspace(1, 0, fade)
    return x


def _drum(kind, rng, tune):
    if kind == "kick":
        n = int(0.45 * SR)
        t = _t(n)
        f = 48 + 110 * np.exp(-t * 28)
        phase = 2 * np.pi * np.cumsum(f) / SR
        x = np.sin(phase + np.pi / 2) * _hit_env(n, 7.5)
        x[:60] += np.linspace(0.6, 0, 60) * _noise(60, rng)
        return x
    if kind == "snare":
        n = int(0.3 * SR)
        body = np.sin(2 * np.pi * 190 * _t(n) + np.pi / 2) * _hit_env(n, 25)
        sn = np.diff(_noise(n + 1, rng)) * 0.5 * _hit_env(n, 14)
        return 0.55 * body + 0.7 * sn
    if kind == "clap":
        n = int(0.25 * SR)
        x = np.diff(_noise(n + 1, rng)) * 0.5
        env = _hit_env(n, 22)
        for d in (0.011, 0.022):
            i = int(d * SR)
            env[i:] = np.maximum(env[i:], _hit_env(n - i, 22))
        return x * env
    if kind in ("hat", "openhat"):
        n = int((0.09 if kind == "hat" else 0.35) * SR)
        x = np.diff(np.diff(_noise(n + 2, rng))) * 0.3
        return x * _hit_env(n, 55 if kind == "hat" else 9)
    if kind == "rim":
        n = int(0.08 * SR)
        return (np.sin(2 * np.pi * 820 * _t(n) + np.pi / 2) * 0.8 + 0.2 * _noise(n, rng)) * _hit_env(n, 60)
    if kind == "dagga":  # the dhol's bass head: a low membrane struck with a heavy stick
        n = int(0.5 * SR)
        t = _t(n)
        f = 78 + 45 * np.exp(-t * 18)
        x = np.sin(2 * np.pi * np.cumsum(f) / SR + np.pi / 2) * _hit_env(n, 6.0)
        x[:200] += 0.4 * _noise(200, rng) * np.linspace(1, 0, 200)
        return x
    if kind == "tilli":  # the dhol's treble head: a thin cane
        n = int(0.18 * SR)
        tone = np.sin(2 * np.pi * 460 * _t(n) + np.pi / 2) * 0.6
        return (tone + 0.6 * np.diff(_noise(n + 1, rng))) * _hit_env(n, 30)
    if kind == "na":  # tabla dayan, tuned: harmonic overtones of its pitch
        f = midi_freq(tune)
        n = int(0.6 * SR)
        t = _t(n)
        x = sum(a * np.sin(2 * np.pi * k * f * t + np.pi / 2) * np.exp(-d * t)
                for k, a, d in ((1, 1.0, 5.0), (2, 0.6, 7.0), (3, 0.45, 9.0), (4, 0.3, 12.0), (5, 0.2, 15.0)))
        return x * 0.6
    if kind == "ge":  # tabla bayan: a low stroke whose pitch rises as the palm slides
        n = int(0.55 * SR)
        t = _t(n)
        f = 95 + 35 * (1 - np.exp(-t * 6))
        return np.sin(2 * np.pi * np.cumsum(f) / SR + np.pi / 2) * _hit_env(n, 5.0)
    if kind == "ka":
        n = int(0.07 * SR)
        return np.diff(_noise(n + 1, rng)) * 0.7 * _hit_env(n, 70)
    raise ValueError(kind)


def place(buf, x, at, gain=1.0):
    end = min(len(buf), at + len(x))
    if end > at:
        buf[at:end] += gain * x[:end - at]


# ---- loops and one-shots -----------------------------------------------------------------------

def step_samples(bpm, step, steps_per_beat=4):
    """Sample index of a grid step; the grid is exact to the nearest sample."""
    return int(round(step * 60.0 / bpm / steps_per_beat * SR))


def loop_length(bpm, beats):
    return int(round(beats * 60.0 / bpm * SR))


DRUM_PATTERNS = {
    # one 16-step bar per instrument; strings of x (hit), o (soft), . (rest)
    "trap": {"kick": "x......x..x.....", "snare": "........x.......", "hat": "x.x.x.x.xxx.x.xx",
             "openhat": "..............x."},
    "lofi": {"kick": "x.....x...x.....", "snare": "....x.......x...", "hat": "x.x.x.x.x.x.x.x.",
             "rim": "...........o...."},
    "house": {"kick": "x...x...x...x...", "clap": "....x.......x...", "hat": "..x...x...x...x.",
              "openhat": "..o...o...o...o."},
    "pop": {"kick": "x.......x.x.....", "snare": "....x.......x...", "hat": "x.x.x.x.x.x.x.x."},
    "edm": {"kick": "x...x...x...x...", "clap": "....x.......x...", "hat": "xxxxxxxxxxxxxxxx"},
    "dhol": {"dagga": "x.....x...x.....", "tilli": "x.xxx.x.x.xxx.x.", "clap": "....x.......x..."},
    "bhangra": {"dagga": "x..x..x...x..x..", "tilli": "x.x.x.xxx.x.x.xx"},
    "theka": {"na": "x.x.x.x.x.x.x.x.", "ge": "x.....x.x.......", "ka": "...o.......o...."},
}


def drum_loop(style, bpm, bars, rng, tune=None, drop=()):
    """A drum loop of whole bars; returns (audio, onset sample indexes)."""
    n = loop_length(bpm, bars * 4)
    buf = np.zeros(n)
    onsets = set()
    hits = {k: drum(k, rng, tune) for k in DRUM_PATTERNS[style] if k not in drop}
    for bar in range(bars):
        for inst, pattern in DRUM_PATTERNS[style].items():
            if inst in drop:
                continue
            for i, c in enumerate(pattern):
                if c == ".":
                    continue
                at = step_samples(bpm, bar * 16 + i)
                place(buf, hits[inst], at, 1.0 if c == "x" else 0.45)
                onsets.add(at)
    return buf, sorted(onsets)


def chord_loop(kind, key, bpm, bars, progression, octave=4):
    root_pc, minor = key_root(key)
    root = 12 * (octave + 1) + root_pc
    n = loop_length(bpm, bars * 4)
    buf = np.zeros(n)
    per = len(progression) / bars
    beats_per_chord = 4 / per
    for i, degree in enumerate(progression):
        at = loop_length(bpm, i * beats_per_chord)
        dur = beats_per_chord * 60 / bpm
        for note in triad(root, minor, degree):
            place(buf, voice(kind, note, dur), at, 0.3)
        place(buf, voice("bass", root - 12 + (MINOR if minor else MAJOR)[degree % 7], dur), at, 0.35)
    return buf


def bass_loop(kind, key, bpm, bars, progression, octave=2):
    root_pc, minor = key_root(key)
    root = 12 * (octave + 1) + root_pc
    n = loop_length(bpm, bars * 4)
    buf = np.zeros(n)
    steps = MINOR if minor else MAJOR
    per_chord = bars * 8 // len(progression)
    for i in range(bars * 8):
        degree = progression[i // per_chord]
        note = root + steps[degree % 7] + (12 if i % 4 == 3 else 0)
        place(buf, voice(kind, note, 60 / bpm / 2 * 0.95), loop_length(bpm, i / 2), 0.6)
    return buf


def melody_loop(kind, key, bpm, bars, rng, octave=5):
    root_pc, minor = key_root(key)
    root = 12 * (octave + 1) + root_pc
    pent = [0, 3, 5, 7, 10] if minor else [0, 2, 4, 7, 9]
    n = loop_length(bpm, bars * 4)
    buf = np.zeros(n)
    step = 0
    idx = 0
    while step < bars * 8:
        length = int(rng.choice([1, 1, 2, 2, 3, 4]))
        length = min(length, bars * 8 - step)
        idx = int(np.clip(idx + rng.integers(-2, 3), -2, 6))
        octv, d = divmod(idx, 5)
        note = root + 12 * octv + pent[d]
        if step == 0:
            note = root
        place(buf, voice(kind, note, length * 60 / bpm / 2), loop_length(bpm, step / 2), 0.45)
        step += length
    return buf


def drone_loop(key, bpm, bars, octave=3):
    """A tanpura cycle: Pa, Sa, Sa, low Sa, one string per beat."""
    root_pc, _ = key_root(key)
    sa = 12 * (octave + 1) + root_pc
    n = loop_length(bpm, bars * 4)
    buf = np.zeros(n)
    strings = [sa - 5, sa, sa, sa - 12]
    for beat in range(bars * 4):
        note = strings[beat % 4]
        place(buf, voice("tanpura", note, min(3.0, n / SR)), loop_length(bpm, beat), 0.35)
    return buf


def finish(x, peak=0.89, stereo=False, width=0.0):
    m = float(np.max(np.abs(x))) or 1.0
    x = x * (peak / m)
    if stereo:
        left = x * (1 - width)
        right = x * (1 - width) + width * np.roll(x, int(0.011 * SR)) if width else x
        return np.stack([left, right], axis=1)
    return x[:, None]


def write_wav(path, x):
    """Writes 16-bit PCM; returns the samples as stored, so that what is measured later is what is in the file."""
    pcm = np.round(np.clip(x, -1, 1) * 32767).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(x.shape[1])
        w.setsampwidth(2)
        w.setframerate(SR)
        w.writeframes(pcm.tobytes())
    return pcm.astype(np.float64) / 32768


def read_wav(path):
    with wave.open(str(path), "rb") as w:
        ch, sr, n = w.getnchannels(), w.getframerate(), w.getnframes()
        data = np.frombuffer(w.readframes(n), dtype="<i2").astype(np.float64) / 32768
    return data.reshape(-1, ch), sr


def peaks(x, count=200):
    """Base64 of one byte per slice: the slice's largest absolute sample, 0..255."""
    mono = np.max(np.abs(x), axis=1)
    edges = np.linspace(0, len(mono), count + 1).astype(int)[:-1]
    vals = np.maximum.reduceat(mono, np.minimum(edges, len(mono) - 1))
    return base64.b64encode(np.round(np.clip(vals, 0, 1) * 255).astype(np.uint8).tobytes()).decode()
