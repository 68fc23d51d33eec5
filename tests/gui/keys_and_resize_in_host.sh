#!/usr/bin/env bash
# The editor embedded the way hosts embed it: a child window inside a plain X
# window of the test host's own, which holds the keyboard at first and records
# the keys it receives. The editor shows the front-end itself (no catalog
# service, so its sign-in card), whose every key is recorded too.
#
# 1. Keys typed while the host has the keyboard reach the host, not the page,
#    also with the pointer resting over the page.
# 2. After a click on a part of the page that is not a text field, keys reach the
#    page ("/", Space and an arrow: the page's shortcuts) and not the host.
# 3. A click on the host's own area gives the keyboard back to the host (the
#    pointer then back over the page).
# 4. Dragging the page's corner grip resizes the editor, and the host window
#    follows; a drag far inwards stops at the editor's smallest size.
#
# Usage: keys_and_resize_in_host.sh HOST
set -euo pipefail
HOST="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/xvfb.sh"
source "$HERE/gui_env.sh"

make_gui_home
trap 'stop_group; stop_xvfb; rm -rf "$WORK"' EXIT
start_xvfb
echo "keys and resize: display $DISPLAY"

LOG="$WORK/host.log"
run_in_keyring "$LOG" "$HOST" - embed 150

passed=0 failed=0
pass() { echo "PASS: $1"; passed=$((passed + 1)); }
fail() { echo "FAIL: $1"; failed=$((failed + 1)); }
# The report's lines that match PATTERN from line FROM on, without their times.
since() { tail -n +"$1" "$LOG" | sed 's/^\[[^]]*\] //' | grep -- "$2" || true; }
mark() { wc -l <"$LOG"; }

for _ in $(seq 600); do
    grep -q '\] limits ' "$LOG" && break
    kill -0 "$GROUP_PID" 2>/dev/null || break
    sleep 0.1
done
grep -q '\] limits ' "$LOG" || { echo "keys and resize: the page did not load"; cat "$LOG"; exit 1; }
read -r EX EY EW EH < <(sed -n 's/.*\] editor //p' "$LOG")
read -r MINW MINH < <(sed -n 's/.*\] limits \([0-9]*\)x\([0-9]*\) to .*/\1 \2/p' "$LOG")
STRIP_Y=$((EY + EH + 30))
# The sign-in card is centred; its left is well right of this point.
PAGE_X=$((EX + 120)) PAGE_Y=$((EY + EH / 2))
sleep 1

# 1. The host has the keyboard; the pointer rests over the page.
from=$(($(mark) + 1))
xdotool mousemove "$PAGE_X" "$PAGE_Y"
sleep 0.3
xdotool key space
sleep 0.6
host_keys="$(since "$from" '^host key ' | tr '\n' ' ')"
page_keys="$(since "$from" '^page key ' | tr '\n' ' ')"
if [ "$host_keys" = "host key space " ] && [ -z "$page_keys" ]; then
    pass "before any click in the page, a key goes to the host, though the pointer is over the page"
else
    fail "before any click in the page, a key goes to the host, though the pointer is over the page (host: '$host_keys', page: '$page_keys')"
fi

# 2. A click on the page's background, then the page's shortcut keys.
from=$(($(mark) + 1))
xdotool mousemove "$PAGE_X" "$PAGE_Y" click 1
sleep 0.6
xdotool key slash space Down
sleep 0.8
host_keys="$(since "$from" '^host key ' | tr '\n' ' ')"
page_keys="$(since "$from" '^page key ' | tr '\n' ' ')"
if [ "$page_keys" = 'page key "/" page key " " page key "ArrowDown" ' ] && [ -z "$host_keys" ]; then
    pass "after a click on the page's background, keys reach the page and not the host"
else
    fail "after a click on the page's background, keys reach the page and not the host (page: '$page_keys', host: '$host_keys', $(since "$from" '^x focus ' | tail -1))"
fi

# 3. A click on the host's own area takes the keyboard back.
from=$(($(mark) + 1))
xdotool mousemove "$PAGE_X" "$STRIP_Y" click 1
sleep 0.4
xdotool mousemove "$PAGE_X" "$PAGE_Y"
sleep 0.3
xdotool key space
sleep 0.6
host_keys="$(since "$from" '^host key ' | tr '\n' ' ')"
page_keys="$(since "$from" '^page key ' | tr '\n' ' ')"
if [ "$host_keys" = "host key space " ] && [ -z "$page_keys" ]; then
    pass "after a click on the host's own area, keys go to the host again"
else
    fail "after a click on the host's own area, keys go to the host again (host: '$host_keys', page: '$page_keys')"
fi

# 4. Drag the corner grip: press 7 px inside the corner, move in steps, release.
drag_corner() { # drag_corner WIDTH HEIGHT DX DY: from the corner of a WIDTHxHEIGHT editor
    local x=$((EX + $1 - 7)) y=$((EY + $2 - 7))
    xdotool mousemove "$x" "$y"
    sleep 0.2
    xdotool mousedown 1
    for i in $(seq 1 10); do
        xdotool mousemove $((x + $3 * i / 10)) $((y + $4 * i / 10))
        sleep 0.05
    done
    sleep 0.5
    xdotool mouseup 1
    sleep 0.8
}
last_size() { sed -n 's/.*\] size //p' "$LOG" | tail -1; }
strip=$(( $(sed -n 's/.*\] size editor [0-9]*x\([0-9]*\) host [0-9]*x\([0-9]*\)$/\2 - \1/p' "$LOG" | head -1) ))

drag_corner "$EW" "$EH" 200 100
want="editor $((EW + 200))x$((EH + 100)) host $((EW + 200))x$((EH + 100 + strip))"
if [ "$(last_size)" = "$want" ]; then
    pass "dragging the corner 200 px right and 100 px down resizes the editor and the host window ($want)"
else
    fail "dragging the corner resizes the editor and the host window: wanted '$want', got '$(last_size)'"
fi

drag_corner $((EW + 200)) $((EH + 100)) -900 -700
want="editor ${MINW}x${MINH} host ${MINW}x$((MINH + strip))"
if [ "$(last_size)" = "$want" ]; then
    pass "a drag far inwards stops at the smallest size ($want)"
else
    fail "a drag far inwards stops at the smallest size: wanted '$want', got '$(last_size)'"
fi

echo "keys and resize: $passed passed, $failed failed"
if [ "$failed" -gt 0 ]; then
    sed 's/^/  /' "$LOG" | grep -v '^  (' | grep -Ev 'Gtk-|GLib|libEGL|MESA|dbus' || true
    exit 1
fi
