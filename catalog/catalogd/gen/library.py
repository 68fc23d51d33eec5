"""Builds the demo library: packs of synthesized loops and one-shots, MIDI files, artwork, products,
and the SQLite catalog that describes them. Also fills a large metadata-only catalog for load tests."""
import json
import os
import re
import shutil
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from .. import dates, db
from . import audio, extras, images, midi

DAY = 86_400_000

# Per pack: what it sounds like and what it holds. Weights say how many of the library's sounds it gets;
# recipes are cycled in order, each turn with the next tempo and key of the pack.
PACKS = [
    dict(name="Midnight Trap", short="MT", genre="Trap", region="western", color="#7b3fe4", featured=True,
         style="trap", bpms=[140, 145, 150], keys=["Am", "C#m", "F#m", "Gm", "D#m"], weight=40, age=9,
         tags=["dark", "trap", "808"], chords="pad", lead="pluck",
         description="Hard-hitting trap drums, tuned 808s and dark melodies.",
         recipes=["drumloop", "808", "melody", "kick", "toploop", "chords", "snare", "hat", "808", "bassloop"],
         labels=["dark", "hard", "bouncy"], midi=4),
    dict(name="Lo-Fi Sunday", short="LFS", genre="Lo-fi hip hop", region="western", color="#c77d4a", featured=True,
         style="lofi", bpms=[82, 85, 90], keys=["F", "Dm", "A#", "Gm", "D#"], weight=36, age=40,
         tags=["chill", "lofi", "dusty"], chords="keys", lead="keys",
         description="Dusty boom-bap drums and warm electric-piano chords.",
         recipes=["drumloop", "chords", "bassloop", "kick", "melody", "snare", "rim", "toploop", "stab"],
         labels=["chill", "warm", "mellow"], updated=3),
    dict(name="House Machine", short="HM", genre="House", region="western", color="#2f9bd8", featured=False,
         style="house", bpms=[122, 124, 126], keys=["Cm", "Fm", "G#", "D#m"], weight=34, age=70,
         tags=["house", "club", "groove"], chords="keys", lead="pluck",
         description="Four-on-the-floor grooves, offbeat hats and stabby chords.",
         recipes=["drumloop", "chords", "bassloop", "clap", "toploop", "kick", "stab", "openhat"],
         labels=["groovy", "energetic", "warm"]),
    dict(name="Pop Sketchbook", short="PS", genre="Pop", region="western", color="#e0488b", featured=True,
         style="pop", bpms=[100, 105, 110], keys=["C", "G", "D", "Em", "A"], weight=32, age=25,
         tags=["pop", "bright"], chords="keys", lead="pluck",
         description="Bright pop drums, piano chords and catchy plucks.",
         recipes=["drumloop", "chords", "melody", "bassloop", "kick", "snare", "stab"],
         labels=["bright", "happy", "uplifting"]),
    dict(name="Festival EDM", short="FE", genre="EDM", region="western", color="#19b56b", featured=False,
         style="edm", bpms=[128, 130], keys=["Fm", "A#m", "G#", "C#"], weight=30, age=100,
         tags=["edm", "festival", "big room"], chords="pad", lead="pluck",
         description="Big-room kicks, supersaw-style pads and festival leads.",
         recipes=["drumloop", "chords", "melody", "kick", "clap", "bassloop", "toploop"],
         labels=["energetic", "euphoric", "big"]),
    dict(name="Bollywood Dhol Nights", short="BDN", genre="Bollywood", region="indian", color="#e8a21a",
         featured=True, style="dhol", bpms=[100, 105, 110], keys=["C#m", "Dm", "Em", "G"], weight=36, age=5,
         tags=["bollywood", "dhol", "wedding"], chords="strings", lead="flute",
         description="Wedding-ready dhol grooves, string sections and bansuri melodies.",
         recipes=["drumloop", "chords", "melody", "dagga", "tilli", "toploop", "bassloop", "stab"],
         labels=["festive", "energetic", "celebration"], midi=2),
    dict(name="Punjabi Bhangra Pulse", short="PBP", genre="Punjabi", region="indian", color="#d8432f",
         featured=False, style="bhangra", bpms=[95, 98, 100], keys=["Am", "Dm", "Gm"], weight=34, age=55,
         tags=["punjabi", "bhangra", "dhol"], chords="strings", lead="sitar",
         description="Chaal-rhythm dhol loops, tumbi-style plucks and punchy bass.",
         recipes=["drumloop", "melody", "dagga", "bassloop", "tilli", "toploop", "808"],
         labels=["bouncy", "festive", "punchy"], updated=6),
    dict(name="Raga Roots", short="RR", genre="Indian classical", region="indian", color="#8a5a2b",
         featured=True, style="theka", bpms=[70, 75, 80], keys=["C#", "D", "C", "D#m"], weight=34, age=12,
         tags=["classical", "raga", "tabla", "sitar"], chords="strings", lead="sitar",
         description="Tanpura drones, sitar phrases and tuned tabla thekas.",
         recipes=["drumloop", "drone", "melody", "na", "ge", "melody", "drumloop"],
         labels=["meditative", "traditional", "calm"], midi=3),
    dict(name="Chord Theory MIDI", short="CT", genre="MIDI", region="western", color="#4a57c9", featured=False,
         style=None, bpms=[90, 100, 120, 140], keys=[], weight=0, age=18, tags=["midi", "chords", "theory"],
         description="Chord progressions and basslines in every key, ready to drag into your DAW.",
         recipes=[], labels=[], midi=24),
]

