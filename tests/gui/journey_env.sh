# What the user journeys in the real Standalone share: the catalog's facts about
# the sounds they use, figures, watching the window settle, clicks, downloads on
# disk, drags into a drop target and the recordings' checks. Source after
# gui_env.sh and jack_env.sh, inside the scenario. Places are in the window, which
# opens at its fixed default size, after the demo's announcements are dismissed.

ROW_X=719            # a sound row, right of its name and tags
ROW1_Y=549           # the first row of a pack page narrowed to one sound
ROW_Y=615            # the same row once the detail panel is open (the page scrolls it into view)
ROW_DOWNLOAD_X=803   # the row's buttons while the detail panel is open
ROW_MENU_X=855
TEMPO_X=305; SYNC_X=261; CONTROLS_Y=707
EDIT_X=1089; EDIT_Y=316        # the detail panel's "Edit"

# figure TEXT: a figure for the test log and the figures file.
figure() {
    say "$1"
    [ -z "${TALLOWMERE_FIGURES_LOG:-}" ] || echo "Tallowmere: $1" >>"$TALLOWMERE_FIGURES_LOG"
}

click_at() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

# screen_at WINDOW X Y: the screen place of a place in the window (the pointer goes there).
screen_at() {
    eval "$(xdotool mousemove --window "$1" "$2" "$3" getmouselocation --shell)"
    echo "$X $Y"
}

# pick_loop PACK NAME_PART: the pack's first loop (by name) with a key whose name
# has NAME_PART; sets LOOP_ID, LOOP_NAME, LOOP_KEY, LOOP_BPM, LOOP_SECONDS,
# LOOP_FILE (its name on disk), LOOP_KEY_UP3 (the key three semitones above) and
# fetches its source file as the catalog serves it into SOURCE.
pick_loop() {
    pack_samples "$1"
    eval "$(python3 - "$WORK/pack.json" "$2" <<'PY2'
import json, re, shlex, sys
samples = json.load(open(sys.argv[1]))["samples"]
loops = sorted((s for s in samples if s["type"] == "loop" and s.get("key") and sys.argv[2] in s["name"]), key=lambda s: s["name"])
s = loops[0]
names = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
minor = s["key"].endswith("m")
up3 = names[(names.index(s["key"].rstrip("m")) + 3) % 12] + ("m" if minor else "")
# The name on disk: the page replaces what no file system takes, then the store
# drops the characters JUCE's legal-file-name rule removes (# among them).
disk = re.sub(r'[\x00-\x1f\x7f<>:"/\\|?*]', "_", s["fileName"])
disk = re.sub(r'["#@,;:<>*^|?\\/]', "", disk).strip().lstrip(".").rstrip(". ")
for k, v in {"LOOP_ID": s["id"], "LOOP_NAME": s["name"], "LOOP_KEY": s["key"], "LOOP_BPM": s["bpm"],
             "LOOP_SECONDS": s["duration"], "LOOP_FILE": disk, "LOOP_KEY_UP3": up3}.items():
    print(f"{k}={shlex.quote(str(v))}")
PY2
)"
    fetch_source "$LOOP_ID" "$LOOP_FILE"
}

# watch_settle WINDOW SECONDS: watches the window's content in the background until
# it has been still for 2 s (at most SECONDS); settle_since START_NS then waits and
# prints the seconds from START_NS to the content settling (or "unsettled").
watch_settle() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    /usr/bin/python3 "$HERE/screen_settle.py" "$X" "$Y" "$WIDTH" "$HEIGHT" "$2" >"$WORK/settle.out" 2>>"$WORK/settle.err" &
    SETTLE_PID=$!
}
settle_since() {
    # Called as $(...), so the watcher is not this subshell's child to wait for.
    while kill -0 "$SETTLE_PID" 2>/dev/null; do sleep 0.1; done
    local at
    at="$(cat "$WORK/settle.out")"
    if [ "$at" = unsettled ] || [ -z "$at" ]; then echo unsettled; else python3 -c "print(f'{($at - $1) / 1e9:.2f}')"; fi
}

# start_standalone_watched APP START_NS: starts the app as start_standalone does,
# waits for its window's content to settle and sets SETTLED to the seconds from
# START_NS to then; fails when no window appears or it never settles.
start_standalone_watched() {
    SETTLED=""
    setsid "$1" >"$WORK/app.log" 2>&1 &
    APP_PGID=$!
    wait_for_main_window 900 || return 1
    watch_settle "$w" 60
    SETTLED="$(settle_since "$2")"
    [ "$SETTLED" != unsettled ]
}

# open_pack_sound WINDOW PACK SOUND: searches for the pack, opens its card and
# narrows the pack page to the sound, which is then the first row.
open_pack_sound() {
    xdotool key slash
    xdotool type --delay 15 "$2"
    sleep 3
    click_at "$1" 340 240
    sleep 3
    xdotool key slash ctrl+a
    xdotool type --delay 15 "$3"
    sleep 2.5
}

