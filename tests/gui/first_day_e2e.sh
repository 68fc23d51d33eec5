#!/usr/bin/env bash
# A new user's first day in the real Standalone, against the demo catalog on its
# real names, with the Standalone's audio on a JACK server and recorded:
#   sign up (the home page shows); open a pack; play a loop, whose recording must
#   line up with the catalog's source file (onsets and spectrum, same tempo and
#   pitch); set a project tempo and key in the play options, turn "Sync" on and
#   play it again (tempo within 1 %, pitch within 5 cents of the expected shift);
#   download the loop and drag it from its row into a drop target, which must
#   receive the downloaded file; render an edited copy (reversed, +3 semitones),
#   drag that too, and check the copy on disk (same length, turned round, 300
#   cents up).
# Prints the figures of the new user's first launch to the sign-in card, sign-up
# to the home page, and a click on a cached preview to its sound.
# Usage: first_day_e2e.sh STANDALONE   (JOURNEY_SHOTS=dir keeps screenshots)
set -euo pipefail
APP="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
source "$HERE/gui_env.sh"
run_standalone_scenario_outside "$0" "$@"
make_standalone_home
scenario_output first-day "${JOURNEY_SHOTS:-}"
source "$HERE/jack_env.sh"
source "$HERE/journey_env.sh"
start_jack first-day

# The loop: the first "Keys Chords" loop of the pack "Lo-Fi Sunday", and its
# source file as the catalog serves it.
PACK_NAME="Lo-Fi Sunday"
catalog_reader
pick_loop "$PACK_NAME" "Keys Chords"
say "the loop: “$LOOP_NAME” in $LOOP_KEY at $LOOP_BPM BPM, $LOOP_SECONDS s"

launched=$(date +%s%N)
start_standalone_watched "$APP" "$launched" || fail "no window appeared, or it never settled ($SETTLED): $(xdotool getwindowgeometry "$(standalone_window)"; tail -5 "$WORK/settle.err")"
w="$(standalone_window)"
figure "first launch to the sign-in card drawn: $SETTLED s (from starting the program)"

# Sign up; the figure runs from the form's Return to the home page drawn.
sign_up_in_page "$w" "e2e$(date +%s%N | tail -c 7)@example.test" "correct horse battery staple"
submitted=$(date +%s%N)
watch_settle "$w" 60
[ -n "$(keyring_token)" ] || fail "no token reached the keyring"
home="$(settle_since "$submitted")"
[ "$home" != unsettled ] || fail "the home page did not settle"
shot 1-home
figure "sign-up to the home page drawn: $home s (from the form's Return)"
dismiss_announcements "$w"

open_pack_sound "$w" "$PACK_NAME" "$LOOP_NAME"
shot 2-pack

# Played as it is (no sync, no key): the recording is the source file. The first
# click opens the detail panel, and the page scrolls the row into view beside it.
record_around plain 8 click_at "$w" "$ROW_X" "$ROW1_Y"
shot 3-played
check_heard plain "tempo 1 ± 0.01, cents 0 ± 5, onsets ≥ 0.5, spectrum ≥ 0.8" \
    'abs(r["tempo"] - 1) <= 0.01 and abs(r["cents"]) <= 5 and r["onsets"] >= 0.5 and r["spectrum"] >= 0.8'
say "the loop played as its source file"

# The preview is cached now: the click-to-sound figure; a second click on the row
# stops the sound each time it was heard.
row_on_screen="$(screen_at "$w" "$ROW_X" "$ROW_Y")"
# shellcheck disable=SC2086
clicked="$(/usr/bin/python3 "$HERE/input_to_sound.py" Tallowmere:out_1 8 click $row_on_screen $row_on_screen)" ||
    fail "a click on the cached preview stayed silent: $clicked"
say "$clicked"
figure "$(tail -1 <<<"$clicked" | sed 's/^click/a click on a cached preview/') (from the X server's click to the end of the JACK block that carries the sound)"

