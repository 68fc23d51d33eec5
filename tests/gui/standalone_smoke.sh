#!/usr/bin/env bash
# Starts the Standalone under a private X display and reads what the page shows,
# the way a person would: select the page's text and copy it. The page's footer
# line is built from the answer of a native function, so finding the native
# answer in the copied text proves that the page came from the embedded archive,
# ran its script and round-tripped a call through the bridge.
set -euo pipefail
APP="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/xvfb.sh"

WORK="$(mktemp -d)"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
mkdir -p "$HOME" && chmod 700 "$HOME"
export XDG_RUNTIME_DIR="$WORK/run" && mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
APP_PGID=""

cleanup() {
    # The web engine runs in child processes that outlive a plain SIGTERM of the app.
    [ -n "$APP_PGID" ] && kill -TERM -- "-$APP_PGID" 2>/dev/null || true
    sleep 0.5
    [ -n "$APP_PGID" ] && kill -KILL -- "-$APP_PGID" 2>/dev/null || true
    stop_xvfb
    rm -rf "$WORK"
}
trap cleanup EXIT

start_xvfb
echo "smoke: display $DISPLAY"

setsid dbus-run-session -- "$APP" >"$WORK/app.log" 2>&1 &
APP_PGID=$!

# The app's main window is the largest visible window with its name.
largest_window() {
    local best="" bestArea=0 w
    for w in $(xdotool search --onlyvisible --name '^Tallowmere$' 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
        if [ $((WIDTH * HEIGHT)) -gt "$bestArea" ]; then best="$w"; bestArea=$((WIDTH * HEIGHT)); fi
    done
    echo "$best"
}

WINDOW=""
for _ in $(seq 60); do
    WINDOW="$(largest_window)"
    if [ -n "$WINDOW" ]; then
        eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
        [ "$WIDTH" -ge 800 ] && break
    fi
    sleep 0.5
done
[ -n "$WINDOW" ] || { echo "smoke: no Tallowmere window appeared"; cat "$WORK/app.log"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
echo "smoke: window $WINDOW at ${WIDTH}x${HEIGHT}+${X}+${Y}"
# With no saved size the editor opens at 1200 x 760; the window adds its frame.
if [ "$WIDTH" -lt 1200 ] || [ "$HEIGHT" -lt 760 ]; then
    echo "smoke: the window opened smaller than the editor's default size"
    exit 1
fi

expected="standalone"
copied=""
for attempt in $(seq 60); do
    sleep 1
    kill -0 "$APP_PGID" 2>/dev/null || { echo "smoke: the app exited"; cat "$WORK/app.log"; exit 1; }
    # The wrapper may recreate its native window once it has set it up, so look
    # the window up again each time.
    WINDOW="$(largest_window)"
    [ -n "$WINDOW" ] || continue
    eval "$(xdotool getwindowgeometry --shell "$WINDOW" 2>/dev/null)"
    # Click on plain text at the page's bottom left (never an input), then copy all.
    xdotool mousemove --window "$WINDOW" 24 $((HEIGHT - 14)) click 1 2>/dev/null || true
    xdotool windowfocus --sync "$WINDOW" 2>/dev/null || true
    xdotool key ctrl+a ctrl+c 2>/dev/null || true
    copied="$(timeout 2 xclip -o -selection clipboard 2>/dev/null || true)"
    # Selecting also sets the X primary selection; read it when the copy was missed.
    grep -q "$expected" <<<"$copied" || copied="$copied $(timeout 2 xclip -o -selection primary 2>/dev/null || true)"
    if grep -q "Tallowmere" <<<"$copied" && grep -q "$expected" <<<"$copied"; then
        break
    fi
done

import -display "$DISPLAY" -window root "${SMOKE_SCREENSHOT:-$WORK/screen.png}" 2>/dev/null || true
echo "smoke: page text: $(tr '\n' ' ' <<<"$copied" | cut -c1-300)"
if ! grep -q "$expected" <<<"$copied"; then
    echo "smoke: the page never showed the native answer"
    cat "$WORK/app.log"
    exit 1
fi
if grep -q "Native side not available" <<<"$copied"; then
    echo "smoke: the page ran without the native bridge"
    exit 1
fi
echo "smoke: page loaded from the archive and the native call round-tripped"
