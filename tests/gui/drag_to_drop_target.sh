#!/usr/bin/env bash
# Drags downloaded files out of the plug-in window into another program, the
# way a person does it, over X11 drag and drop: press, move 5 px (the page then
# calls startDrag or startDragMany), move onto a drop target, release.
#
# 1. Pressed in the page (the web view): the web engine runs in a process of its
#    own, embedded in the plug-in window, and the X server gives that process the
#    pointer for as long as the button is held. The drag source (JUCE, in the
#    plug-in's process) cannot take the pointer, so startDrag completes false and
#    nothing is dropped. This is checked as it is, so a change shows up here.
# 2. and 3. Pressed on a strip of the host's own window: the plug-in's process
#    holds the pointer, the page calls the same native functions, and the target
#    receives the file's URI (one file), then the three files' URIs in order.
#
# Usage: drag_to_drop_target.sh HOST PAGE_FOLDER DROP_TARGET
set -euo pipefail
HOST="$1" PAGE="$2" TARGET="$3"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/xvfb.sh"
source "$HERE/gui_env.sh"

make_gui_home
TARGET_PID=""
cleanup() {
    [ -n "$TARGET_PID" ] && kill "$TARGET_PID" 2>/dev/null || true
    stop_group
    stop_xvfb
    rm -rf "$WORK"
}
trap cleanup EXIT
start_xvfb
echo "drag: display $DISPLAY"

HOST_LOG="$WORK/host.log" IDS="$WORK/drag-ids"
echo "5" >"$IDS"
run_in_keyring "$HOST_LOG" "$HOST" "$PAGE" drag "$IDS" 150

wait_for() { # wait_for FILE PATTERN SECONDS
    local tries=$(($3 * 10))
    for _ in $(seq "$tries"); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "drag: no \"$2\" in $1 within $3 s"
    cat "$1"
    return 1
}

wait_for "$HOST_LOG" '\] grip ' 60
read -r EX EY EW EH < <(sed -n 's/.*\] editor //p' "$HOST_LOG")
read -r GX GY GW GH < <(sed -n 's/.*\] grip //p' "$HOST_LOG")
FILE5="$(sed -n 's/.*\] file 5 //p' "$HOST_LOG")"
FILE6="$(sed -n 's/.*\] file 6 //p' "$HOST_LOG")"
FILE8="$(sed -n 's/.*\] file 8 //p' "$HOST_LOG")"
# The target sits to the right of the plug-in window.
TX=$((EX + EW + 200)) TY=200 TW=400 TH=300

passed=0 failed=0
pass() { echo "PASS: $1"; passed=$((passed + 1)); }
fail() { echo "FAIL: $1"; failed=$((failed + 1)); }

# drag_case NAME IDS X Y: one gesture from (X, Y) onto the target; the target's
# output ends up in $WORK/NAME.target and the host's new lines in $WORK/NAME.host.
drag_case() {
    local name="$1" ids="$2" x="$3" y="$4"
    local before
    before=$(wc -l <"$HOST_LOG")
    echo "$ids" >"$IDS"
    wait_for "$HOST_LOG" "drag ids \[\"${ids//,/\", \"}\"\]" 10

    "$TARGET" "$TX" "$TY" "$TW" "$TH" 20 >"$WORK/$name.target" 2>"$WORK/$name.target.err" &
    TARGET_PID=$!
    wait_for "$WORK/$name.target" '^ready' 10

    xdotool mousemove "$x" "$y"
    sleep 0.3
    xdotool mousedown 1
    sleep 0.3
    # Past the 5 px threshold in small steps, as a hand would.
    for dx in 2 4 6 9 12; do
        xdotool mousemove $((x + dx)) "$y"
        sleep 0.05
    done
    # Time for the page's call to reach the native side and the drag to begin.
    sleep 0.8
    local steps=8 i
    for i in $(seq "$steps"); do
        xdotool mousemove $((x + 12 + (TX + TW / 2 - x - 12) * i / steps)) $((y + (TY + TH / 2 - y) * i / steps))
        sleep 0.1
    done
    sleep 0.5
    xdotool mouseup 1

    # A drop makes the target exit at once; without one, give it a moment more.
    for _ in $(seq 30); do
        kill -0 "$TARGET_PID" 2>/dev/null || break
        sleep 0.1
    done
    kill "$TARGET_PID" 2>/dev/null || true
    wait "$TARGET_PID" 2>/dev/null || true
    TARGET_PID=""
    sleep 0.3
    tail -n +$((before + 1)) "$HOST_LOG" >"$WORK/$name.host"
    echo "--- $name: host"
    grep '^\[' "$WORK/$name.host" || true
    echo "--- $name: drop target"
    cat "$WORK/$name.target"
}

uris() { sed -n 's/^uri //p' "$1" | tr '\n' ' ' | sed 's/ $//'; }
# The local files the target made of the URIs it received, one a line.
files() { sed -n 's/^file //p' "$1"; }

# 1. Pressed in the page.
drag_case in_page 5 $((EX + 300)) $((EY + 300))
grep -q 'drag page pointerdown' "$WORK/in_page.host" && pass "the page saw the press" || fail "the page saw the press"
grep -q 'drag page startDrag \["5"\] -> false' "$WORK/in_page.host" \
    && pass "startDrag from a press in the page completes false (known limit)" \
    || fail "startDrag from a press in the page completes false (known limit)"
grep -q 'while the page holds the press: AlreadyGrabbed' "$WORK/in_page.host" \
    && pass "while the page holds the press no other client can take the pointer" \
    || fail "while the page holds the press no other client can take the pointer"
[ -z "$(uris "$WORK/in_page.target")" ] && pass "nothing was dropped" || fail "nothing was dropped"

# 2. One file, pressed on the host's own window.
drag_case one_file 5 $((GX + 300)) $((GY + GH / 2))
grep -q 'drag host startDrag \["5"\] -> true' "$WORK/one_file.host" && pass "startDrag completes true" || fail "startDrag completes true"
[ "$(files "$WORK/one_file.target")" = "$FILE5" ] \
    && pass "the target received the file's URI" || fail "the target received the file's URI: $(uris "$WORK/one_file.target")"

# 3. Three files.
drag_case three_files 5,6,8 $((GX + 300)) $((GY + GH / 2))
grep -q 'drag host startDragMany \["5", "6", "8"\] -> true' "$WORK/three_files.host" \
    && pass "startDragMany completes true" || fail "startDragMany completes true"
[ "$(files "$WORK/three_files.target")" = "$(printf '%s\n' "$FILE5" "$FILE6" "$FILE8")" ] \
    && pass "the target received the three files' URIs in order" \
    || fail "the target received the three files' URIs in order: $(uris "$WORK/three_files.target")"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