PROG_MAJOR = [[0, 4, 5, 3], [0, 5, 3, 4], [5, 3, 0, 4], [0, 3, 4, 3]]
PROG_MINOR = [[0, 5, 2, 6], [0, 3, 4, 0], [0, 6, 5, 6], [0, 2, 5, 4]]
ONESHOT_DRUMS = {"kick": ("Kick", "Drums / Kicks", "One-shots/Kicks"),
                 "snare": ("Snare", "Drums / Snares", "One-shots/Snares"),
                 "clap": ("Clap", "Drums / Claps", "One-shots/Claps"),
                 "hat": ("Closed Hat", "Drums / Hi-hats", "One-shots/Hats"),
                 "openhat": ("Open Hat", "Drums / Hi-hats", "One-shots/Hats"),
                 "rim": ("Rim", "Drums / Percussion", "One-shots/Percussion"),
                 "dagga": ("Dhol Dagga", "Percussion / Dhol", "One-shots/Dhol"),
                 "tilli": ("Dhol Tilli", "Percussion / Dhol", "One-shots/Dhol"),
                 "ge": ("Tabla Ge", "Percussion / Tabla", "One-shots/Tabla")}
LEAD_CATEGORY = {"sitar": "Strings / Sitar", "flute": "Woodwinds / Bansuri", "pluck": "Synth / Plucks",
                 "keys": "Keys / Melodies"}
CHORD_CATEGORY = {"pad": "Synth / Pads", "keys": "Keys / Chords", "strings": "Strings / Ensembles"}
STYLE_WORD = {"trap": "Trap", "lofi": "Boom Bap", "house": "House", "pop": "Pop", "edm": "Big Room",
              "dhol": "Dhol", "bhangra": "Bhangra Dhol", "theka": "Tabla Theka"}


def _progression(minor, v):
    return (PROG_MINOR if minor else PROG_MAJOR)[v % 4]


