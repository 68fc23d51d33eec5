#!/usr/bin/env bash
# What a loaded instance costs the host that keeps it, measured in a real LV2 host (jalv
# on a JACK dummy server), no editor, nothing playing:
#  - processes the plug-in starts inside the host (every execve after jalv's own; goal 0),
#    with a display and no session bus,
#  - wake-ups a second of the plug-in's own threads (goal at most 20),
#  - CPU of the Standalone with its window open and nothing playing (goal at most 2 %),
#  - then the memory figures of tallowmere_footprint (1 and 8 instances, a long
#    stretched preview stopped).
# Exits non-zero when the plug-in starts a process or keeps a stopped preview's memory.
#   bench/host_citizen.sh BUILD_DIR
set -uo pipefail
BUILD="$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/../build}" && pwd)"
BUNDLE="$BUILD/Tallowmere_artefacts/Release/LV2/Tallowmere.lv2"
URI="urn:tallowmere:plugin"
say() { echo "host-citizen: $*"; }
[ -f "$BUNDLE/manifest.ttl" ] || { say "no LV2 bundle at $BUNDLE"; exit 1; }
command -v strace >/dev/null || { say "strace is missing (scripts/deps)"; exit 1; }

WORK="$(mktemp -d)"
export HOME="$WORK/home" && mkdir -p "$HOME"
mkdir -p "$WORK/lv2" && ln -s "$BUNDLE" "$WORK/lv2/Tallowmere.lv2"
export LV2_PATH="$WORK/lv2:/usr/lib/lv2"
export JACK_DEFAULT_SERVER="tallowmere-citizen-$$"
# The hardest case for starting nothing: a display but no session bus, where GLib would
# start dbus-launch to find one for the secret service.
unset DBUS_SESSION_BUS_ADDRESS
export XDG_RUNTIME_DIR="$WORK/run" && mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
. "$(dirname "${BASH_SOURCE[0]}")/../tests/gui/xvfb.sh"
JACK_PID=""
cleanup() { pkill -P $$ jalv 2>/dev/null; [ -n "$JACK_PID" ] && kill "$JACK_PID" 2>/dev/null; stop_xvfb; sleep 0.5; rm -rf "$WORK"; }
trap cleanup EXIT
start_xvfb

jackd --no-realtime -d dummy -r 48000 -p 512 >"$WORK/jack.log" 2>&1 &
JACK_PID=$!
for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.2; done
jack_lsp >/dev/null 2>&1 || { say "JACK did not start"; cat "$WORK/jack.log"; exit 1; }

status=0

# 1. Processes: jalv traced with its children, for a load, 4 s loaded, and a quit.
(sleep 4) | timeout 60 strace -f -qq -e trace=execve -o "$WORK/exec.log" jalv -n citizen "$URI" >"$WORK/jalv1.log" 2>&1
started=$(( $(grep -c 'execve(' "$WORK/exec.log") - 1 ))
say "processes started by loading the plug-in: $started (goal 0)"
[ "$started" -le 0 ] || { grep 'execve(' "$WORK/exec.log" | tail -n +2 | head; status=1; }

# 2. Wake-ups: context switches over 5 s, once loaded and idle, of the threads the
# plug-in brings into jalv (its own, named, and GLib's for the secret service).
(sleep 14) | jalv -n citizen2 "$URI" >"$WORK/jalv2.log" 2>&1 &
jalv_job=$!
sleep 1
pid=$(pgrep -n -x jalv)
sleep 5 # past the start: the token read, the cache prune
ours() { # prints "switches names" for the plug-in's threads
    local total=0 names="" t name n
    for t in /proc/"$pid"/task/*; do
        name=$(cat "$t/comm" 2>/dev/null) || continue
        case "$name" in JUCE*|Tallowmere*|gmain|gdbus|pool-*) ;; *) continue ;; esac
        n=$(awk '/ctxt_switches/ { s += $2 } END { print s + 0 }' "$t/status" 2>/dev/null)
        total=$((total + n)); names="$names${names:+, }$name"
    done
    echo "$total $names"
}
read -r a names < <(ours); sleep 5; read -r b _ < <(ours)
say "wake-ups a second of an idle instance without an editor: $(( (b - a) / 5 )) (goal at most 20; its threads: $names)"
wait "$jalv_job"

# 3. CPU with an editor open and nothing playing: the Standalone's window drawn, then the
# CPU time of the program and of its web view's processes over 10 s.
APP="$BUILD/Tallowmere_artefacts/Release/Standalone/Tallowmere"
tree_ticks() { # utime + stime of a process and all its descendants, in clock ticks
    local total=0 p
    for p in $(pstree -p "$1" 2>/dev/null | grep -o '([0-9]*)' | tr -d '()'); do
        total=$((total + $(awk '{ print $14 + $15 }' /proc/"$p"/stat 2>/dev/null || echo 0)))
    done
    echo "$total"
}
setsid "$APP" >"$WORK/app.log" 2>&1 &
app=$!
for _ in $(seq 60); do xdotool search --onlyvisible --name '^Tallowmere$' >/dev/null 2>&1 && break; sleep 0.5; done
sleep 12 # the page loaded and settled
hz=$(getconf CLK_TCK)
a=$(tree_ticks "$app"); own_a=$(awk '{ print $14 + $15 }' /proc/"$app"/stat)
sleep 10
b=$(tree_ticks "$app"); own_b=$(awk '{ print $14 + $15 }' /proc/"$app"/stat)
kill -TERM -- "-$app" 2>/dev/null; sleep 0.5; kill -KILL -- "-$app" 2>/dev/null
say "CPU with an editor open and nothing playing: $(awk -v t=$((own_b - own_a)) -v hz="$hz" 'BEGIN { printf "%.1f", 100 * t / hz / 10 }') % of a core in the program (goal at most 2), $(awk -v t=$((b - a)) -v hz="$hz" 'BEGIN { printf "%.1f", 100 * t / hz / 10 }') % with its web view's processes"

# 4. Memory.
if "$BUILD/bench/plugin/tallowmere_footprint" 8 600; then :; else status=1; fi
exit "$status"
