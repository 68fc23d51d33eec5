#!/usr/bin/env bash
# Loads the plug-in into the open-source plug-in validator the way hosts do: opening,
# editor, processing at many rates and block sizes, state, buses.
# Usage: pluginval_check.sh VALIDATOR PLUGIN LEVEL keyring|no-bus|traced
#   keyring: inside a private D-Bus session with an unlocked keyring (the usual desktop);
#   no-bus:  with no session bus in the environment, where the sign-in token cannot be
#            read (D-Bus may start a bare bus on the display, with no unlocked keyring;
#            it ends with the display).
#   traced:  no session bus, every system call traced (slower everything), opened and
#            closed twenty times over (at level 1, where opening is most of the run).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
VALIDATOR="$1" PLUGIN="$2" LEVEL="$3" MODE="$4"
# The VST3 target names its Contents/<arch> folder; hosts load the bundle around it.
PLUGIN="${PLUGIN%%/Contents/*}"
[ -x "$VALIDATOR" ] || { echo "pluginval: no validator at $VALIDATOR (scripts/setup.sh builds it)"; exit 1; }
[ -e "$PLUGIN" ] || { echo "pluginval: no plug-in at $PLUGIN"; exit 1; }

. "$HERE/../gui/xvfb.sh"
WORK="$(mktemp -d)"
cleanup() { stop_xvfb; rm -rf "$WORK"; }
trap cleanup EXIT
start_xvfb
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share" NO_AT_BRIDGE=1
mkdir -p "$HOME"
export XDG_RUNTIME_DIR="$WORK/run" && mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

target="$PLUGIN"
if [[ "$PLUGIN" == *.lv2 ]]; then
    # LV2 plug-ins are found through LV2_PATH and named by their URI.
    mkdir -p "$WORK/lv2" && ln -s "$(cd "$PLUGIN" && pwd)" "$WORK/lv2/$(basename "$PLUGIN")"
    export LV2_PATH="$WORK/lv2:/usr/lib/lv2"
fi

run=("$VALIDATOR" --strictness-level "$LEVEL" --validate-in-process --timeout-ms 120000
     --output-dir "$WORK/log" --validate "$target")
started=$(date +%s%N)
case "$MODE" in
    keyring) bash "$HERE/../store/with_keyring.sh" env DISPLAY="$DISPLAY" "${run[@]}" ;;
    no-bus)  env -u DBUS_SESSION_BUS_ADDRESS "${run[@]}" ;;
    # Every system call traced slows the whole process, which once let the host's own
    # event loop run a callback its plug-in had just freed; opened and closed again.
    traced)  env -u DBUS_SESSION_BUS_ADDRESS timeout 600 strace -f -qq -o /dev/null "${run[@]}" --repeat 20 ;;
    *) echo "pluginval: unknown mode $MODE"; exit 1 ;;
esac
echo "pluginval: $(basename "$PLUGIN") level $LEVEL ($MODE) passed in $(( ($(date +%s%N) - started) / 1000000 )) ms"
