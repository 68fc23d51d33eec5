#!/usr/bin/env python3
"""Renders the analyser's accuracy set: drum grooves, chord loops and bass lines in
known tempos and keys (1, 2 and 4 bars, 70-180 BPM), and one-shots, from MIDI files
written here, through FluidSynth and Debian's FluidR3 GM sound font, cut to length
with sox. Some names carry tempo and key hints, some do not; a few files are FLAC,
AIFF, Ogg Vorbis or MP3. Writes manifest.tsv beside the sounds:

    file  kind  loop  bpm  bars  key  hinted

Usage: make_test_set.py OUTPUT_FOLDER   (a folder with a complete set is left alone)
"""
import concurrent.futures
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
RATE = 44100
NAMES = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]
VERSION = "4"  # bump when the set changes


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def write_smf(path, bpm, notes, programs, end_beats, ppq=480, timed_programs=()):
    """notes: (start_beat, length_beats, channel, pitch, velocity)."""
    events = []  # (tick, order, bytes)
    tempo = int(round(60_000_000 / bpm))
    events.append((0, 0, b"\xff\x51\x03" + tempo.to_bytes(3, "big")))
    for ch, prog in programs.items():
        events.append((0, 1, bytes([0xC0 | ch, prog])))
    for beat, ch, prog in timed_programs:
        events.append((int(round(beat * ppq)), 1, bytes([0xC0 | ch, prog])))
    for start, length, ch, pitch, vel in notes:
        on = int(round(start * ppq))
        off = int(round((start + length) * ppq))
        events.append((on, 3, bytes([0x90 | ch, pitch, vel])))
        events.append((off, 2, bytes([0x80 | ch, pitch, 0])))
    events.append((int(round(end_beats * ppq)), 9, b"\xff\x2f\x00"))
    events.sort(key=lambda e: (e[0], e[1]))
    data, last = b"", 0
    for tick, _, ev in events:
        data += vlq(tick - last) + ev
        last = tick
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ppq))
        f.write(b"MTrk" + struct.pack(">I", len(data)) + data)


# ---- drum grooves (channel 10) -------------------------------------------------
KICK, SNARE, CLAP, CHH, OHH, RIDE = 36, 38, 39, 42, 46, 51


def groove(style, bars, rng):
    n = []
    for bar in range(bars):
        b0 = bar * 4
        if style == "rock":
            for e in range(8):
                n.append((b0 + e / 2, 0.25, 9, CHH, 90 if e % 2 == 0 else 65))
            for k in (0, 2, 2.5 if bar % 2 else 2):
                n.append((b0 + k, 0.25, 9, KICK, 110))
            for s in (1, 3):
                n.append((b0 + s, 0.25, 9, SNARE, 112))
        elif style == "house":
            for b in range(4):
                n.append((b0 + b, 0.25, 9, KICK, 115))
                n.append((b0 + b + 0.5, 0.25, 9, OHH, 80))
                n.append((b0 + b + 0.25, 0.1, 9, CHH, 50))
                n.append((b0 + b + 0.75, 0.1, 9, CHH, 50))
            for s in (1, 3):
                n.append((b0 + s, 0.25, 9, CLAP, 105))
        elif style == "hiphop":
            for e in range(16):
                n.append((b0 + e / 4, 0.1, 9, CHH, 85 if e % 4 == 0 else (70 if e % 2 == 0 else 50)))
            for k in (0, 1.75, 2.5) if bar % 2 == 0 else (0, 0.75, 2.5):
                n.append((b0 + k, 0.25, 9, KICK, 112))
            for s in (1, 3):
                n.append((b0 + s, 0.25, 9, SNARE, 110))
        elif style == "breaks":
            for e in range(8):
                n.append((b0 + e / 2, 0.25, 9, RIDE if bar % 2 else CHH, 85 if e % 2 == 0 else 60))
            for k in (0, 1.5) if bar % 2 == 0 else (0, 2.5):
                n.append((b0 + k, 0.25, 9, KICK, 112))
            for s in (1, 3):
                n.append((b0 + s, 0.25, 9, SNARE, 115))
    return n


# ---- harmony -------------------------------------------------------------------
MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]
# Progressions as scale degrees (0-based); a "^" raises the chord's third (harmonic V).
MAJOR_PROGRESSIONS = [[0, 4, 5, 3], [0, 3, 4, 0], [1, 4, 0, 0], [0, 5, 3, 4]]
MINOR_PROGRESSIONS = [[0, 5, 2, 6], [0, 3, "4^", 0], [0, 6, 5, 6], [0, 3, 5, "4^"]]


