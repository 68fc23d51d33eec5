#!/usr/bin/env bash
# A MIDI file previewed on the built-in piano in the real Standalone, with its
# audio on a JACK server and recorded: a new user opens the demo's MIDI pack and
# plays its first file. Passes when the recording's onsets line up with the
# file's note starts at the player's tempo (120 BPM, the Standalone has no host
# tempo): tempo within 1 %, onset correlation at least 0.5.
# Then, as nothing is in this user's library yet, the figure of a large download:
# all 300 demo sounds chosen in "All Sounds" and downloaded, timed against the
# same files fetched by curl in the same run.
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
eval "$(api -H "Authorization: Bearer $READER_TOKEN" "$CATALOG/v1/packs?limit=100" | python3 -c '
import json, shlex, sys
p = next(p for p in json.load(sys.stdin)["packs"] if p.get("midiCount", 0) > 0)
print(f"MIDI_PACK_ID={p[\"id\"]} MIDI_PACK_NAME={shlex.quote(p[\"name\"])}")')"
read -r MIDI_ID MIDI_NAME < <(api -H "Authorization: Bearer $READER_TOKEN" "$CATALOG/v1/packs/$MIDI_PACK_ID/midi" |
    python3 -c 'import json,sys; d=json.load(sys.stdin); f=(d.get("files") or d.get("midi") or d)[0]; print(f["id"], f["name"])')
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
record_around midi 12 click_at "$w" "$MIDI_ROW_X" "$MIDI_ROW1_Y"
shot 2-midi-playing
result="$(/usr/bin/python3 "$HERE/compare_audio.py" "$WORK/source.mid" "$WORK/midi.wav" --midi)"
say "the recording against the file's notes at 120 BPM: $result"
python3 -c 'import json,sys; r=json.loads(sys.argv[1]); sys.exit(0 if r.get("silent") is None and abs(r["tempo"] - 1) <= 0.01 and r["onsets"] >= 0.5 else 1)' "$result" ||
    fail "the piano did not play the file's notes in time"
say "the built-in piano played the file's notes in time"

# The figure: every demo sound chosen in "All Sounds" (scrolled to its end so all
# pages are loaded, then Ctrl+A) and downloaded with the selection bar's
# "Download", against curl fetching the same files, three at a time as the
# store's download workers do, in the same run.
LIBRARY="$HOME/Documents/Tallowmere/Library"
xdotool key space
click_at "$w" "$SIDEBAR_X" "$SIDEBAR_ALL_SOUNDS_Y"
sleep 2
for _ in 1 2 3 4 5 6 7 8; do
    xdotool mousemove --window "$w" 700 450 click --repeat 40 --delay 5 5
    sleep 0.7
done
click_at "$w" "$LIST_TITLE_X" "$LIST_TITLE_Y"
xdotool key ctrl+a
sleep 1
shot 4-all-chosen
ids="$(for offset in 0 200 400; do api -H "Authorization: Bearer $READER_TOKEN" "$CATALOG/v1/samples?limit=200&offset=$offset&sort=name"; echo; done |
    python3 -c 'import json,sys; print(",".join(str(s["id"]) for line in sys.stdin if line.strip() for s in json.loads(line)["samples"]))')"
ALL="$(tr ',' '\n' <<<"$ids" | wc -l)"
started=$(date +%s%N)
click_at "$w" "$SELECTION_DOWNLOAD_X" "$SELECTION_DOWNLOAD_Y"
complete_files() { find "$LIBRARY" -type f ! -name '*.part' ! -name '.*' | wc -l; }
for _ in $(seq 1200); do
    [ "$(complete_files)" -ge "$ALL" ] && [ -z "$(find "$LIBRARY" -name '*.part')" ] && break
    sleep 0.1
done
app_ms=$(( ($(date +%s%N) - started) / 1000000 ))
shot 5-all-downloaded
[ "$(complete_files)" -ge "$ALL" ] || fail "only $(complete_files) of $ALL sounds arrived"
api -H "Authorization: Bearer $READER_TOKEN" -H 'Content-Type: application/json' -d "{\"ids\":[$ids]}" "$CATALOG/v1/download-links" |
    python3 -c 'import json,sys; [print(f"url = \"{l[\"url\"]}\"\noutput = \"{i}.audio\"") for i, l in enumerate(json.load(sys.stdin)["links"])]' >"$WORK/curl.config"
mkdir -p "$WORK/curl"
started=$(date +%s%N)
(cd "$WORK/curl" && curl -s -Z --parallel-max 3 -K "$WORK/curl.config") || fail "curl could not fetch the same files"
curl_ms=$(( ($(date +%s%N) - started) / 1000000 ))
[ "$(find "$WORK/curl" -type f | wc -l)" -eq "$ALL" ] || fail "curl fetched $(find "$WORK/curl" -type f | wc -l) of $ALL files"
figure "$ALL demo sounds downloaded through the page and the store: $(python3 -c "print(f'{$app_ms / 1000:.1f} s, curl (3 at a time, same files) {$curl_ms / 1000:.1f} s, ratio {$app_ms / max($curl_ms, 1):.2f}')")"