# Previewing downloads the sound (the default); the row's button does it otherwise.
LIBRARY="$HOME/Documents/Tallowmere/Library"
downloaded="$(wait_for_file "$LIBRARY" "$LOOP_FILE" 5)" || {
    click_at "$w" "$ROW_DOWNLOAD_X" "$ROW_Y"
    downloaded="$(wait_for_file "$LIBRARY" "$LOOP_FILE" 30)"
} || fail "the loop was not downloaded"
cmp -s "$downloaded" "$SOURCE" || fail "the downloaded loop differs from the catalog's file"
say "downloaded: $downloaded"
shot 4-downloaded
dropped="$(drag_to_target "$w" "$ROW_X" "$ROW_Y" row)"
[ "$dropped" = "$downloaded" ] || fail "the drop target received “$dropped”, not the downloaded loop"
say "the row's drag delivered the downloaded loop"

# Project tempo 96 BPM, project key three semitones above the loop's (which turns
# "Match key" on), "Sync" on; then the loop again.
set_tempo_and_key "$w" 96 "$LOOP_KEY_UP3"
record_around synced 8 click_at "$w" "$ROW_X" "$ROW_Y"
shot 5-synced
want_tempo="$(python3 -c "print(96 / $LOOP_BPM)")"
check_heard synced "tempo $want_tempo ± 1 %, cents 300 ± 5" \
    "abs(r['tempo'] / $want_tempo - 1) <= 0.01 and abs(r['cents'] - 300) <= 5 and r['onsets'] >= 0.5" --tempo "$want_tempo"
say "the loop followed the project's tempo and key"

# Heard with Sync and Match key, the loop's copy as heard was made meanwhile, so the
# row's first drag drops that copy.
ahead="$(wait_for_file "$LIBRARY/Edited" "*96 BPM*" 30)" || fail "no copy at the project's tempo was made ahead of the drag"
dropped="$(drag_to_target "$w" "$ROW_X" "$ROW_Y" synced-row)"
[ "$dropped" = "$ahead" ] || fail "the first drag with Sync on dropped “$dropped”, not the copy made ahead ($ahead)"
say "the first drag with Sync on delivered the copy at the project's tempo and key: $(basename "$ahead")"

# The edited copy: reversed and three semitones up, saved, then dragged from the
# dialog's "Drag into DAW" (found by its name: the copy made ahead shares the folder).
render_edited_copy "$w" 3
shot 6-edited
copy="$(wait_for_file "$LIBRARY/Edited" "*rev*" 30)" || fail "no reversed copy appeared"
say "edited copy: $copy"
dropped="$(drag_to_target "$w" "$EDIT_DRAG_X" "$EDIT_DRAG_Y" copy)"
[ "$dropped" = "$copy" ] || fail "the drop target received “$dropped”, not the edited copy"
say "the dialog's drag delivered $copy"
# Turned round, the copy's loudness follows the loop's; as it is, it does not.
result="$(/usr/bin/python3 "$HERE/compare_audio.py" "$SOURCE" "$copy" --reverse)"
forward="$(/usr/bin/python3 "$HERE/compare_audio.py" "$SOURCE" "$copy")"
say "the copy against the source, turned round: $result; as it is: $forward"
python3 - "$result" "$forward" "$LOOP_SECONDS" <<'PY' || fail "the edited copy is not what was asked"
import json, sys
r, forward, seconds = json.loads(sys.argv[1]), json.loads(sys.argv[2]), float(sys.argv[3])
ok = (abs(r["cents"] - 300) <= 5 and abs(r["tempo"] - 1) <= 0.01 and r["onsets"] >= 0.5
      and r["levels"] >= 0.8 and forward["levels"] <= r["levels"] - 0.2 and abs(r["seconds"] - seconds) <= 0.05 * seconds)
sys.exit(0 if ok else 1)
PY
say "the copy on disk is the loop reversed and three semitones up, as long as the loop"
