#!/usr/bin/env bash
# A new user previews a sound in the real Standalone, which plays through a JACK
# server (dummy driver) as it would through a studio's, then raises the key by
# five semitones with the player's "+" and plays it again; then turns on "Sync"
# and plays a loop, which should last as long as it does at the player's 120 BPM.
# The Standalone's output is recorded from JACK each time. Passes when the first
# recording's pitch is the sound's key as the catalog lists it, the second is five
# semitones up (within 15 cents each) and the loop lasts its length times its
# tempo over 120 (within 4 %). Prints the figure of a computer key's press to the
# sound at the output.
# Usage: preview_in_key_e2e.sh STANDALONE   (PREVIEW_E2E_SHOTS=dir keeps screenshots)
set -euo pipefail
APP="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
source "$HERE/gui_env.sh"
run_standalone_scenario_outside "$0" "$@"
make_standalone_home
scenario_output preview-in-key "${PREVIEW_E2E_SHOTS:-}"

# The Standalone finds no ALSA device here and opens JACK, the first kind of
# device with one.
source "$HERE/jack_env.sh"
start_jack preview

# The sounds the page lists first for the searches, as the catalog gives them.
QUERY="808 bass"
LOOP_QUERY="keys chords"
catalog_reader
first_sound() {
    api -H "Authorization: Bearer $READER_TOKEN" "$CATALOG/v1/samples?q=${1// /%20}${2:-}&sort=recent&dir=desc&limit=1" |
        python3 -c 'import json,sys; s=json.load(sys.stdin)["samples"][0]; print(s["name"].replace(" ", "_"), s["key"], s["bpm"], s["duration"])'
}
read -r NAME KEY _ _ < <(first_sound "$QUERY")
read -r LOOP_NAME _ LOOP_BPM LOOP_SECONDS < <(first_sound "$LOOP_QUERY" "&type=loop")
say "first sound for “$QUERY”: ${NAME//_/ } in $KEY; for “$LOOP_QUERY”: ${LOOP_NAME//_/ }, $LOOP_SECONDS s at $LOOP_BPM BPM"

start_standalone "$APP" || fail "no window appeared"
jack_lsp | grep -q '^Tallowmere:out_1$' || fail "the Standalone has no JACK output"
w="$(standalone_window)"
click() { xdotool mousemove --window "$w" "$1" "$2" click 1; }

# Sign up as in sign_up_e2e.sh, dismiss the demo's three announcements, open
# "All Sounds" and search; the window opens at its fixed default size.
sign_up_new_user "$w"
dismiss_announcements "$w"
click 75 213
sleep 2
xdotool key slash
xdotool type --delay 15 "$QUERY"
sleep 3
shot 1-search

# record_while_playing NAME X Y pitch|length [SECONDS]: records the Standalone's
# output for 2.5 s (or SECONDS) around a click at X,Y; prints what it measured.
record_while_playing() {
    record_around "$1" "${5:-2.5}" click "$2" "$3"
    /usr/bin/python3 "$HERE/measure_recording.py" "$4" "$WORK/$1.wav"
}

# The first row, away from its buttons; then five presses on the key shift's "+".
played="$(record_while_playing plain 719 297 pitch)"
shot 2-played
[ "$played" != silent ] || fail "nothing was heard from the first row"
for _ in 1 2 3 4 5; do click 586 707; sleep 0.3; done
sleep 0.5
shifted="$(record_while_playing shifted 719 297 pitch)"
shot 3-shifted
[ "$shifted" != silent ] || fail "nothing was heard after the key shift"
say "heard ${played} Hz, then ${shifted} Hz after +5 semitones"

python3 - "$played" "$shifted" "$KEY" <<'PY' || fail "the preview was not in key"
import math, sys
played, shifted, key = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
names = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
def note(hz):
    return 69 + 12 * math.log2(hz / 440)
tonic = names.index(key.rstrip("m"))
off = (note(played) - tonic) % 12
cents = 100 * min(off, 12 - off)
step = 100 * (note(shifted) - note(played))
print(f"preview-in-key: the sound is {cents:.1f} cents from {key}; the shift is {step:.1f} cents (500 asked)")
sys.exit(0 if cents <= 15 and abs(step - 500) <= 15 else 1)
PY
say "the preview plays in the sound's key and follows the key shift"

# "Sync" plays loops at the player's tempo (120 BPM; the Standalone has no host
# tempo). The sidebar's "Loops" keeps the search text; a new one replaces it.
click 261 707
click 60 243
sleep 2
xdotool key slash ctrl+a
xdotool type --delay 15 "$LOOP_QUERY"
sleep 3
lasted="$(record_while_playing loop 719 297 length 9)"
shot 4-synced-loop
[ "$lasted" != silent ] || fail "nothing was heard from the loop"
python3 - "$lasted" "$LOOP_SECONDS" "$LOOP_BPM" <<'PY' || fail "the loop did not play at the player's tempo"
import sys
lasted, seconds, bpm = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
want = seconds * bpm / 120
print(f"preview-in-key: the loop lasted {lasted:.2f} s; {seconds:.2f} s at {bpm:g} BPM lasts {want:.2f} s at 120")
sys.exit(0 if abs(lasted - want) <= 0.04 * want else 1)
PY
say "the loop plays in time with the player's tempo"

# The figure of key press to sound: the sound goes onto the keys ("Use …" in
# Keys & Kit), a click on the view's empty part gives the page the keyboard, and
# "a" plays it at its own pitch, timed on the JACK clock from silence each time.
click 79 401
sleep 1.5
click 946 159
sleep 1
click 719 463
figure="$(/usr/bin/python3 "$HERE/input_to_sound.py" Tallowmere:out_1 8 key a)" || fail "the keys stayed silent: $figure"
say "$figure"
shot 5-keys
line="Tallowmere: $(tail -1 <<<"$figure") (on the JACK clock, to the end of the block that carries the sound; target <= 15 ms plus one block)"
echo "$line"
[ -z "${TALLOWMERE_FIGURES_LOG:-}" ] || echo "$line" >>"$TALLOWMERE_FIGURES_LOG"