def make_sound(pack, recipe, v, rng):
    """One sound of a pack: its audio and its catalog fields."""
    bpm = pack["bpms"][v % len(pack["bpms"])]
    key = pack["keys"][(v * 7 + len(recipe)) % len(pack["keys"])] if pack["keys"] else None
    minor = key is not None and key.endswith("m")
    style = pack["style"]
    bars = 2
    out = dict(type="loop", bpm=bpm, key=key, stereo=True)
    if recipe in ("drumloop", "toploop"):
        drop = {"kick", "dagga", "ge"} if recipe == "toploop" else set()
        tune = None
        if style == "theka":
            tune = 60 + audio.key_root(key)[0]
        x, onsets = audio.drum_loop(style, bpm, bars, rng, tune=tune, drop=drop)
        word = STYLE_WORD[style] + (" Top Loop" if recipe == "toploop" else " Loop")
        folder = "Drum Loops/" + ("Tops" if recipe == "toploop" else "Full")
        category = "Drums / Tops" if recipe == "toploop" else "Drums / Loops"
        if style == "theka":
            category, folder = "Percussion / Tabla", "Tabla Loops"
        elif style in ("dhol", "bhangra"):
            category = "Percussion / Dhol" if recipe == "drumloop" else "Percussion / Dhol Tops"
        if style != "theka":
            out["key"] = None
        # Drums are centred, so they are stored in mono: half the size, the same sound.
        out.update(name=word, category=category, folder=folder, audio=x, onsets=onsets, stereo=False)
    elif recipe == "chords":
        kind = pack["chords"]
        x = audio.chord_loop(kind, key, bpm, bars, _progression(minor, v))
        out.update(name=f"{kind.capitalize()} Chords", category=CHORD_CATEGORY[kind],
                   folder="Melodic Loops/Chords", audio=x)
    elif recipe == "melody":
        kind = pack["lead"]
        x = audio.melody_loop(kind, key, bpm, bars, rng, octave=4 if kind == "sitar" else 5)
        out.update(name=f"{kind.capitalize()} Melody", category=LEAD_CATEGORY[kind],
                   folder="Melodic Loops/Leads", audio=x)
    elif recipe == "bassloop":
        x = audio.bass_loop("bass", key, bpm, bars, _progression(minor, v))
        out.update(name="Bass Loop", category="Bass / Loops", folder="Bass Loops", audio=x)
    elif recipe == "drone":
        x = audio.drone_loop(key, bpm, 4)
        out.update(name="Tanpura Drone", category="Drones / Tanpura", folder="Drones", audio=x)
    elif recipe in ONESHOT_DRUMS:
        label, category, folder = ONESHOT_DRUMS[recipe]
        x = audio.drum(recipe, rng)
        out.update(type="oneshot", bpm=None, key=None, name=label, category=category, folder=folder, audio=x,
                   stereo=False)
    elif recipe == "na":
        pc = audio.key_root(key)[0]
        x = audio.drum("na", rng, tune=60 + pc)
        out.update(type="oneshot", bpm=None, key=audio.PITCHES[pc], name="Tabla Na", category="Percussion / Tabla",
                   folder="One-shots/Tabla", audio=x, stereo=False, pitch=60 + pc)
    elif recipe == "808":
        pc = audio.key_root(key)[0]
        note = 36 + pc if pc < 7 else 24 + pc
        x = audio.voice("808", note, 1.2)
        out.update(type="oneshot", bpm=None, key=audio.PITCHES[pc], name="808 Bass", category="Bass / 808",
                   folder="One-shots/808s", audio=x, stereo=False, pitch=note)
    elif recipe == "stab":
        root = 60 + audio.key_root(key)[0]
        x = sum(audio.voice(pack["chords"], n, 1.0) for n in audio.triad(root, minor, 0))
        out.update(type="oneshot", bpm=None, name="Chord Stab", category=CHORD_CATEGORY[pack["chords"]],
                   folder="One-shots/Chords", audio=x, stereo=True)
    else:
        raise ValueError(recipe)
    return out


def _safe(text):
    return re.sub(r"[^A-Za-z0-9#]+", "_", text).strip("_")


def _run_oggenc(wav, ogg, quality="2"):
    subprocess.run(["oggenc", "-Q", "-q", quality, "-o", ogg, wav], check=True)