def triad(tonic, minor, degree):
    raised = isinstance(degree, str)
    d = int(str(degree).rstrip("^"))
    scale = MINOR if minor else MAJOR
    notes = []
    for step in (0, 2, 4):
        i = d + step
        pc = scale[i % 7] + 12 * (i // 7)
        if raised and step == 2:
            pc += 1
        notes.append(pc)
    return [tonic + p for p in notes]


def chord_loop(tonic, minor, bars, rng, with_bass=True):
    progs = MINOR_PROGRESSIONS if minor else MAJOR_PROGRESSIONS
    prog = rng.choice(progs)
    if bars == 1:
        prog = prog[:2]
    beats = 4 * bars
    per = beats / len(prog)
    n = []
    base = 60 + ((tonic - 60) % 12) - (12 if tonic % 12 > 6 else 0)  # chords around middle C
    pattern = rng.choice(["quarters", "pushes"])
    for i, deg in enumerate(prog):
        chord = triad(base, minor, deg)
        start = i * per
        hits = [start + b for b in range(int(per))]
        if pattern == "pushes" and per >= 2:
            hits = [start, start + 1, start + 1.5, start + 3] if per >= 4 else [start, start + 1]
        for h in hits:
            vel = 100 if (h % 4) == 0 else 78
            for p in chord:
                n.append((h, 0.45, 0, p, vel))
        if with_bass:
            root = chord[0] - 24 if chord[0] - 24 >= 36 else chord[0] - 12
            for b in range(int(per)):
                if b % 2 == 0:
                    n.append((start + b, 0.9, 1, root, 100))
                elif rng.random() < 0.5:
                    n.append((start + b + 0.5, 0.4, 1, root + 7, 80))
    return n, prog


def bass_line(tonic, minor, bars, rng):
    scale = MINOR if minor else MAJOR
    root = 36 + (tonic % 12)
    fifth, third, seventh = root + 7, root + scale[2], root + scale[6]
    n = []
    for bar in range(bars):
        b0 = bar * 4
        figure = rng.choice([
            [(0, root, 110, 0.9), (1, root, 80, 0.4), (1.5, root + 12, 75, 0.4), (2, fifth, 100, 0.9), (3, third, 85, 0.9)],
            [(0, root, 110, 1.4), (1.5, root, 80, 0.4), (2, seventh - 12 if seventh - 12 >= 28 else seventh, 95, 0.9), (3, fifth, 90, 0.9)],
            [(0, root, 110, 0.9), (1, fifth, 90, 0.9), (2, root + 12, 100, 0.9), (3, third, 85, 0.4), (3.5, fifth, 75, 0.4)],
        ])
        if bar == bars - 1 and bars > 1:
            figure = figure[:-1] + [(3, fifth, 90, 0.9)]
        for start, pitch, vel, length in figure:
            n.append((b0 + start, length, 0, pitch, vel))
    return n


def cut(job):
    frames = int(round(job["seconds"] * RATE))
    channels = ["-c", "1"] if job.get("mono") else []
    tail = ["fade", "t", "0", f"{frames}s", "0.4"] if job.get("fade") else []
    final = job["out"]
    target = final + ".wav" if job["format"] == "mp3" else final
    subprocess.run(["sox", job["whole"], *channels, target, "trim", f"{job['offset']}s", f"{frames}s", *tail], check=True)
    if job["format"] == "mp3":
        subprocess.run(["lame", "--quiet", "-b", "192", target, final], check=True)
        os.remove(target)


def render_all(jobs, work):
    """Every sound is one segment of a single MIDI file at 60 BPM (a beat is a
    second), two seconds apart, so the sound font loads once; sox then cuts each
    segment out at its exact sample offset."""
    notes, programs, at = [], [], 1.0
    for job in jobs:
        spb = 60.0 / job["bpm"]
        job["offset"] = int(round(at * RATE))
        for ch, prog in job["programs"].items():
            programs.append((at - 0.5, ch, prog))
        for start, length, ch, pitch, vel in job["notes"]:
            notes.append((at + start * spb, length * spb, ch, pitch, vel))
        at = float(int(at + job["seconds"]) + 3)
    mid, whole = os.path.join(work, "all.mid"), os.path.join(work, "all.wav")
    write_smf(mid, 60, notes, {}, at, ppq=960, timed_programs=programs)
    subprocess.run(["fluidsynth", "-q", "-n", "-i", "-R", "0", "-C", "0", "-g", "0.5", "-r", str(RATE),
                    "-F", whole, FONT, mid], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for job in jobs:
        job["whole"] = whole
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        list(pool.map(cut, jobs))


def build(out):
    rng = random.Random(20261218)
    work = tempfile.mkdtemp(prefix="analysis-set-")
    jobs, rows = [], []
    formats = ["wav"] * 6 + ["flac", "aiff", "ogg", "wav"]

    def add(name, notes, programs, bpm, beats, seconds, row, fmt="wav", **extra):
        fname = f"{name}.{fmt}"
        jobs.append(dict(notes=notes, programs=programs, bpm=bpm, seconds=seconds, format=fmt,
                         out=os.path.join(out, fname), **extra))
        rows.append([fname] + row)

    tempos = lambda k: [rng.randint(70, 180) for _ in range(k)]
    bar_choices = [1, 2, 2, 4]

    # Drum grooves in the style usual at their tempo.
    for i, bpm in enumerate(tempos(24)):
        style = "hiphop" if bpm < 95 else ("house" if 118 <= bpm <= 130 and i % 2 == 0 else ("breaks" if bpm >= 150 and i % 2 else "rock"))
        bars = bar_choices[i % 4]
        hinted = i % 3 == 0
        name = f"Drums_{style}_{bpm}bpm_{bars}bar" if hinted else f"groove{i:02d}_{style}"
        fmt = formats[i % len(formats)] if i % 5 else "wav"
        if i in (7, 19):
            fmt = "mp3"
        add(name, groove(style, bars, rng), {}, bpm, 4 * bars, 60.0 * 4 * bars / bpm,
            ["drums", 1, bpm, bars, "-", int(hinted)], fmt)

    # Chord loops with a bass under them, every tonic, major and minor.
    instruments = [0, 4, 16, 25, 5]
    for i, bpm in enumerate(tempos(24)):
        tonic, minor = (i * 5) % 12, i % 2 == 1
        bars = bar_choices[(i + 1) % 4]
        notes, prog = chord_loop(60 + tonic, minor, bars, rng)
        key = NAMES[tonic] + ("m" if minor else "")
        hinted = i % 3 == 1
        name = f"Keys_Loop_{key}_{bpm}_BPM" if hinted else f"chords{i:02d}"
        add(name, notes, {0: instruments[i % len(instruments)], 1: 33}, bpm, 4 * bars, 60.0 * 4 * bars / bpm,
            ["chords", 1, bpm, bars, key, int(hinted)], formats[(i + 3) % len(formats)], mono=(i % 4 == 0))

    # Bass lines alone.
    for i, bpm in enumerate(tempos(12)):
        tonic, minor = (i * 7 + 2) % 12, i % 2 == 0
        bars = bar_choices[(i + 2) % 4]
        key = NAMES[tonic] + ("m" if minor else "")
        hinted = i % 4 == 0
        name = f"Bass_{bpm}bpm_{key}" if hinted else f"bassline{i:02d}"
        add(name, bass_line(tonic, minor, bars, rng), {0: rng.choice([33, 34, 38, 39])}, bpm, 4 * bars,
            60.0 * 4 * bars / bpm, ["bass", 1, bpm, bars, key, int(hinted)], formats[i % len(formats)])

    # One-shots: drum hits, a crash, chord stabs, a bass note, a short drum fill.
    shots = [("Kick_01", [(0, 0.5, 9, KICK, 120)], {}, 0.5), ("snare hit", [(0, 0.5, 9, SNARE, 120)], {}, 0.7),
             ("clap_one_shot", [(0, 0.5, 9, CLAP, 120)], {}, 0.6), ("crash", [(0, 2, 9, 49, 120)], {}, 2.5),
             ("OpenHat", [(0, 1, 9, OHH, 110)], {}, 1.2), ("tom", [(0, 0.5, 9, 45, 110)], {}, 0.8),
             ("fill_01", [(t * 0.25, 0.2, 9, p, 110) for t, p in enumerate([38, 38, 45, 45, 43, 43, 41, 36])] + [(2.0, 2, 9, 49, 120)], {}, 3.0),
             ("Piano_Chord_Am", [(0, 2, 0, p, 100) for p in (57, 60, 64)], {0: 0}, 3.0),
             ("stab_07", [(0, 0.3, 0, p, 110) for p in (60, 64, 67, 71)], {0: 61}, 1.5),
             ("sub_note", [(0, 1.5, 0, 33, 110)], {0: 38}, 2.0)]
    for name, notes, programs, seconds in shots:
        add(name, notes, programs, 120, seconds * 2, seconds, ["oneshot", 0, "-", 0, "-", 0], fade=True)

    render_all(jobs, work)
    shutil.rmtree(work, ignore_errors=True)
    with open(os.path.join(out, "manifest.tsv"), "w") as f:
        f.write("file\tkind\tloop\tbpm\tbars\tkey\thinted\n")
        for r in rows:
            f.write("\t".join(str(x) for x in r) + "\n")


def main():
    out = sys.argv[1]
    stamp = os.path.join(out, "stamp")
    me = hashlib.sha256(open(__file__, "rb").read()).hexdigest()[:16] + VERSION
    if os.path.exists(stamp) and open(stamp).read().strip() == me:
        return
    for tool in ("fluidsynth", "sox", "lame"):
        if shutil.which(tool) is None:
            sys.exit(f"make_test_set: {tool} missing (run scripts/setup.sh)")
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
    build(out)
    with open(stamp, "w") as f:
        f.write(me + "\n")


if __name__ == "__main__":
    main()
