#!/usr/bin/env bash
# Keys and pads in the real Standalone, with its audio on a JACK server and
# recorded: a new user puts a one-shot (a chord stab) of the pack "Lo-Fi Sunday" (a neighbour of
# the loops the other journeys play) on pad 1 and a pitched one-shot on the keys.
#   - A click on pad 1 in the page sounds the one-shot (its recording lines up
#     with the source file).
#   - Notes sent into the Standalone's JACK MIDI input sound at their times: the
#     pad's note three times, then, in "Keys" mode, four notes whose pitches are
#     the sound's own shifted by 0, 4, 7 and 12 semitones (within 5 cents).
# Usage: instrument_e2e.sh STANDALONE   (JOURNEY_SHOTS=dir keeps screenshots)
set -euo pipefail
APP="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
source "$HERE/gui_env.sh"
run_standalone_scenario_outside "$0" "$@"
make_standalone_home
scenario_output instrument "${JOURNEY_SHOTS:-}"
source "$HERE/jack_env.sh"
source "$HERE/journey_env.sh"
start_jack instrument

PACK_NAME="Lo-Fi Sunday"
catalog_reader
pick_one_shot "$PACK_NAME"
say "pad 1: “$SHOT_NAME”; keys: “$KEYS_NAME” in $KEYS_KEY"

start_standalone "$APP" || fail "no window appeared"
w="$(standalone_window)"
jack_lsp | grep -qx "$MIDI_IN" || fail "the Standalone offers no JACK MIDI input ($MIDI_IN)"
sign_up_new_user "$w"
dismiss_announcements "$w"

# The one-shot, chosen in its pack, goes on pad 1 of the kit.
open_pack_sound "$w" "$PACK_NAME" "$SHOT_NAME"
click_at "$w" "$ROW_X" "$ROW1_Y"
sleep 1
xdotool key space
click_at "$w" "$SIDEBAR_X" "$SIDEBAR_KEYS_Y"
sleep 1.5
click_at "$w" "$MODE_KIT_X" "$MODE_Y"
sleep 1
click_at "$w" "$PAD1_ADD_X" "$PAD1_ADD_Y"
sleep 2
shot 1-pad-loaded
record_around pad 3 click_at "$w" "$PAD1_X" "$PAD1_Y"
check_heard pad "the one-shot: cents 0 ± 5, spectrum ≥ 0.8" 'abs(r["cents"]) <= 5 and r["spectrum"] >= 0.8'
say "a click on pad 1 sounds the one-shot"

# spaced_in_time JSON: every note heard, and their latencies within one block of
# each other, so each came at the time it was sent.
spaced_in_time() {
    python3 -c '
import json, sys
r = json.loads(sys.argv[1])
block_ms = 1000 * r["block"] / r["rate"]
heard = [n["latency_ms"] for n in r["notes"]]
sys.exit(0 if None not in heard and r["spread_ms"] <= block_ms + 1 and max(heard) <= 15 + 2 * block_ms else 1)' "$1"
}
pads="$(/usr/bin/python3 "$HERE/midi_to_sound.py" "$MIDI_IN" Tallowmere:out_1 "$WORK/midi-pads.wav" 36@0 36@1.5 36@3)"
say "pad notes from JACK MIDI: $pads"
spaced_in_time "$pads" || fail "the pad's notes from the MIDI input did not sound at their times"

# The keys: the pitched one-shot, chosen in "All Sounds", then "Keys" and "Use …".
click_at "$w" "$SIDEBAR_X" "$SIDEBAR_ALL_SOUNDS_Y"
sleep 1.5
xdotool key slash ctrl+a
xdotool type --delay 15 "$KEYS_NAME"
sleep 3
click_at "$w" "$ROW_X" "$LIST_ROW1_Y"
sleep 1
xdotool key space
click_at "$w" "$SIDEBAR_X" "$SIDEBAR_KEYS_Y"
sleep 1.5
click_at "$w" "$MODE_KEYS_X" "$MODE_Y"
sleep 1
click_at "$w" "$KEYS_USE_X" "$KEYS_USE_Y"
sleep 2
shot 2-keys-loaded
keys="$(/usr/bin/python3 "$HERE/midi_to_sound.py" "$MIDI_IN" Tallowmere:out_1 "$WORK/midi-keys.wav" --pitch 60@0 64@1.6 67@3.2 72@4.8)"
say "key notes from JACK MIDI: $keys"
spaced_in_time "$keys" || fail "the keys' notes from the MIDI input did not sound at their times"
python3 -c '
import json, math, sys
r = json.loads(sys.argv[1])
hz = [n.get("hz") for n in r["notes"]]
if None in hz:
    sys.exit("a note had no pitch")
for n, f in zip(r["notes"], hz):
    cents = 1200 * math.log2(f / hz[0])
    want = 100 * (n["note"] - 60)
    print("instrument: note %d: %.2f Hz, %.1f cents above note 60 (want %d)" % (n["note"], f, cents, want))
    if abs(cents - want) > 5:
        sys.exit(1)' "$keys" || fail "the keys did not play the notes' pitches"
say "notes from the MIDI input play the keys at their pitches and times"
