"""Load figures of the production form, on loopback only, bounded in count and time:

  search    mixed searches (the latency test's queries) from 64 concurrent clients (wrk)
  browse    home, pack pages, a pack's sound list, follows and library from 200 concurrent clients (wrk)
  flood     500 wrong passwords from 50 clients on 50 addresses against one account: the API's memory,
            and how long the account's owner, from another address, takes to sign in meanwhile
  slow      1000 clients trickling their headers a byte at a time: a normal request's time meanwhile

Needs the running production form (TALLOWMERE_TEST_PROD_STATE, as the test group sets it). Prints
each figure beside its goal. Exits non-zero on errors (failed requests or non-success answers; answers slower than wrk's
10 s time-out are reported), on the API passing 300 MB in
the flood, or on the owner not getting in; timing goals missed on a busy machine are reported, not
failed, since other work on the same two cores only adds time.
Usage: loadtest.py [--quick] [--only search,browse,flood,slow]"""
import argparse
import os
import random
import re
import resource
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

import support
from latency import mixed_queries

WRK = "/usr/bin/wrk"


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))] if values else float("nan")


def api_rss_mb(service):
    """Memory of the API's processes (the parent and its workers), in MB."""
    with open(os.path.join(service.state, "run", "api", "api.pid")) as f:
        parent = int(f.read())
    pids = [parent]
    for task in os.listdir(f"/proc/{parent}/task"):
        with open(f"/proc/{parent}/task/{task}/children") as f:
            pids += [int(p) for p in f.read().split()]
    total = 0
    for pid in pids:  # proportional: pages the forked workers share count once
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except (OSError, StopIteration):
            pass
    return total / 1024


def run_wrk(service, token, paths, clients, seconds):
    """wrk over HTTPS with keep-alive, each request a random path of `paths`. Returns a dict of figures."""
    quoted = ",\n".join('"' + p.replace("\\", "\\\\").replace('"', '\\"') + '"' for p in paths)
    script = f"""
local paths = {{
{quoted}
}}
math.randomseed(os.time())
local headers = {{["Host"] = "{support.API_HOST}", ["Authorization"] = "Bearer {token}",
                  ["X-Device-Id"] = "load-test", ["X-App-Version"] = "{support.APP_VERSION}"}}
request = function()
  return wrk.format("GET", paths[math.random(#paths)], headers)
end
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("FIGURES %d %d %d %d %d %d %d %d\\n", summary.requests, e.connect + e.read + e.write,
    e.status, e.timeout, latency:percentile(50), latency:percentile(95), latency.max, summary.duration))
end
"""
    with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as f:
        f.write(script)
        name = f.name
    try:
        out = subprocess.run([WRK, "-t", "2", "-c", str(clients), "-d", f"{seconds}s", "--timeout", "10s", "-s", name,
                              f"https://127.0.0.1:{service.port}"], capture_output=True, text=True,
                             timeout=seconds + 60).stdout
    finally:
        os.unlink(name)
    m = re.search(r"FIGURES (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+)", out)
    if not m:
        raise RuntimeError(f"wrk gave no figures: {out}")
    n, errors, bad_status, timeouts, p50, p95, worst, duration = (int(x) for x in m.groups())
    return {"requests": n, "errors": errors + bad_status, "timeouts": timeouts, "p50": p50 / 1000,
            "p95": p95 / 1000, "max": worst / 1000, "rate": n / (duration / 1e6)}


def sign_up(service, source=None):
    c, email, password = support.new_account(service, device="load-test")
    c.source = source
    return c, email, password


def figure_search(service, c, seconds, sounds):
    packs = c.get("/v1/packs", limit=100).json["packs"]
    queries = mixed_queries(random.Random(20261216), [p["id"] for p in packs])
    import urllib.parse
    paths = ["/v1/samples?" + urllib.parse.urlencode(q) for q in queries]
    for p in paths[:40]:  # warm the database's caches
        c.request("GET", p)
    r = run_wrk(service, c.token, paths, 64, seconds)
    ok = r["p95"] <= 50
    print(f"load: search over {sounds} sounds, 64 clients, {seconds} s: {r['requests']} requests, {r['rate']:.0f}/s, "
          f"p50 {r['p50']:.1f} ms, p95 {r['p95']:.1f} ms, max {r['max']:.1f} ms, {r['errors']} errors, "
          f"{r['timeouts']} answers slower than 10 s "
          f"(goal p95 <= 50 ms, no error: {'met' if ok and not r['errors'] + r['timeouts'] else 'MISSED'})")
    return r["errors"] == 0


def figure_browse(service, c, seconds):
    packs = c.get("/v1/packs", limit=100).json["packs"]
    sample_packs = [p for p in packs if p["sampleCount"]][:30]
    ids = [s["id"] for s in c.get("/v1/samples", limit=50).json["samples"]]
    c.post("/v1/download-links", {"ids": ids[:20]})
    c.post("/v1/follows", {"kind": "genre", "value": "Trap", "on": True})
    paths = ["/v1/home"] * 4 + ["/v1/follows", "/v1/library", "/v1/me", "/v1/categories", "/v1/nav"]
    paths += [f"/v1/packs/{p['id']}" for p in sample_packs[:10]]
    paths += [f"/v1/samples?packId={p['id']}&limit=100&sort=name" for p in sample_packs]
    r = run_wrk(service, c.token, paths, 200, seconds)
    ok = r["p95"] <= 100
    print(f"load: mixed browsing (home, packs, a pack's sounds, follows, library), 200 clients, {seconds} s: "
          f"{r['requests']} requests, throughput {r['rate']:.0f} requests/s, p50 {r['p50']:.1f} ms, "
          f"p95 {r['p95']:.1f} ms, max {r['max']:.1f} ms, {r['errors']} errors, {r['timeouts']} slower than 10 s "
          f"(goal p95 <= 100 ms: {'met' if ok and not r['errors'] + r['timeouts'] else 'MISSED'})")
    return r["errors"] == 0