def generate(data_dir, size=300, seed=7, log=print):
    """Makes a complete library in data_dir (which must not exist yet); returns a summary."""
    started = time.time()
    if os.path.exists(os.path.join(data_dir, "catalog.sqlite3")):
        raise SystemExit(f"{data_dir} already holds a catalog")
    tmp = data_dir.rstrip("/") + ".partial"
    shutil.rmtree(tmp, ignore_errors=True)
    for sub in ("media/samples", "media/previews", "media/midi", "media/demos", "media/products",
                "images/covers", "images/banners", "images/products"):
        os.makedirs(os.path.join(tmp, sub), exist_ok=True)
    conn = db.connect(os.path.join(tmp, "catalog.sqlite3"))
    db.create_schema(conn)
    conn.execute("PRAGMA foreign_keys = OFF")  # sounds are written before their pack's totals are known
    rng = np.random.default_rng(seed)
    now = int(time.time() * 1000)
    dates.set_anchor(conn, now)  # every date below is relative to this moment
    total_weight = sum(p["weight"] for p in PACKS)
    jobs = ThreadPoolExecutor(max_workers=2)
    pending = []
    sample_id = 0
    midi_id = 0
    conn.execute("BEGIN")
    for pack_index, pack in enumerate(PACKS, start=1):
        count = max(3, round(size * pack["weight"] / total_weight)) if pack["weight"] else 0
        categories, loops, oneshots, total_bytes, demo_parts = [], 0, 0, 0, []
        for v in range(count):
            recipe = pack["recipes"][v % len(pack["recipes"])]
            snd = make_sound(pack, recipe, v // len(pack["recipes"]) * 3 + v, rng)
            width = 0.3 if snd["stereo"] else 0  # a little width for tonal loops
            x = audio.finish(snd["audio"], stereo=snd["stereo"], width=width)
            sample_id += 1
            number = v + 1
            name = f"{pack['short']} {snd['name']} {number:02d}"
            parts = [pack["short"], snd["name"], f"{number:02d}"]
            if snd["bpm"]:
                parts.append(f"{snd['bpm']}bpm")
            if snd["key"]:
                parts.append(snd["key"])
            file_name = _safe(" ".join(parts)) + ".wav"
            wav = os.path.join(tmp, "media/samples", f"{sample_id}.wav")
            x = audio.write_wav(wav, x)
            pending.append(jobs.submit(_run_oggenc, wav, os.path.join(tmp, "media/previews", f"{sample_id}.ogg")))
            size_bytes = os.path.getsize(wav)
            labels = [pack["labels"][(v + i) % len(pack["labels"])] for i in range(2)]
            labels += [w.lower() for w in snd["name"].split() if w.lower() not in ("loop", "top")][:2]
            labels = list(dict.fromkeys(labels))
            folder = f"{pack['name']}/{snd['folder']}"
            conn.execute(
                "INSERT INTO samples (id, pack_id, name, type, bpm, key, category, labels, folder, file_name, "
                "format, duration, sample_rate, channels, size, peaks, popularity, audio, preview) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'wav', ?, ?, ?, ?, ?, ?, ?, ?)",
                (sample_id, pack_index, name, snd["type"], snd["bpm"], snd["key"], snd["category"],
                 json.dumps(labels), folder, file_name, len(x) / audio.SR, audio.SR, x.shape[1], size_bytes,
                 audio.peaks(x), int(rng.integers(0, 500)), f"samples/{sample_id}.wav",
                 f"previews/{sample_id}.ogg"))
            if snd["category"] not in categories:
                categories.append(snd["category"])
            loops += snd["type"] == "loop"
            oneshots += snd["type"] == "oneshot"
            total_bytes += size_bytes
            if snd["type"] == "loop" and len(demo_parts) < 4:
                demo_parts.append(x if x.shape[1] == 2 else np.repeat(x, 2, axis=1))
        midi_count = _make_midi(conn, tmp, pack, pack_index, midi_id, rng)
        midi_id += midi_count
        demo = ""
        if demo_parts:
            demo_wav = os.path.join(tmp, "media/demos", f"{pack_index}.wav")
            audio.write_wav(demo_wav, np.concatenate(demo_parts + demo_parts[:1]))
            demo = f"demos/{pack_index}.ogg"
            pending.append(jobs.submit(_encode_and_remove, demo_wav, os.path.join(tmp, "media", demo)))
        cover = f"covers/{pack_index}.png"
        images.write_png(os.path.join(tmp, "images", cover), images.artwork(320, 320, pack["color"], pack_index))
        published = now - pack["age"] * DAY
        updated = now - pack["updated"] * DAY if pack.get("updated") else published
        conn.execute(
            "INSERT INTO packs (id, name, description, genre, region, color, tags, categories, featured, cover, demo, "
            "sample_count, loop_count, one_shot_count, midi_count, total_bytes, popularity, published_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            (pack_index, pack["name"], pack["description"], pack["genre"], pack["region"], pack["color"],
             json.dumps(pack["tags"]), json.dumps(categories), int(pack["featured"]), cover, demo, count, loops,
             oneshots, midi_count, total_bytes, 1000 - pack_index * 37 % 400, published, updated))
    extras.make(conn, tmp, {i: p["color"] for i, p in enumerate(PACKS, start=1)})
    conn.execute("INSERT OR REPLACE INTO meta VALUES ('catalog_version', ?)", (str(now),))
    conn.execute("INSERT OR REPLACE INTO meta VALUES ('generated_at', ?)", (str(now),))
    conn.execute("COMMIT")
    for job in pending:
        job.result()
    jobs.shutdown()
    conn.execute("ANALYZE")
    conn.close()
    os.replace(tmp, data_dir) if not os.path.exists(data_dir) else _merge_into(tmp, data_dir)
    summary = {"sounds": sample_id, "midiFiles": midi_id, "packs": len(PACKS), "seconds": round(time.time() - started, 1)}
    log(f"generated {summary['sounds']} sounds, {summary['midiFiles']} MIDI files in {summary['packs']} packs "
        f"in {summary['seconds']} s")
    return summary


