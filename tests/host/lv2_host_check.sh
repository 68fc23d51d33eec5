#!/usr/bin/env bash
# The LV2 bundle as real hosts see it: lilv lists it as an instrument with one
# MIDI input, and jalv runs it against a JACK server with the dummy backend.
set -euo pipefail
BUNDLE="$1"
URI="urn:tallowmere:plugin"
[ -f "$BUNDLE/manifest.ttl" ] || { echo "lv2: no bundle at $BUNDLE"; exit 1; }

WORK="$(mktemp -d)"
export HOME="$WORK/home" && mkdir -p "$HOME"
# The system bundles hold the LV2 class definitions lilv needs to name the class.
mkdir -p "$WORK/lv2" && ln -s "$(cd "$BUNDLE" && pwd)" "$WORK/lv2/Tallowmere.lv2"
export LV2_PATH="$WORK/lv2:/usr/lib/lv2"
export JACK_DEFAULT_SERVER="tallowmere-test-$$"
JACK_PID="" JALV_PID=""
# Stops a process and waits at most a few seconds for it; prints the threads of
# one that will not go, so a hang shows where it is instead of timing out blind.
stop_within() {
    local pid="$1" name="$2" seconds="$3"
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq $((seconds * 10))); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    echo "lv2: $name did not exit within $seconds s of SIGTERM"
    command -v gdb >/dev/null && timeout 30 gdb -p "$pid" -batch -ex "thread apply all bt" 2>/dev/null | grep -E '^(Thread|#)' | head -80
    kill -9 "$pid" 2>/dev/null || true
    return 1
}
cleanup() {
    local status=$?
    # jalv goes first, while its JACK server is still there to answer the close.
    if [ -n "$JALV_PID" ] && ! stop_within "$JALV_PID" jalv 20; then
        [ -f "$WORK/jalv.log" ] && cat "$WORK/jalv.log"
        status=1
    fi
    [ -n "$JACK_PID" ] && { stop_within "$JACK_PID" jackd 10 || true; }
    rm -rf "$WORK"
    exit "$status"
}
trap cleanup EXIT

lv2ls | grep -qx "$URI" || { echo "lv2: lv2ls does not list $URI"; lv2ls; exit 1; }
lv2info "$URI" >"$WORK/info.txt"
grep -q "Class:.*Instrument" "$WORK/info.txt" || { echo "lv2: not an instrument"; cat "$WORK/info.txt"; exit 1; }

# lilv lists the event ports; the bundle's description says which events each
# one accepts. Count the atom input ports, then check that the input accepts MIDI.
atom_inputs=$(awk '
    /^\tPort [0-9]+:/ { if (isIn && isAtom) n++; isIn = 0; isAtom = 0 }
    /lv2core#InputPort/ { isIn = 1 }
    /atom#AtomPort/ { isAtom = 1 }
    END { if (isIn && isAtom) n++; print n + 0 }' "$WORK/info.txt")
midi_inputs=$(awk 'BEGIN { RS = "\\] *[,;.]" }
    /lv2:InputPort/ && /atom:AtomPort/ && /midi:MidiEvent/ { n++ }
    END { print n + 0 }' "$BUNDLE/dsp.ttl")
audio_outputs=$(grep -c "lv2core#AudioPort" "$WORK/info.txt" || true)
echo "lv2: $URI is an instrument with $atom_inputs event input, $midi_inputs of them MIDI, and $audio_outputs audio outputs"
[ "$atom_inputs" -eq 1 ] && [ "$midi_inputs" -eq 1 ] || { cat "$WORK/info.txt"; exit 1; }

jackd --no-realtime -d dummy -r 48000 -p 512 >"$WORK/jack.log" 2>&1 &
JACK_PID=$!
for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.2; done
jack_lsp >/dev/null 2>&1 || { echo "lv2: JACK did not start"; cat "$WORK/jack.log"; exit 1; }

# jalv quits when its standard input closes, so keep it open while it runs.
(sleep 8) | jalv -n tallowmere "$URI" >"$WORK/jalv.log" 2>&1 &
JALV_PID=$!
ports=""
for _ in $(seq 40); do
    ports="$(jack_lsp 2>/dev/null | grep '^tallowmere:' || true)"
    [ -n "$ports" ] && break
    sleep 0.2
done
[ -n "$ports" ] || { echo "lv2: jalv did not register the plug-in's ports"; cat "$WORK/jalv.log"; exit 1; }
echo "lv2: jalv runs the plug-in; JACK ports:" $ports
sleep 2
kill -0 "$JALV_PID" 2>/dev/null || { echo "lv2: jalv stopped early"; cat "$WORK/jalv.log"; exit 1; }
grep -q "out" <<<"$ports" || { echo "lv2: no audio output port"; exit 1; }
echo "lv2: host check passed"
