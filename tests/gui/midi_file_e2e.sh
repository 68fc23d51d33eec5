#!/usr/bin/env bash
# A MIDI file previewed on the built-in piano in the real Standalone, with its
# audio on a JACK server and recorded: a new user opens the demo's MIDI pack and
# plays its first file. Passes when the recording's onsets line up with the
# file's note starts at the player's tempo (120 BPM, the Standalone has no host
# tempo): tempo within 1 %, onset correlation at least 0.5.
# Then the figure of a large download: the 300 demo sounds brought to this
# computer by "Sync all", timed against curl fetching the same files.
# Usage: midi_file_e2e.sh STANDALONE   (JOURNEY_SHOTS=dir keeps screenshots)
set -euo pipefail
APP="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
source "$HERE/gui_env.sh"
run_standalone_scenario_outside "$0" "$@"
make_standalone_home
scenario_output midi-file "${JOURNEY_SHOTS:-}"
source "$HERE/jack_env.sh"
source "$HERE/journey_env.sh"
start_jack midi-file

# The MIDI pack and the file its page lists first, fetched as the catalog serves it.
catalog_reader
# The pack of MIDI files alone (other packs carry a few MIDI files beside sounds).
read -r MIDI_PACK_ID MIDI_PACK_NAME < <(api -H "Authorization: Bearer $READER_TOKEN" "$CATALOG/v1/packs?limit=100" |
    python3 -c 'import json,sys; p=next(p for p in json.load(sys.stdin)["packs"] if p.get("midiCount",0)>0 and p.get("sampleCount",0)==0); print(p["id"], p["name"])')
read -r MIDI_ID MIDI_NAME < <(api -H "Authorization: Bearer $READER_TOKEN" "$CATALOG/v1/packs/$MIDI_PACK_ID/midi" |
    python3 -c 'import json,sys; f=json.load(sys.stdin)["midi"][0]; print(f["id"], f["name"])')
url="$(api -H "Authorization: Bearer $READER_TOKEN" -X POST "$CATALOG/v1/midi/$MIDI_ID/download" | python3 -c 'import json,sys; print(json.load(sys.stdin)["url"])')"
curl -s --max-time 30 -o "$WORK/source.mid" "$url" || fail "could not fetch the MIDI file"
say "“$MIDI_NAME” of “$MIDI_PACK_NAME”"

start_standalone "$APP" || fail "no window appeared"
w="$(standalone_window)"
sign_up_new_user "$w"
dismiss_announcements "$w"
xdotool key slash
xdotool type --delay 15 "$MIDI_PACK_NAME"
sleep 3
click_at "$w" 340 240
sleep 3
shot 1-midi-pack
record_around midi 10 click_at "$w" "$MIDI_ROW_X" "$MIDI_ROW1_Y"
shot 2-midi-playing
# The pack page loops its MIDI files: a second click stops it.
click_at "$w" "$MIDI_ROW_X" "$MIDI_ROW1_Y"
result="$(/usr/bin/python3 "$HERE/compare_audio.py" "$WORK/source.mid" "$WORK/midi.wav" --midi)"
say "the recording against the file's notes at 120 BPM: $result"
python3 -c 'import json,sys; r=json.loads(sys.argv[1]); sys.exit(0 if r.get("silent") is None and abs(r["tempo"] - 1) <= 0.01 and r["onsets"] >= 0.5 else 1)' "$result" ||
    fail "the piano did not play the file's notes in time"
say "the built-in piano played the file's notes in time"

# The figure of a large download: this account has taken all 300 demo sounds
# before (their links asked for with its token and device, as the page would);
# "Sync all to this computer" (account menu, "Library & storage…") brings them
# here. Timed against curl fetching the same files, three at a time as the
# store's download workers do, in the same run.
LIBRARY="$HOME/Documents/Tallowmere/Library"
ids="$(for offset in 0 200 400; do api -H "Authorization: Bearer $READER_TOKEN" "$CATALOG/v1/samples?limit=200&offset=$offset&sort=name"; echo; done |
    python3 -c 'import json,sys; print(",".join(str(s["id"]) for line in sys.stdin if line.strip() for s in json.loads(line)["samples"]))')"
ALL="$(tr ',' '\n' <<<"$ids" | wc -l)"
# A token is good only from its own device; the app derives its device's id, so
# the id comes from the service's record of this sign-in (the newest one), in the
# data folder of the service that answers (perhaps another checkout's).
service="$(pgrep -f 'catalogd serve' | head -1)"
data="$(tr '\0' '\n' <"/proc/$service/environ" 2>/dev/null | sed -n 's/^TALLOWMERE_CATALOG_DATA=//p')"
DEVICE="$(python3 -c '
import sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
print(db.execute("SELECT t.device_id FROM tokens t JOIN users u ON u.id = t.user_id WHERE u.email LIKE ? ORDER BY t.created_at DESC LIMIT 1", ("e2e%",)).fetchone()[0])' \
    "${data:-$ROOT/catalog/data}/catalog.sqlite3")"
curl -s --max-time 30 -H "Authorization: Bearer $(keyring_token)" -H "X-Device-Id: $DEVICE" -H "X-App-Version: 0.4.0" \
    -H "X-Device-OS: e2e" -H 'Content-Type: application/json' -d "{\"ids\":[$ids]}" "$CATALOG/v1/download-links" >"$WORK/links.json"
grep -q '"links"' "$WORK/links.json" || fail "the catalog gave no links: $(head -c 300 "$WORK/links.json")"
python3 -c 'import json,sys; [print("url = \"%s\"\noutput = \"%d.audio\"" % (l["url"], i)) for i, l in enumerate(json.load(sys.stdin)["links"])]' <"$WORK/links.json" >"$WORK/curl.config"
[ "$(grep -c '^url' "$WORK/curl.config")" -eq "$ALL" ] || fail "the catalog gave no links for all $ALL sounds"
click_at "$w" "$ACCOUNT_MENU_X" "$ACCOUNT_MENU_Y"
sleep 1
click_at "$w" "$LIBRARY_ITEM_X" "$LIBRARY_ITEM_Y"
sleep 1.5
shot 3-library-dialog
started=$(date +%s%N)
click_at "$w" "$SYNC_ALL_X" "$SYNC_ALL_Y"
complete_files() { find "$LIBRARY" -type f ! -name '*.part' ! -name '.*' 2>/dev/null | wc -l; }
for _ in $(seq 1800); do
    [ "$(complete_files)" -ge "$ALL" ] && [ -z "$(find "$LIBRARY" -name '*.part')" ] && break
    sleep 0.1
done
app_ms=$(( ($(date +%s%N) - started) / 1000000 ))
shot 4-synced
[ "$(complete_files)" -ge "$ALL" ] || fail "only $(complete_files) of $ALL sounds arrived"
mkdir -p "$WORK/curl"
started=$(date +%s%N)
(cd "$WORK/curl" && curl -s -Z --parallel-max 3 -K "$WORK/curl.config") || fail "curl could not fetch the same files"
curl_ms=$(( ($(date +%s%N) - started) / 1000000 ))
[ "$(find "$WORK/curl" -type f | wc -l)" -eq "$ALL" ] || fail "curl fetched $(find "$WORK/curl" -type f | wc -l) of $ALL files"
figure "$ALL demo sounds brought by \"Sync all\" through the page and the store: $(python3 -c "print(f'{$app_ms / 1000:.1f} s; curl (3 at a time, same files) {$curl_ms / 1000:.1f} s; ratio {$app_ms / max($curl_ms, 1):.2f}')")"