def figure_flood(service):
    victim, email, password = sign_up(service)
    base = api_rss_mb(service)
    peak = [base]
    stop = threading.Event()

    def watch():
        while not stop.is_set():
            peak[0] = max(peak[0], api_rss_mb(service))
            time.sleep(0.05)
    statuses = {}
    lock = threading.Lock()

    def attacker(n):
        c = service.client(source=f"127.66.{n // 200 + 1}.{n % 200 + 1}")
        for i in range(10):
            try:
                s = c.post("/v1/auth/login", {"email": email, "password": f"wrong guess {n}-{i}"}).status
            except OSError:
                s = "connection error"
            with lock:
                statuses[s] = statuses.get(s, 0) + 1
        c.close()
    watcher = threading.Thread(target=watch)
    watcher.start()
    threads = [threading.Thread(target=attacker, args=(n,)) for n in range(50)]
    started = time.perf_counter()
    for t in threads:
        t.start()
    time.sleep(0.5)  # the flood is under way
    owner = service.client(source="127.65.0.1", device="owner-device")
    t = time.perf_counter()
    r = owner.post("/v1/auth/login", {"email": email, "password": password})
    owner_s = time.perf_counter() - t
    for th in threads:
        th.join(120)
    flood_s = time.perf_counter() - started
    stop.set()
    watcher.join()
    print(f"load: sign-in flood, 500 wrong passwords from 50 clients in {flood_s:.1f} s: answers "
          f"{dict(sorted(statuses.items(), key=str))}; API memory {base:.0f} MB before, peak {peak[0]:.0f} MB "
          f"(goal under 300 MB: {'met' if peak[0] < 300 else 'MISSED'}); the owner from another address signed in "
          f"with {r.status} in {owner_s * 1000:.0f} ms (goal 200 within 1 s: "
          f"{'met' if r.status == 200 and owner_s <= 1 else 'MISSED'})")
    return peak[0] < 300 and r.status == 200


def figure_slow(service, c, count, seconds):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, count + 512)), hard))
    ctx = support.tls_context()
    slow, failed = [], 0
    for n in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", service.port), 5,
                                         source_address=(f"127.55.{n // 200 + 1}.{n % 200 + 1}", 0))
            s = ctx.wrap_socket(s, server_hostname=support.API_HOST)
            s.sendall(f"GET /v1/ping HTTP/1.1\r\nHost: {support.API_HOST}\r\n".encode())
            s.setblocking(False)
            slow.append(s)
        except OSError:
            failed += 1
    opened = time.perf_counter()
    times, kept_times = [], []
    kept = service.client(source="127.54.0.1", device="load-test")
    kept.token = c.token
    while time.perf_counter() - opened < seconds:
        for s in slow:  # one more byte of a never-ending header
            try:
                s.send(b"X")
            except (OSError, ssl.SSLError):
                pass
        fresh = service.client(source="127.54.0.2", device="load-test")
        fresh.token = c.token
        t = time.perf_counter()
        r1 = fresh.get("/v1/ping")
        times.append((time.perf_counter() - t) * 1000)
        fresh.close()
        t = time.perf_counter()
        r2 = kept.get("/v1/ping")
        kept_times.append((time.perf_counter() - t) * 1000)
        if r1.status != 200 or r2.status != 200:
            print(f"load: a normal request failed beside the slow clients: {r1.status} {r2.status}")
            return False
        time.sleep(0.5)
    cut = 0
    for s in slow:
        try:
            if s.recv(1) == b"":
                cut += 1
        except ssl.SSLWantReadError:
            pass
        except (OSError, ssl.SSLError):
            cut += 1
        s.close()
    p95, p95k = percentile(times, 95), percentile(kept_times, 95)
    print(f"load: {len(slow)} slow clients trickling headers for {seconds} s ({failed} could not connect; {cut} cut "
          f"by the front door's header time-out by the end): a normal request took p50 "
          f"{percentile(times, 50):.1f} ms, p95 {p95:.1f} ms on a new connection (TLS handshake included), p50 "
          f"{percentile(kept_times, 50):.1f} ms, p95 {p95k:.1f} ms on a kept-alive one "
          f"(goal <= 100 ms: {'met' if p95 <= 100 else 'MISSED'})")
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="shorter runs (the test group's)")
    ap.add_argument("--only", default="search,browse,flood,slow")
    args = ap.parse_args()
    service = support.shared_service()
    wanted = args.only.split(",")
    seconds = 8 if args.quick else 30
    c, _, _ = sign_up(service)
    sounds = service.rows("SELECT count(*) FROM samples")[0][0]
    ok = True

    def settle():  # requests still queued from the previous figure would count against the next
        time.sleep(5)
    if "search" in wanted:
        ok &= figure_search(service, c, seconds, sounds)
    if "browse" in wanted:
        settle()
        ok &= figure_browse(service, c, seconds)
    if "flood" in wanted:
        settle()
        ok &= figure_flood(service)
    if "slow" in wanted:
        settle()
        ok &= figure_slow(service, c, 1000, 12 if args.quick else 20)
    print(f"load: load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
