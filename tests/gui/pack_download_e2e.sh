#!/usr/bin/env bash
# A new user downloads a whole demo pack in the real Standalone against the
# bundled catalog service, through the real store, into a library folder under a
# temporary home. Passes when every sound of the pack is on disk with the size
# the catalog gives for it.
# Usage: pack_download_e2e.sh STANDALONE   (PACK_E2E_SHOTS=dir keeps screenshots)
set -euo pipefail
APP="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"

source "$HERE/gui_env.sh"
run_standalone_scenario_outside "$0" "$@"
make_standalone_home
say() { echo "pack-download: $*"; }
SHOTS="${PACK_E2E_SHOTS:-}"
shot() { [ -z "$SHOTS" ] || { mkdir -p "$SHOTS"; import -window root "$SHOTS/$1.png" 2>/dev/null || true; }; }
fail() {
    say "$*"
    shot failed
    cat "$WORK/app.log"
    exit 1
}

CATALOG="https://catalog.tallowmere.test"
# A second account on a device of our own reads the catalog's facts about the pack.
reader_device="e2e-reader"
api() { curl -s --max-time 10 -H "X-Device-Id: $reader_device" -H "X-App-Version: 0.4.0" -H "X-Device-OS: e2e" "$@"; }
reader_token="$(api -H 'Content-Type: application/json' -d "{\"name\":\"Reader\",\"email\":\"reader$(date +%s%N | tail -c 7)@example.test\",\"password\":\"correct horse battery staple\",\"deviceName\":\"e2e\"}" "$CATALOG/v1/auth/signup" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')"
[ -n "$reader_token" ] || fail "the catalog gave the reader no token"
# The smallest pack with sounds, so the run stays short.
read -r PACK_ID PACK_NAME < <(api -H "Authorization: Bearer $reader_token" "$CATALOG/v1/packs?limit=100" |
    python3 -c 'import json,sys; ps=[p for p in json.load(sys.stdin)["packs"] if p.get("sampleCount",0)>0 and p.get("midiCount",0)==0]; p=min(ps,key=lambda p:p["sampleCount"]); print(p["id"], p["name"])')
say "pack $PACK_ID “$PACK_NAME”"
api -H "Authorization: Bearer $reader_token" "$CATALOG/v1/packs/$PACK_ID" >"$WORK/pack.json"

start_standalone "$APP" || fail "no window appeared"
window() { standalone_window; }

# Sign up as in sign_up_e2e.sh: the "Create an account" link below the card's middle.
w="$(window)"
eval "$(xdotool getwindowgeometry --shell "$w")"
xdotool mousemove --window "$w" $((WIDTH / 2 + 39)) $((HEIGHT / 2 + 152)) click 1
sleep 1.5
xdotool type --delay 15 "e2e$(date +%s%N | tail -c 7)@example.test"
xdotool key Tab
xdotool type --delay 15 "correct horse battery staple"
xdotool key Tab
xdotool type --delay 15 "correct horse battery staple"
xdotool key Return
for _ in $(seq 60); do
    [ -n "$(secret-tool lookup application Tallowmere account token 2>/dev/null || true)" ] && break
    sleep 0.5
done
sleep 4
shot 1-home

# The demo catalog's three announcements sit above the content; each "✕" in the
# first one's place dismisses the next, and the content moves back up.
for _ in 1 2 3; do
    xdotool mousemove --window "$w" 1165 83 click 1
    sleep 0.7
done
shot 1b-banners-dismissed

# "/" puts the focus in the search field; the pack search lists the pack.
xdotool key slash
xdotool type --delay 15 "$PACK_NAME"
sleep 3
shot 2-search

# The first card of the results, then the pack page's "Download pack" (the window
# opens at its fixed default size, so the places are the same on every run).
xdotool mousemove --window "$w" 340 240 click 1
sleep 3
shot 3-pack
xdotool mousemove --window "$w" 579 198 click 1

LIBRARY="$HOME/Documents/Tallowmere/Library"
check() {
    python3 - "$WORK/pack.json" "$LIBRARY" <<'PY'
import json, os, re, sys
pack = json.load(open(sys.argv[1]))
root = sys.argv[2]
files = {}
for d, _, names in os.walk(root):
    for n in names:
        files.setdefault(n, []).append(os.path.getsize(os.path.join(d, n)))
samples = pack["samples"]
def on_disk(name):
    # The page replaces what no file system takes; the store then drops the
    # fourteen characters JUCE's legal-file-name rule removes (# among them).
    name = re.sub(r'[\x00-\x1f\x7f<>:"/\\|?*]', "_", name)
    return re.sub(r'["#@,;:<>*^|?\\/]', "", name).strip().lstrip(".").rstrip(". ")
missing = [s["fileName"] for s in samples if s["size"] not in files.get(on_disk(s["fileName"]), [])]
stray = [n for n in files if n.endswith(".part")]
for s in samples:
    if s["fileName"] in missing: print("  not as listed:", s["folder"], s["fileName"], s["size"], "found", files.get(on_disk(s["fileName"])))
print(f"{len(samples) - len(missing)} of {len(samples)} sounds on disk with the catalog's size; {sum(map(len, files.values()))} files")
sys.exit(0 if not missing and not stray and sum(map(len, files.values())) == len(samples) else 1)
PY
}
for _ in $(seq 120); do
    check >/dev/null && break
    sleep 1
done
shot 4-done
check || { find "$LIBRARY" -type f -printf '%s %p\n'; fail "the pack did not arrive whole"; }
say "every file of the pack is in $LIBRARY with the catalog's size"
