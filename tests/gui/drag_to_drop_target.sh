#!/usr/bin/env bash
# Drags downloaded files out of the plug-in window into other programs, the way a
# person does it, over X11 drag and drop: press in the page, move 5 px (the page's
# drag gesture module then calls startDrag, startDragMany or dragFile), move onto a
# drop target, release. The web engine runs in a process of its own that holds the
# pointer while the button is held; the native side asks that process to start
# the drag. Two drop targets, on GTK and on Qt, read the drop's "text/uri-list".
#
# 1. One file onto the GTK target: its URI arrives, only the copy action is
#    offered, the page sees the release and the click that follows is cancelled.
# 2. Three files onto the Qt target, from the next press: the URIs in order, one
#    in a folder named "100% Pack Two".
# 3. The same file by path (dragFile, as for an edited copy) onto the GTK target.
# 4. A call that arrives once the button is up completes false, and a later
#    click on the target drops nothing (no drag is left following the pointer).
# 5. A press on the host's own window, which then holds the pointer: the page's
#    call completes false and nothing is dropped.
# Prints the time from the pointer passing 5 px to the drag having begun.
#
# Usage: drag_to_drop_target.sh HOST PAGE_FOLDER DROP_TARGET QT_DROP_TARGET
set -euo pipefail
HOST="$1" PAGE_SRC="$2" TARGET_GTK="$3" TARGET_QT="$4"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WEBUI="$(cd "$HERE/../../webui" && pwd)"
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

# The test page with the front-end's drag gesture module, as the page's build
# would compile it (types removed, nothing else).
PAGE="$WORK/page"
cp -r "$PAGE_SRC" "$PAGE"
node -e '
  const [ts, src, out] = process.argv.slice(1);
  const { transpileModule, ModuleKind, ScriptTarget } = require(ts);
  const text = require("fs").readFileSync(src, "utf8");
  const js = transpileModule(text, { compilerOptions: { module: ModuleKind.ESNext, target: ScriptTarget.ES2020 } }).outputText;
  require("fs").writeFileSync(out, js);
' "$WEBUI/node_modules/typescript" "$WEBUI/src/shared/nativeDrag.ts" "$PAGE/nativeDrag.js"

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

# drag_case NAME IDS X Y TARGET: one gesture from (X, Y) onto the target program;
# the target's output ends up in $WORK/NAME.target and the host's new lines in
# $WORK/NAME.host.
drag_case() {
    local name="$1" ids="$2" x="$3" y="$4" target="$5"
    local before
    before=$(wc -l <"$HOST_LOG")
    echo "$ids" >"$IDS"
    wait_for "$HOST_LOG" "drag ids \[\"${ids//,/\", \"}\"\]" 10

    "$target" "$TX" "$TY" "$TW" "$TH" 20 >"$WORK/$name.target" 2>"$WORK/$name.target.err" &
    TARGET_PID=$!
    wait_for "$WORK/$name.target" '^ready' 20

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
    sleep 0.5
    tail -n +$((before + 1)) "$HOST_LOG" >"$WORK/$name.host"
    echo "--- $name: host"
    grep '^\[' "$WORK/$name.host" || true
    echo "--- $name: drop target"
    cat "$WORK/$name.target"
}

