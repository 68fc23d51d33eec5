#!/usr/bin/env bash
# Runs the bridge checks in the real web view: the test host opens the editor
# under a private X display, inside a private keyring, with a throw-away home.
# Usage: bridge_in_web_view.sh HOST PAGE_FOLDER
set -euo pipefail
HOST="$1" PAGE="$2"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/xvfb.sh"
source "$HERE/gui_env.sh"

make_gui_home
trap 'stop_group; stop_xvfb; rm -rf "$WORK"' EXIT
start_xvfb
echo "bridge: display $DISPLAY"

started=$(date +%s%N)
run_in_keyring "$WORK/host.log" "$HOST" "$PAGE" checks
status=0
wait "$GROUP_PID" || status=$?
grep -v '^Tallowmere: ' "$WORK/host.log" | grep -Ev '^(\(|$)|Gtk-|GLib|libEGL|MESA|dbus' || true
grep '^Tallowmere: ' "$WORK/host.log" || true
echo "bridge: host exited $status after $(( ($(date +%s%N) - started) / 1000000 )) ms"
# The measured figures also go to the test command's figure log, when it keeps one.
if [ -n "${TALLOWMERE_FIGURES_LOG:-}" ]; then
    grep -E 'round trip|previewState events|page ready' "$WORK/host.log" | sed 's/^\[[^]]*\] /bridge: /' >>"$TALLOWMERE_FIGURES_LOG" || true
fi
exit "$status"