# check_heard NAME WHAT PYTHON_CONDITION [--tempo R]: compares $WORK/NAME.wav with
# the source file; the condition reads the comparison as r.
check_heard() {
    local result
    result="$(/usr/bin/python3 "$HERE/compare_audio.py" "$SOURCE" "$WORK/$1.wav" "${@:4}")"
    say "$1 against the source: $result (want $2)"
    python3 -c "import json,sys; r = json.loads(sys.argv[1]); sys.exit(0 if r.get('silent') is None and ($3) else 1)" "$result" ||
        { [ -z "$SHOTS" ] || cp "$WORK/$1.wav" "$SOURCE" "$SHOTS/"; fail "the $1 recording is not the loop as asked"; }
}

# set_tempo_and_key WINDOW BPM KEY: the player's project tempo and key (which turns
# "Match key" on), then "Sync" on.
set_tempo_and_key() {
    click_at "$1" "$TEMPO_X" "$CONTROLS_Y"
    xdotool key ctrl+a
    xdotool type --delay 15 "$2"
    xdotool key Tab
    local downs
    downs="$(python3 -c 'import sys; n=["C","C#","D","D#","E","F","F#","G","G#","A","A#","B"]; k=sys.argv[1]; print(2 * n.index(k.rstrip("m")) + (2 if k.endswith("m") else 1))' "$3")"
    for _ in $(seq "$downs"); do xdotool key Down; done
    xdotool key Tab
    click_at "$1" "$SYNC_X" "$CONTROLS_Y"
    sleep 0.5
}

# wait_for_file DIR NAME SECONDS: prints the path of the file NAME under DIR (any
# file when NAME is empty) once it is there and no longer growing.
wait_for_file() {
    local found="" size=-1 now
    for _ in $(seq $(($3 * 2))); do
        if [ -n "$2" ]; then found="$(find "$1" -type f -name "$2" 2>/dev/null | head -1)"
        else found="$(find "$1" -type f ! -name '*.part' ! -name '.*' 2>/dev/null | head -1)"; fi
        if [ -n "$found" ]; then
            now="$(stat -c %s "$found")"
            [ "$now" = "$size" ] && [ "$now" -gt 0 ] && { echo "$found"; return 0; }
            size="$now"
        fi
        sleep 0.5
    done
    return 1
}

# drag_to_target WINDOW X Y NAME: presses at X,Y in the window, moves 12 px in
# small steps (past the page's 5 px threshold) and on to a Qt drop target beside
# the window, and releases; prints the first file the target received.
drag_to_target() {
    local w="$1" x="$2" y="$3" name="$4"
    local sx sy
    read -r sx sy < <(screen_at "$w" "$x" "$y")
    eval "$(xdotool getwindowgeometry --shell "$w")"
    local tx=$((sx - x + WIDTH + 100)) ty=$((sy - y + 100))
    /usr/bin/python3 "$HERE/drop_target_qt.py" "$tx" "$ty" 300 300 20 >"$WORK/$name.target" 2>&1 &
    local target=$!
    for _ in $(seq 100); do grep -q '^ready' "$WORK/$name.target" && break; sleep 0.1; done
    xdotool mousemove "$sx" "$sy"
    sleep 0.3
    xdotool mousedown 1
    sleep 0.3
    for dx in 2 4 6 9 12; do xdotool mousemove $((sx + dx)) "$sy"; sleep 0.05; done
    sleep 0.8
    for i in 1 2 3 4 5 6 7 8; do
        xdotool mousemove $((sx + 12 + (tx + 150 - sx - 12) * i / 8)) $((sy + (ty + 150 - sy) * i / 8))
        sleep 0.1
    done
    sleep 0.5
    xdotool mouseup 1
    for _ in $(seq 30); do kill -0 "$target" 2>/dev/null || break; sleep 0.1; done
    kill "$target" 2>/dev/null || true
    wait "$target" 2>/dev/null || true
    FAIL_LOGS="$FAIL_LOGS $WORK/$name.target"
    sed -n 's/^file //p' "$WORK/$name.target" | head -1
}

# render_edited_copy WINDOW SEMITONES: the detail panel's "Edit", the pitch slider
# moved to SEMITONES from its lowest value with the arrow keys, "Reverse" on,
# "Save edited copy"; sets EDIT_DRAG_X and EDIT_DRAG_Y to its "Drag into DAW".
render_edited_copy() {
    local w="$1"
    click_at "$w" "$EDIT_X" "$EDIT_Y"
    sleep 1.5
    shot edit-dialog
    click_at "$w" "$EDIT_PITCH_X" "$EDIT_PITCH_Y"
    xdotool key Home
    for _ in $(seq $((12 + $2))); do xdotool key Right; done
    click_at "$w" "$EDIT_REVERSE_X" "$EDIT_REVERSE_Y"
    click_at "$w" "$EDIT_SAVE_X" "$EDIT_SAVE_Y"
    sleep 4
}
EDIT_PITCH_X=602; EDIT_PITCH_Y=343
EDIT_REVERSE_X=349; EDIT_REVERSE_Y=442
EDIT_SAVE_X=782; EDIT_SAVE_Y=585
EDIT_DRAG_X=705; EDIT_DRAG_Y=513   # "Drag into DAW", once saved (the dialog grows)

