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
scenario_output pack-download "${PACK_E2E_SHOTS:-}"

# A second account reads the catalog's facts about the pack.
catalog_reader
# The smallest pack with sounds, so the run stays short.
read -r PACK_ID PACK_NAME < <(api -H "Authorization: Bearer $READER_TOKEN" "$CATALOG/v1/packs?limit=100" |
    python3 -c 'import json,sys; ps=[p for p in json.load(sys.stdin)["packs"] if p.get("sampleCount",0)>0 and p.get("midiCount",0)==0]; p=min(ps,key=lambda p:p["sampleCount"]); print(p["id"], p["name"])')
say "pack $PACK_ID “$PACK_NAME”"
api -H "Authorization: Bearer $READER_TOKEN" "$CATALOG/v1/packs/$PACK_ID" >"$WORK/pack.json"

start_standalone "$APP" || fail "no window appeared"
w="$(standalone_window)"
sign_up_new_user "$w"
shot 1-home

dismiss_announcements "$w"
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
