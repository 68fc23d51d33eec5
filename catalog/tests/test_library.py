"""The generated demo library is musically what its catalog says: measured tempo, onsets, pitch and notes."""
import base64
import json
import math
import os
import sqlite3
import subprocess
import unittest

import numpy as np

import support
from catalogd import db, search
from catalogd.gen import audio, midi

SR = audio.SR


def onsets(x, rel=0.01, quiet=0.005, ratio=4.0):
    """Sample indexes where a hit begins: a steep change well above everything in the 5 ms before it."""
    d = np.abs(np.diff(x, prepend=0.0))
    w = int(quiet * SR)
    before = np.concatenate([np.zeros(w), d])
    recent = np.lib.stride_tricks.sliding_window_view(before[:-1], w).max(axis=1)[: len(d)]
    return [int(i) for i in np.flatnonzero((d > rel * d.max()) & (d > ratio * recent))]


def peak_freq(x, n=1 << 19):
    """The strongest frequency, refined by parabolic interpolation on a zero-padded spectrum."""
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), n))
    k = int(np.argmax(spectrum[1:])) + 1
    a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-12)
    k += 0.5 * (a - c) / (a - 2 * b + c)
    return k * SR / n


def cents_off_grid(freq):
    m = 69 + 12 * math.log2(freq / 440)
    return (m - round(m)) * 100, int(round(m))


class LibraryTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = support.data_dir()
        cls.db = sqlite3.connect(f"file:{cls.data}/catalog.sqlite3?mode=ro", uri=True)
        cls.db.row_factory = sqlite3.Row

    @classmethod
    def tearDownClass(cls):
        cls.db.close()

    def rows(self, sql, *args):
        return self.db.execute(sql, args).fetchall()

    def wav(self, row):
        x, sr = audio.read_wav(os.path.join(self.data, "media", row["audio"]))
        self.assertEqual(sr, row["sample_rate"])
        self.assertEqual(x.shape[1], row["channels"])
        return x

    def test_catalog_layout(self):
        packs = self.rows("SELECT * FROM packs WHERE id <= 9")
        self.assertGreaterEqual(len(packs), 8)
        self.assertEqual({p["region"] for p in packs}, {"western", "indian"})
        midi_only = [p for p in packs if p["midi_count"] and not p["sample_count"]]
        self.assertEqual(len(midi_only), 1)
        names = {p["id"]: p["name"] for p in packs}
        folders = self.rows("SELECT DISTINCT pack_id, folder FROM samples WHERE pack_id <= 9")
        self.assertTrue(all(f["folder"].startswith(names[f["pack_id"]] + "/") for f in folders))
        self.assertTrue(any(f["folder"].count("/") >= 2 for f in folders))  # folders inside folders
        for p in packs:
            counted = self.rows("SELECT count(*) n, sum(type = 'loop') l, coalesce(sum(size), 0) b FROM samples "
                                "WHERE pack_id = ?", p["id"])[0]
            self.assertEqual((p["sample_count"], p["loop_count"] or 0, p["total_bytes"]),
                             (counted["n"], counted["l"] or 0, counted["b"]))
            self.assertTrue(os.path.isfile(os.path.join(self.data, "images", p["cover"])))

    def test_drum_loops_last_whole_bars_with_every_onset_on_the_grid(self):
        loops = self.rows("SELECT * FROM samples WHERE pack_id <= 9 AND category IN ('Drums / Loops', 'Drums / Tops', "
                          "'Percussion / Dhol', 'Percussion / Dhol Tops', 'Percussion / Tabla') AND type = 'loop'")
        self.assertGreaterEqual(len(loops), 8)
        for row in loops:
            with self.subTest(row["name"]):
                x = self.wav(row)
                beat = 60.0 / row["bpm"] * SR
                bars = len(x) / (4 * beat)
                self.assertAlmostEqual(bars, round(bars), delta=1 / (4 * beat))  # whole bars to the sample
                self.assertAlmostEqual(row["duration"], len(x) / SR, places=3)
                for ch in range(x.shape[1]):
                    found = onsets(x[:, ch])
                    self.assertGreaterEqual(len(found), 4 * round(bars))
                    # Hits are placed on the sixteenth-note grid to the sample; a noisy hit is detected at
                    # most a few samples late, so 0.5 ms is allowed (a tempo 0.02 BPM off would exceed it).
                    grid, tolerance = beat / 4, 0.0005 * SR
                    for o in found:
                        self.assertLessEqual(abs(o - round(o / grid) * grid), tolerance, f"onset {o} is off the grid")
                    if "Top Loop" not in row["name"]:  # full loops start on a hit; tops may leave beat 1 free
                        self.assertLessEqual(found[0], tolerance)

    def test_tuned_one_shots_sound_at_their_stated_pitch(self):
        shots = self.rows("SELECT * FROM samples WHERE pack_id <= 9 AND (name LIKE '%808%' OR name LIKE '%Tabla Na%')")
        self.assertGreaterEqual(len(shots), 3)
        for row in shots:
            with self.subTest(row["name"]):
                x = self.wav(row)[:, 0]
                cents, note = cents_off_grid(peak_freq(x[: SR // 2]))
                self.assertLess(abs(cents), 3.0)
                self.assertEqual(audio.PITCHES[note % 12], row["key"])

    def test_tonal_loops_use_only_notes_of_their_key(self):
        loops = self.rows("SELECT * FROM samples WHERE pack_id <= 9 AND type = 'loop' AND key IS NOT NULL "
                          "AND category NOT LIKE 'Percussion%' AND category NOT LIKE 'Drones%'")
        self.assertGreaterEqual(len(loops), 10)
        for row in loops:
            with self.subTest(row["name"], key=row["key"]):
                pc, minor = audio.key_root(row["key"])
                scale = {(pc + s) % 12 for s in (audio.MINOR if minor else audio.MAJOR)}
                x = self.wav(row).mean(axis=1)
                eighth = 30.0 / row["bpm"] * SR  # notes and chords start on the eighth-note grid
                heard = set()
                for i in range(int(round(len(x) / eighth))):
                    a, b = int(i * eighth + 0.002 * SR), int((i + 1) * eighth - 0.002 * SR)
                    f = peak_freq(x[a:b], 1 << 16)
                    # The strongest partial of every eighth is a harmonic of a note of the key.
                    for k in (1, 2, 3, 4):
                        cents, note = cents_off_grid(f / k)
                        if abs(cents) < 25 and note % 12 in scale:
                            heard.add(note % 12)
                            break
                    else:
                        self.fail(f"{f:.1f} Hz at eighth {i} is no harmonic of a note of {row['key']}")
                self.assertIn(pc, heard)

    def test_midi_files_match_their_catalog_entry(self):
        rows = self.rows("SELECT * FROM midi_files")
        self.assertGreaterEqual(len(rows), 24)
        for row in rows:
            with self.subTest(row["name"]):
                ppq, bpm, notes = midi.read_smf(os.path.join(self.data, "media", row["object"]))
                self.assertEqual(os.path.getsize(os.path.join(self.data, "media", row["object"])), row["size"])
                self.assertEqual(ppq, row["ppq"])
                self.assertAlmostEqual(bpm, row["bpm"], delta=0.01)
                self.assertEqual(notes, sorted(json.loads(row["notes"])))
                self.assertEqual((len(notes), min(n[2] for n in notes), max(n[2] for n in notes)),
                                 (row["note_count"], row["low_note"], row["high_note"]))
                pc, minor = audio.key_root(row["key"])
                scale = {(pc + s) % 12 for s in (audio.MINOR if minor else audio.MAJOR)}
                self.assertLessEqual({n[2] % 12 for n in notes}, scale)
                self.assertIn(pc, {n[2] % 12 for n in notes})
                self.assertLessEqual(max(n[0] + n[1] for n in notes), row["bars"] * 4 * ppq)
                cols = base64.b64decode(row["shape"])
                self.assertEqual(len(cols), 96)
                pairs = [(cols[i], cols[i + 1]) for i in range(0, 96, 2)]
                self.assertTrue(all(lo <= hi for lo, hi in pairs))
                self.assertEqual(min(lo for lo, _ in pairs if lo), row["low_note"])
                self.assertEqual(max(hi for _, hi in pairs), row["high_note"])

    def test_peaks_previews_and_sizes_come_from_the_audio(self):
        rows = self.rows("SELECT * FROM samples WHERE pack_id <= 9 ORDER BY id LIMIT 12")
        for row in rows:
            with self.subTest(row["name"]):
                x = self.wav(row)
                self.assertEqual(row["peaks"], audio.peaks(x))
                self.assertEqual(os.path.getsize(os.path.join(self.data, "media", row["audio"])), row["size"])
                info = subprocess.run(["ogginfo", os.path.join(self.data, "media", row["preview"])],
                                      capture_output=True, text=True).stdout
                self.assertIn("Vorbis", info)
                self.assertIn("Rate: 44100", info)
                length = [line for line in info.splitlines() if "Playback length" in line][0]
                m, s = length.split(":")[-2:]
                self.assertAlmostEqual(int(m.strip().rstrip("m")) * 60 + float(s.strip().rstrip("s")),
                                       row["duration"], delta=0.05)

    def test_search_index_covers_every_sound(self):
        conn = db.connect(os.path.join(self.data, "catalog.sqlite3"))
        index = search.SearchIndex(conn)
        n = conn.execute("SELECT count(*) FROM samples").fetchone()[0]
        row = conn.execute("SELECT s.id, s.name, s.labels, p.name FROM samples s JOIN packs p ON p.id = s.pack_id "
                           "ORDER BY s.id DESC LIMIT 1").fetchone()
        conn.close()
        self.assertEqual(index.size, n)
        last = n - 1
        for word in search.words(f"{row[1]} {row[3]}") + [w.lower() for w in json.loads(row[2])]:
            self.assertTrue(index.prefix_mask(word)[last], word)
        self.assertTrue(set(index.key[index.key >= 0]) <= set(range(24)))


if __name__ == "__main__":
    unittest.main()
