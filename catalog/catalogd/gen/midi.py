"""Standard MIDI files for the demo library: chord progressions, basslines and melodies."""
import base64
import struct

from .audio import MAJOR, MINOR, key_root, triad

PPQ = 480


def _varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    return bytes(reversed(out))


def write_smf(path, notes, bpm, name, ppq=PPQ):
    """Format 0 file; notes are [start tick, length ticks, note, velocity]."""
    events = []
    for start, length, note, vel in notes:
        events.append((start, 1, bytes([0x90, note, vel])))
        events.append((start + length, 0, bytes([0x80, note, 0])))  # offs before ons at the same tick
    events.sort(key=lambda e: (e[0], e[1]))
    tempo = int(round(60_000_000 / bpm))
    track = bytearray()
    title = name.encode("utf-8")[:120]
    track += b"\x00\xff\x03" + _varlen(len(title)) + title
    track += b"\x00\xff\x51\x03" + tempo.to_bytes(3, "big")
    track += b"\x00\xff\x58\x04\x04\x02\x18\x08"
    last = 0
    for tick, _, data in events:
        track += _varlen(tick - last) + data
        last = tick
    track += b"\x00\xff\x2f\x00"
    data = b"MThd" + struct.pack(">IHHH", 6, 0, 1, ppq) + b"MTrk" + struct.pack(">I", len(track)) + bytes(track)
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def read_smf(path):
    """Reads back (ppq, bpm, notes) from a file written above or any simple format 0/1 file."""
    data = open(path, "rb").read()
    assert data[:4] == b"MThd"
    _, fmt, ntrk, ppq = struct.unpack(">IHHH", data[4:14])
    pos, bpm, notes = 14, None, []
    for _ in range(ntrk):
        assert data[pos:pos + 4] == b"MTrk"
        length = struct.unpack(">I", data[pos + 4:pos + 8])[0]
        p, end, tick, status, open_notes = pos + 8, pos + 8 + length, 0, 0, {}
        while p < end:
            delta = 0
            while True:
                b = data[p]
                p += 1
                delta = (delta << 7) | (b & 0x7F)
                if not b & 0x80:
                    break
            tick += delta
            if data[p] & 0x80:
                status = data[p]
                p += 1
            if status == 0xFF:
                kind, ln = data[p], data[p + 1]
                if kind == 0x51:
                    bpm = 60_000_000 / int.from_bytes(data[p + 2:p + 5], "big")
                p += 2 + ln
            elif status & 0xF0 in (0x80, 0x90):
                note, vel = data[p], data[p + 1]
                p += 2
                if status & 0xF0 == 0x90 and vel > 0:
                    open_notes[note] = (tick, vel)
                elif note in open_notes:
                    start, v = open_notes.pop(note)
                    notes.append([start, tick - start, note, v])
            else:
                p += 1 if status & 0xF0 in (0xC0, 0xD0) else 2
        pos = end
    notes.sort()
    return ppq, bpm, notes


def chord_notes(key, progression, bars, rhythm="whole", octave=4):
    root_pc, minor = key_root(key)
    root = 12 * (octave + 1) + root_pc
    bar = 4 * PPQ
    per = bar * bars // len(progression)
    notes = []
    for i, degree in enumerate(progression):
        start = i * per
        chord = triad(root, minor, degree)
        if rhythm == "whole":
            hits = [(0, per - 10)]
        else:  # a pushed rhythm: dotted quarter, dotted quarter, quarter
            q = PPQ
            hits = [(0, int(1.5 * q) - 10), (int(1.5 * q), int(1.5 * q) - 10), (3 * q, q - 10)]
            hits = [(a, b) for a, b in hits if a < per]
        for a, ln in hits:
            for j, n in enumerate(chord):
                notes.append([start + a, ln, n, 92 - 6 * j])
    return notes


def bass_notes(key, progression, bars, octave=2):
    root_pc, minor = key_root(key)
    root = 12 * (octave + 1) + root_pc
    steps = MINOR if minor else MAJOR
    eighth = PPQ // 2
    per = bars * 8 // len(progression)
    notes = []
    for i in range(bars * 8):
        degree = progression[i // per]
        n = root + steps[degree % 7]
        pattern = [0, 0, 12, 0, 7, 0, 12, 7]
        notes.append([i * eighth, eighth - 20, n + pattern[i % 8], 100 if i % 2 == 0 else 80])
    return notes


def melody_notes(key, bars, rng, octave=5):
    root_pc, minor = key_root(key)
    root = 12 * (octave + 1) + root_pc
    pent = [0, 3, 5, 7, 10] if minor else [0, 2, 4, 7, 9]
    eighth = PPQ // 2
    notes, step, idx = [], 0, 0
    while step < bars * 8:
        ln = min(int(rng.choice([1, 1, 2, 2, 3, 4])), bars * 8 - step)
        idx = int(max(-2, min(6, idx + int(rng.integers(-2, 3)))))
        o, d = divmod(idx, 5)
        n = root if step == 0 else root + 12 * o + pent[d]
        notes.append([step * eighth, ln * eighth - 20, n, int(rng.integers(80, 110))])
        step += ln
    return notes


def shape(notes, total_ticks, columns=48):
    """Base64 of (lowest, highest) note per column of time; (0, 0) for silent columns."""
    out = bytearray()
    for c in range(columns):
        a = total_ticks * c / columns
        b = total_ticks * (c + 1) / columns
        sounding = [n[2] for n in notes if n[0] < b and n[0] + n[1] > a]
        out += bytes([min(sounding), max(sounding)]) if sounding else b"\x00\x00"
    return base64.b64encode(bytes(out)).decode()