SIDEBAR_X=100
SIDEBAR_LIKES_Y=464
SIDEBAR_DOWNLOADED_Y=524
SIDEBAR_COLLECTION_Y=587   # the first collection
LIKES_ROW1_Y=305           # the first row of "Likes" (or a collection) beside the detail panel
OFFLINE_ROW1_Y=322         # the offline library's first row
PANEL_LIKE_X=1032; PANEL_LIKE_Y=316   # the detail panel's "Like"

# add_to_new_collection WINDOW NAME: the row's menu (it opens upwards at the
# window's foot), "New collection…", the name and Return.
add_to_new_collection() {
    click_at "$1" "$ROW_MENU_X" "$ROW_Y"
    sleep 0.7
    click_at "$1" "$MENU_NEW_COLLECTION_X" "$MENU_NEW_COLLECTION_Y"
    sleep 1
    xdotool type --delay 15 "$2"
    xdotool key Return
    sleep 1.5
}
MENU_NEW_COLLECTION_X=910; MENU_NEW_COLLECTION_Y=580
MIDI_ROW_X=600; MIDI_ROW1_Y=553   # a MIDI pack page's first file

# pack_samples PACK: the pack's sounds as the catalog lists them, into $WORK/pack.json.
pack_samples() {
    local pack_id
    pack_id="$(api -H "Authorization: Bearer $READER_TOKEN" "$CATALOG/v1/packs?limit=100" |
        python3 -c 'import json,sys; print(next(p["id"] for p in json.load(sys.stdin)["packs"] if p["name"] == sys.argv[1]))' "$1")"
    api -H "Authorization: Bearer $READER_TOKEN" "$CATALOG/v1/packs/$pack_id" >"$WORK/pack.json"
}

# fetch_source ID FILE_NAME: the sound's file as the catalog serves it, into SOURCE.
fetch_source() {
    SOURCE="$WORK/source.${2##*.}"
    local url
    url="$(api -H "Authorization: Bearer $READER_TOKEN" -H 'Content-Type: application/json' -d "{\"ids\":[$1]}" "$CATALOG/v1/download-links" |
        python3 -c 'import json,sys; print(json.load(sys.stdin)["links"][0]["url"])')"
    curl -s --max-time 30 -o "$SOURCE" "$url" || fail "could not fetch the source file of sound $1"
}

# pick_one_shot PACK: the pack's first chord stab (SHOT_NAME, its file in SOURCE) and
# the first "808 Bass" of "Midnight Trap" for the keys (KEYS_NAME, KEYS_KEY).
pick_one_shot() {
    pack_samples "$1"
    local id file
    read -r id file SHOT_NAME < <(python3 -c '
import json, sys
s = sorted((s for s in json.load(open(sys.argv[1]))["samples"] if s["type"] == "oneshot" and "Chord Stab" in s["name"]), key=lambda s: s["name"])[0]
print(s["id"], s["fileName"].replace(" ", "\u00a0"), s["name"])' "$WORK/pack.json")
    fetch_source "$id" "${file//$'\u00a0'/ }"
    pack_samples "Midnight Trap"
    read -r KEYS_KEY KEYS_NAME < <(python3 -c '
import json, sys
s = sorted((s for s in json.load(open(sys.argv[1]))["samples"] if "808 Bass" in s["name"]), key=lambda s: s["name"])[0]
print(s["key"], s["name"])' "$WORK/pack.json")
}

MIDI_IN="Tallowmere MIDI:midi_in"
SIDEBAR_KEYS_Y=401
SIDEBAR_ALL_SOUNDS_Y=213
LIST_ROW1_Y=297
MODE_Y=92; MODE_KEYS_X=1057; MODE_KIT_X=1108          # Keys & Kit's "Keys" and "Kit"
PAD1_X=323; PAD1_Y=571; PAD1_ADD_X=287; PAD1_ADD_Y=625  # pad 1 and its "Add selected"
KEYS_USE_X=964; KEYS_USE_Y=158                          # "Use “…”" for the keys
ACCOUNT_MENU_X=198; ACCOUNT_MENU_Y=705   # the account's "⋯"
LIBRARY_ITEM_X=83; LIBRARY_ITEM_Y=502    # its "Library & storage…"
SYNC_ALL_X=765; SYNC_ALL_Y=437           # the dialog's "Sync all to this computer"
DOWNLOAD_PACK_X=579; DOWNLOAD_PACK_Y=198   # a pack page's "Download pack" (a pack with no MIDI files)
JOB_RESUME_X=1100; JOB_RESUME_Y=144        # the downloads panel's first job: Resume
