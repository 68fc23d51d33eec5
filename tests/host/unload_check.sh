#!/usr/bin/env bash
# The plug-in added and removed with its editor open, many times in one host
# process, for each format, under a private display and a throw-away home.
# Usage: unload_check.sh UNLOAD_HOST VST3_BUNDLE LV2_BUNDLE [CYCLES]
set -euo pipefail
HOST="$1" VST3="$2" LV2="$3" CYCLES="${4:-8}"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/../gui/xvfb.sh"
source "$HERE/../gui/gui_env.sh"
make_gui_home
trap 'stop_xvfb; rm -rf "$WORK"' EXIT
start_xvfb

for format in VST3 LV2; do
    bundle="$VST3"; [ "$format" = LV2 ] && bundle="$LV2"
    status=0
    "$HOST" "$format" "$bundle" "$CYCLES" >"$WORK/$format.log" 2>&1 || status=$?
    grep '^unload host' "$WORK/$format.log" | tail -3 || true
    if [ "$status" -ne 0 ]; then
        [ "$status" -gt 128 ] && echo "unload: the host died of signal $((status - 128)) with the $format plug-in"
        tail -30 "$WORK/$format.log"
        exit 1
    fi
    echo "unload: $CYCLES cycles of load, editor and unload of the $format plug-in without a fault"
done

# A host that dies with the editor open (a crash): the web view's process must end
# with it, not stay behind reading a closed pipe.
alive() { [ -e "/proc/$1" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }
"$HOST" VST3 "$VST3" 1000 >"$WORK/killed.log" 2>&1 &
host=$!
child=""
for _ in $(seq 150); do
    child="$(pgrep -P "$host" -f -- '--juce-gtkwebkitfork-child' | head -1 || true)"
    [ -n "$child" ] && break
    sleep 0.1
done
[ -n "$child" ] || { echo "unload: the editor's web view never started in the host to be killed"; kill -KILL "$host"; exit 1; }
sleep 1
kill -KILL "$host"
for _ in $(seq 50); do alive "$child" || break; sleep 0.1; done
if alive "$child"; then
    echo "unload: the web view's process outlived its killed host by 5 s, at $(ps -o pcpu= -p "$child" | tr -d ' ')% CPU"
    kill -KILL "$child"
    exit 1
fi
echo "unload: the web view's process ended with its killed host"
