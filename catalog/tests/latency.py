"""Search latency over the large catalog: 200 mixed queries through HTTPS, one after another on one
kept-alive connection, in three passes. Each query is timed inside the service (its Server-Timing
header: parsing, index, database, JSON) and end to end (request to the last byte of the answer).
Prints p50, p95 and max of every pass; exits non-zero when the best pass's p95 inside the service
exceeds TALLOWMERE_LATENCY_LIMIT_MS (default 50)."""
import os
import random
import sys
import time

import support

QUERIES = 200
PASSES = 3


def mixed_queries(rng, pack_ids):
    words = ["kick", "snare", "808", "sitar", "melody", "dhol", "tabla", "chords", "bass", "dark", "velvet", "neon",
             "festive", "pad", "loop", "theka", "flute", "house", "trap", "golden dreams", "sitar melody",
             "big room", "boom bap", "tanpura", "chord stab", "hat", "clap", "pluck", "drum", "bansuri"]
    typos = ["sitr", "melodu", "tabal", "kik", "chrods"]
    keys = ["Am", "C", "F#m", "D", "Gm", "A#", "C#m", "E"]
    cats = ["Drums", "Drums / Kicks", "Drums / Loops", "Bass", "Bass / 808", "Percussion", "Percussion / Tabla",
            "Strings", "Synth / Pads", "Keys / Chords"]
    tags = ["dark", "festive", "chill", "energetic", "warm", "dreamy"]
    sorts = ["recent", "name", "bpm", "duration", "key", "popular"]
    out = []
    for i in range(QUERIES):
        p = {}
        kind = i % 8
        if kind in (0, 1, 2):
            p["q"] = rng.choice(words)
        if kind == 3:
            p["q"] = rng.choice(typos)
        if kind in (1, 4):
            p["type"] = rng.choice(["loop", "oneshot"])
        if kind in (2, 4, 6):
            k = rng.choice(keys)
            if rng.random() < 0.5:
                p["keys"] = ",".join(support.search.compatible_keys(k))
            else:
                p["key"] = k
        if kind in (4, 5):
            lo = rng.choice([70, 85, 95, 120, 128])
            p["bpmMin"], p["bpmMax"] = lo, lo + rng.choice([5, 10, 30])
        if kind in (5, 6):
            p["category"] = rng.choice(cats)
        if kind == 7:
            p["tag"] = rng.choice(tags)
            p["exclude"] = rng.choice(["dhol", "808", "pad"])
        if i % 10 == 9:
            p["packId"] = rng.choice(pack_ids)
        p["sort"] = rng.choice(sorts)
        p["dir"] = rng.choice(["asc", "desc"])
        p["offset"] = rng.choice([0, 0, 0, 100, 300])
        p["limit"] = 100
        out.append(p)
    return out


def main():
    data = support.data_dir()
    service = support.Service(data).start()
    try:
        c, _, _ = support.new_account(service)
        total = c.get("/v1/samples", limit=1).json
        packs = c.get("/v1/packs", limit=100).json["packs"]
        rng = random.Random(20261216)
        queries = mixed_queries(rng, [p["id"] for p in packs])
        for p in queries[:20]:  # warm the caches
            c.get("/v1/samples", **p)
        # Three passes over the same queries; other processes on the machine can only add time, so the
        # best pass is judged and every pass is printed.
        passes = []
        for _ in range(PASSES):
            wall, server, results = [], [], 0
            for p in queries:
                t = time.perf_counter()
                r = c.get("/v1/samples", **p)
                wall.append((time.perf_counter() - t) * 1000)
                if r.status != 200:
                    print(f"latency: query {p} failed with {r.status}: {r.body[:200]}")
                    return 1
                server.append(float(r.headers["server-timing"].split("dur=")[1]))
                results += len(r.json["samples"])
            passes.append((_figures(server), _figures(wall), results))
        sounds = _count(data)
        print(f"latency: {len(queries)} mixed searches over {sounds} sounds, {PASSES} passes (load average "
              f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} cores), {passes[0][2]} results a pass")
        for i, ((s50, s95, smax), (w50, w95, wmax), _) in enumerate(passes, start=1):
            print(f"latency: pass {i}: in the service p50 {s50:.1f} ms, p95 {s95:.1f} ms, max {smax:.1f} ms; "
                  f"end to end over HTTPS p50 {w50:.1f} ms, p95 {w95:.1f} ms, max {wmax:.1f} ms")
        best = min(p[0][1] for p in passes)
        print(f"latency: p95 per query in the service (best pass): {best:.1f} ms")
        # The limit applies to the service's own time; end to end also counts this test's client, which
        # shares the processor with the service.
        limit = float(os.environ.get("TALLOWMERE_LATENCY_LIMIT_MS", "50"))
        if best > limit:
            print(f"latency: p95 {best:.1f} ms is above the limit of {limit:.0f} ms")
            return 1
        return 0 if total["samples"] and passes[0][2] else 1
    finally:
        service.stop()


def _figures(times):
    times = sorted(times)
    return times[len(times) // 2], times[int(len(times) * 0.95) - 1], times[-1]


def _count(data):
    import sqlite3
    conn = sqlite3.connect(f"file:{data}/catalog.sqlite3?mode=ro", uri=True)
    n = conn.execute("SELECT count(*) FROM samples").fetchone()[0]
    conn.close()
    return n


if __name__ == "__main__":
    sys.exit(main())