def _merge_into(tmp, data_dir):
    """data_dir exists (it may hold a configuration or key) but has no catalog: move ours in."""
    for name in os.listdir(tmp):
        target = os.path.join(data_dir, name)
        if os.path.isdir(target) and not os.path.islink(target):
            shutil.rmtree(target)
        os.replace(os.path.join(tmp, name), target)
    os.rmdir(tmp)


def _encode_and_remove(wav, ogg):
    _run_oggenc(wav, ogg, "3")
    os.remove(wav)


def _make_midi(conn, tmp, pack, pack_index, first_id, rng):
    count = pack.get("midi", 0)
    all_keys = [p for p in audio.PITCHES] + [p + "m" for p in audio.PITCHES]
    for i in range(count):
        mid = first_id + i + 1
        if pack["keys"]:
            key = pack["keys"][i % len(pack["keys"])]
        else:
            key = all_keys[(i * 7) % 24]
        minor = key.endswith("m")
        bpm = pack["bpms"][i % len(pack["bpms"])]
        prog = _progression(minor, i)
        kind = ["chords", "bass", "melody", "chords2"][i % 4] if pack["recipes"] else ["chords", "chords2", "bass"][i % 3]
        bars = 4
        if kind == "chords":
            notes, label, folder = midi.chord_notes(key, prog, bars), "Chord Progression", "Chords/" + ("Minor" if minor else "Major")
        elif kind == "chords2":
            notes, label, folder = midi.chord_notes(key, prog, bars, "pushed"), "Pushed Chords", "Chords/" + ("Minor" if minor else "Major")
        elif kind == "bass":
            notes, label, folder = midi.bass_notes(key, prog, bars), "Bassline", "Basslines"
        else:
            notes, label, folder = midi.melody_notes(key, bars, rng), "Melody", "Melodies"
        name = f"{pack['short']} {label} {i + 1:02d} {key}"
        file_name = _safe(f"{pack['short']} {label} {i + 1:02d} {bpm}bpm {key}") + ".mid"
        path = os.path.join(tmp, "media/midi", f"{mid}.mid")
        size = midi.write_smf(path, notes, bpm, name)
        total_ticks = bars * 4 * midi.PPQ
        conn.execute(
            "INSERT INTO midi_files (id, pack_id, name, file_name, folder, size, bars, duration, note_count, low_note, "
            "high_note, bpm, key, shape, ppq, notes, object) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            (mid, pack_index, name, file_name, f"{pack['name']}/MIDI/{folder}", size, bars, bars * 4 * 60 / bpm,
             len(notes), min(n[2] for n in notes), max(n[2] for n in notes), bpm, key,
             midi.shape(notes, total_ticks), midi.PPQ, json.dumps(notes), f"midi/{mid}.mid"))
    return count


ADJECTIVES = ["Velvet", "Neon", "Dusty", "Golden", "Midnight", "Crystal", "Urban", "Desert", "Monsoon", "Electric",
              "Hazy", "Royal", "Silent", "Cosmic", "Rustic", "Frozen", "Saffron", "Copper", "Lunar", "Tropical"]
NOUNS = ["Dreams", "Streets", "Rhythms", "Echoes", "Grooves", "Horizons", "Stories", "Sessions", "Nights", "Waves",
         "Temples", "Circuits", "Gardens", "Rituals", "Skylines", "Bazaars", "Tides", "Signals", "Roots", "Lights"]
MOODS = ["dark", "bright", "chill", "energetic", "warm", "gritty", "dreamy", "festive", "punchy", "mellow",
         "smooth", "aggressive", "uplifting", "moody", "groovy"]