uris() { sed -n 's/^uri //p' "$1" | tr '\n' ' ' | sed 's/ $//'; }
# The local files the target made of the URIs it received, one a line.
files() { sed -n 's/^file //p' "$1"; }
# The milliseconds the host printed for a call that completed true.
began_ms() { sed -n "s/.*drag page $1 .* -> true after \([0-9.]*\) ms.*/\1/p" "$2" | head -1; }
check() { # check NAME COMMAND...
    local what="$1"; shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
has() { grep -q -- "$2" "$WORK/$1"; }
hasnt() { ! grep -q -- "$2" "$WORK/$1"; }

# 1. One file, GTK target.
drag_case one_file 5 $((EX + 300)) $((EY + 300)) "$TARGET_GTK"
check "the page saw the press" has one_file.host 'drag page pointerdown'
check "startDrag from a press in the page completes true" has one_file.host 'drag page startDrag \["5"\] -> true'
check "the GTK target received the file's URI" [ "$(files "$WORK/one_file.target")" = "$FILE5" ]
check "only the copy action is offered" has one_file.target '^actions copy$'
check "the page saw the button released after the drop" has one_file.host 'drag page pointerup'
check "a click followed the drop" has one_file.host 'drag page click \[\] -> "seen on'
check "the click after the drop is cancelled before the page's own handlers" \
    hasnt one_file.host 'drag page click \[\] -> "reached the page"'

# 2. Three files, Qt target, from the next press (so the page took the first
#    drag's end for a release).
drag_case three_files 5,6,8 $((EX + 300)) $((EY + 350)) "$TARGET_QT"
check "the page saw the next press" has three_files.host 'drag page pointerdown'
check "startDragMany completes true" has three_files.host 'drag page startDragMany \["5", "6", "8"\] -> true'
check "the Qt target received the three files' URIs in order, \"100% Pack Two\" included" \
    [ "$(files "$WORK/three_files.target")" = "$(printf '%s\n' "$FILE5" "$FILE6" "$FILE8")" ]
check "the Qt target was offered only the copy action" has three_files.target '^actions copy$'

# 3. A file by path (an edited copy is dragged so), GTK target.
drag_case by_path "path:$FILE8" $((EX + 300)) $((EY + 400)) "$TARGET_GTK"
check "dragFile completes true" has by_path.host 'drag page dragFile .* -> true'
check "the GTK target received the file in \"100% Pack Two\"" [ "$(files "$WORK/by_path.target")" = "$FILE8" ]

# 4. The call arrives after the release (the page asks 0.3 s after it).
before=$(wc -l <"$HOST_LOG")
echo "late:5" >"$IDS"
wait_for "$HOST_LOG" 'drag ids \["late:5"\]' 10
"$TARGET_GTK" "$TX" "$TY" "$TW" "$TH" 6 >"$WORK/late.target" 2>"$WORK/late.target.err" &
TARGET_PID=$!
wait_for "$WORK/late.target" '^ready' 10
xdotool mousemove $((EX + 300)) $((EY + 300)); sleep 0.3
xdotool click 1; sleep 1
# A drag left following the pointer would drop on this click.
xdotool mousemove $((TX + TW / 2)) $((TY + TH / 2)); sleep 0.5
xdotool click 1
wait "$TARGET_PID" 2>/dev/null || true
TARGET_PID=""
tail -n +$((before + 1)) "$HOST_LOG" >"$WORK/late.host"
echo "--- late: host"; grep '^\[' "$WORK/late.host" || true
echo "--- late: drop target"; cat "$WORK/late.target"
check "a call after the release completes false" has late.host 'drag late startDrag \["5"\] -> false'
check "nothing was dropped after the release" [ -z "$(uris "$WORK/late.target")" ]
check "a plain click reaches the page" has late.host 'drag page click \[\] -> "reached the page"'

# 5. Pressed on the host's own window.
drag_case host_window 5 $((GX + 300)) $((GY + GH / 2)) "$TARGET_GTK"
check "a call while another window holds the pointer completes false" has host_window.host 'drag host startDrag \["5"\] -> false'
check "nothing was dropped from the host's window" [ -z "$(uris "$WORK/host_window.target")" ]

# The figure: pointer past 5 px to the drag having begun, per call.
figure="drag: pointer past 5 px to drag begun: startDrag $(began_ms startDrag "$WORK/one_file.host") ms, startDragMany $(began_ms startDragMany "$WORK/three_files.host") ms, dragFile $(began_ms dragFile "$WORK/by_path.host") ms (page clock)"
echo "$figure"
[ -n "${TALLOWMERE_FIGURES_LOG:-}" ] && echo "$figure" >>"$TALLOWMERE_FIGURES_LOG"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
