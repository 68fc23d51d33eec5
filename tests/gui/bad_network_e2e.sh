#!/usr/bin/env bash
# A pack download meets a dead network in the real Standalone: the demo catalog
# service (API and media) stops while the pack's sounds are arriving. Passes when
# the job stops with the reason, no half-written file is left in the library,
# the download list names only complete files, and once the service is back the
# job's Resume brings the rest, every file with the catalog's size.
# Usage: bad_network_e2e.sh STANDALONE   (JOURNEY_SHOTS=dir keeps screenshots)
set -euo pipefail
APP="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
source "$HERE/gui_env.sh"
run_standalone_scenario_outside "$0" "$@"
make_standalone_home
scenario_output bad-network "${JOURNEY_SHOTS:-}"
source "$HERE/jack_env.sh"
source "$HERE/journey_env.sh"
start_jack bad-network
# The service runs again whatever happens here: later runs need it.
restart_catalog() { bash "$ROOT/catalog/start-demo.sh" >/dev/null; }
after_stop() { stop_jack; restart_catalog; }
AFTER_APP_STOP=after_stop

catalog_reader
# The largest pack of sounds alone (a pack with MIDI files has one more button
# before "Download pack"), so the service stops well before its end.
read -r PACK_ID PACK_NAME < <(api -H "Authorization: Bearer $READER_TOKEN" "$CATALOG/v1/packs?limit=100" |
    python3 -c 'import json,sys; ps=[p for p in json.load(sys.stdin)["packs"] if p.get("sampleCount",0)>0 and p.get("midiCount",0)==0]; p=max(ps,key=lambda p:(p["sampleCount"],-p["id"])); print(p["id"], p["name"])')
api -H "Authorization: Bearer $READER_TOKEN" "$CATALOG/v1/packs/$PACK_ID" >"$WORK/pack.json"
say "pack $PACK_ID “$PACK_NAME”"

start_standalone "$APP" || fail "no window appeared"
w="$(standalone_window)"
sign_up_new_user "$w"
dismiss_announcements "$w"

xdotool key slash
xdotool type --delay 15 "$PACK_NAME"
sleep 3
click_at "$w" 340 240
sleep 3
LIBRARY="$HOME/Documents/Tallowmere/Library"
STORE="$HOME/.config/Application Support/Tallowmere"
# The catalog serves media slowly enough here that a few files arrive before it
# stops: it is stopped once the third one is on disk.
click_at "$w" "$DOWNLOAD_PACK_X" "$DOWNLOAD_PACK_Y"
for _ in $(seq 200); do
    [ "$(find "$LIBRARY" -type f ! -name '*.part' 2>/dev/null | wc -l)" -ge 3 ] && break
    sleep 0.05
done
bash "$ROOT/catalog/stop-demo.sh" >/dev/null
say "the service stopped with $(find "$LIBRARY" -type f ! -name '*.part' | wc -l) of $(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["samples"]))' "$WORK/pack.json") files on disk"
sleep 8
# The downloads panel, open since the job began, says the job stopped, why, and
# offers Resume.
shot 1-network-gone

# check_library COMPLETE: every file in the library is one of the pack's sounds
# at the catalog's size, no part-file is left, and every entry of the download
# list is a file on disk with that size; with COMPLETE, all of the pack is there.
check_library() {
    python3 - "$WORK/pack.json" "$LIBRARY" "$STORE/downloads.json" "$1" <<'PY'
import json, os, sys
pack = json.load(open(sys.argv[1]))
root, listed, complete = sys.argv[2], sys.argv[3], sys.argv[4] == "complete"
sizes = {str(s["id"]): s["size"] for s in pack["samples"]}
files = {}
for d, _, names in os.walk(root):
    for n in names:
        files[os.path.join(d, n)] = os.path.getsize(os.path.join(d, n))
partial = [p for p in files if p.endswith(".part") or os.path.basename(p).startswith(".")]
allowed = set(sizes.values())
odd = [p for p, size in files.items() if size not in allowed]
# The store's list: {"version": 1, "files": {id: path}}.
entries = json.load(open(listed))["files"] if os.path.exists(listed) else {}
bad = []
for sound, path in entries.items():
    if not os.path.isfile(path) or os.path.getsize(path) != sizes.get(sound, -1):
        bad.append((sound, path))
print(f"{len(files)} files, {len(partial)} partial, {len(odd)} of a size no sound of the pack has; "
      f"{len(entries)} listed downloads, {len(bad)} not a complete file on disk")
for p in partial + odd:
    print("  ", p, files[p])
for e in bad:
    print("   listed:", e)
ok = not partial and not odd and not bad and len(entries) == len(files)
if complete:
    ok = ok and len(files) == len(sizes)
sys.exit(0 if ok else 1)
PY
}
check_library partial || fail "the library or the download list is not clean after the network went"
say "nothing half-written is left, and the download list names only complete files"

# The service is back: the job's Resume fetches what is missing.
restart_catalog
click_at "$w" "$JOB_RESUME_X" "$JOB_RESUME_Y"
for _ in $(seq 120); do
    check_library complete >/dev/null && break
    sleep 1
done
shot 3-resumed
check_library complete || fail "the pack did not arrive whole once the service was back"
say "the rest of the pack arrived once the service was back"