def scale(data_dir, total, seed=11, log=print):
    """Adds metadata-only sounds (reusing the audio of the demo sounds) until the catalog holds `total`."""
    started = time.time()
    conn = db.connect(os.path.join(data_dir, "catalog.sqlite3"))
    have = conn.execute("SELECT count(*) FROM samples").fetchone()[0]
    if have >= total:
        conn.close()
        return {"sounds": have, "added": 0, "seconds": 0.0}
    base = conn.execute("SELECT s.*, p.genre, p.region, p.color FROM samples s JOIN packs p ON p.id = s.pack_id "
                        "WHERE s.pack_id <= ? ORDER BY s.id", (len(PACKS),)).fetchall()
    rng = np.random.default_rng(seed)
    next_sample = conn.execute("SELECT max(id) FROM samples").fetchone()[0] + 1
    next_pack = conn.execute("SELECT max(id) FROM packs").fetchone()[0] + 1
    now = dates.anchor(conn)  # the generated packs' ages count from the library's own moment
    per_pack = 200
    conn.execute("BEGIN")
    sample_rows = []
    remaining = total - have
    pack_no = 0
    while remaining > 0:
        n = min(per_pack, remaining)
        src_pack = base[int(rng.integers(0, len(base)))]
        pack_name = f"{ADJECTIVES[pack_no % 20]} {NOUNS[(pack_no // 20 + pack_no * 7) % 20]} Vol. {pack_no // 400 + 1}"
        pid = next_pack
        next_pack += 1
        pack_no += 1
        loops = ones = total_bytes = 0
        cats = []
        for i in range(n):
            src = base[int(rng.integers(0, len(base)))]
            mood = MOODS[int(rng.integers(0, len(MOODS)))]
            words = src["name"].split(" ", 1)[1].rsplit(" ", 1)[0]
            name = f"{ADJECTIVES[pack_no % 20]} {mood.capitalize()} {words} {i + 1:03d}"
            labels = [mood] + db.jlist(src["labels"])[:2]
            labels = list(dict.fromkeys(labels))
            file_name = _safe(name) + ".wav"
            sample_rows.append((next_sample, pid, name, src["type"], src["bpm"], src["key"], src["category"],
                                json.dumps(labels), f"{pack_name}/{src['folder'].split('/', 1)[-1]}", file_name,
                                src["duration"], src["sample_rate"], src["channels"], src["size"], src["peaks"],
                                int(rng.integers(0, 5000)), src["audio"], src["preview"]))
            next_sample += 1
            loops += src["type"] == "loop"
            ones += src["type"] == "oneshot"
            total_bytes += src["size"]
            if src["category"] not in cats:
                cats.append(src["category"])
        conn.execute(
            "INSERT INTO packs (id, name, description, genre, region, color, tags, categories, featured, cover, demo, "
            "sample_count, loop_count, one_shot_count, midi_count, total_bytes, popularity, published_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, '', '', ?, ?, ?, 0, ?, ?, ?, ?)",
            (pid, pack_name, "A generated pack for load tests; its sounds reuse the demo library's audio.",
             src_pack["genre"], src_pack["region"], src_pack["color"], json.dumps([src_pack["genre"].lower()]),
             json.dumps(cats), n, loops, ones, total_bytes, int(rng.integers(0, 900)),
             now - int(rng.integers(30, 720)) * DAY, None))
        remaining -= n
        if len(sample_rows) >= 20000 or remaining <= 0:
            _flush_scale(conn, sample_rows)
            sample_rows = []
    conn.execute("UPDATE packs SET updated_at = published_at WHERE updated_at IS NULL")
    conn.execute("INSERT OR REPLACE INTO meta VALUES ('catalog_version', ?)", (str(int(time.time() * 1000)),))
    conn.execute("COMMIT")
    conn.execute("ANALYZE")
    conn.close()
    summary = {"sounds": total, "added": total - have, "seconds": round(time.time() - started, 1)}
    log(f"scaled the catalog to {total} sounds (+{summary['added']}) in {summary['seconds']} s")
    return summary


def _flush_scale(conn, sample_rows):
    conn.executemany(
        "INSERT INTO samples (id, pack_id, name, type, bpm, key, category, labels, folder, file_name, format, duration, "
        "sample_rate, channels, size, peaks, popularity, audio, preview) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'wav', ?, ?, ?, ?, ?, ?, ?, ?)", sample_rows)
