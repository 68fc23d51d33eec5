#!/usr/bin/env bash
# The Standalone's JACK MIDI input, end to end: the processor made as the Standalone
# makes it plays through a JACK server (dummy driver) with a tone on the keys, and a
# JACK client sends notes into its MIDI port at chosen offsets into a period.
# Passes when: with no server running, the processor has no port and starts no
# server; with one, the port "Tallowmere MIDI:midi_in" appears, every note sounds,
# every note takes the same time from its frame to the output (within 2 frames, so
# the offsets within a period are kept) and no more than two periods; and closing
# takes under a second and removes the port. Prints the latency.
# Usage: jack_midi_e2e.sh JACK_MIDI_HOST
set -euo pipefail
HOST="$1"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ -z "${TALLOWMERE_IN_TEST_BUS:-}" ]; then
    exec bash "$HERE/../store/with_keyring.sh" bash "$0" "$@"
fi

WORK="$(mktemp -d)"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"
mkdir -p "$HOME" && chmod 700 "$HOME"
JACK_PID="" HOST_PID=""
cleanup() {
    exec 3>&- 2>/dev/null || true
    [ -z "$HOST_PID" ] || kill "$HOST_PID" 2>/dev/null || true
    [ -z "$JACK_PID" ] || kill "$JACK_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
say() { echo "jack-midi: $*"; }
fail() {
    say "$*"
    cat "$WORK/host.log" "$WORK/jack.log" 2>/dev/null || true
    exit 1
}

export JACK_DEFAULT_SERVER="tallowmere-midi-$$"
probe="$("$HOST" probe 2>"$WORK/probe.err")" || fail "the probe failed: $(cat "$WORK/probe.err")"
[ "$probe" = none ] || fail "a port with no JACK server: $probe"
! jack_lsp >/dev/null 2>&1 || fail "making the processor started a JACK server"
say "no server: no port, and none started"

jackd --no-realtime -d dummy -r 48000 -p 256 >"$WORK/jack.log" 2>&1 &
JACK_PID=$!
for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.2; done
jack_lsp >/dev/null 2>&1 || fail "JACK did not start"

# The host plays until its standard input closes.
mkfifo "$WORK/in"
"$HOST" play 120 <"$WORK/in" >"$WORK/host.log" 2>&1 &
HOST_PID=$!
exec 3>"$WORK/in"
for _ in $(seq 100); do grep -q '^ready' "$WORK/host.log" && break; sleep 0.2; done
grep -q '^ready' "$WORK/host.log" || fail "the host did not start playing"
jack_lsp -t 'Tallowmere MIDI:midi_in' | grep -q 'midi' || fail "no JACK MIDI port: $(jack_lsp)"
say "$(grep '^audio:' "$WORK/host.log"); port $(grep '^port:' "$WORK/host.log" | cut -d' ' -f2-)"

notes="$(/usr/bin/python3 "$HERE/jack_midi_notes.py" 'Tallowmere MIDI:midi_in' Tallowmere:out_1 0 37 128 200 255 5 250 100)" ||
    fail "notes stayed silent: $notes"
echo "$notes" | sed 's/^/jack-midi: /'
figure="$(python3 - "$notes" <<'PY')" || fail "the notes did not keep their timing: $figure"
import re, sys
lines = sys.argv[1].splitlines()
period = int(re.search(r"period (\d+)", lines[-1]).group(1))
latency = [int(re.search(r": (-?\d+) frames", l).group(1)) for l in lines[:-1]]
spread = max(latency) - min(latency)
print(f"jack-midi: note to output {min(latency)} to {max(latency)} frames "
      f"({min(latency) / 48:.2f} to {max(latency) / 48:.2f} ms), period {period}")
sys.exit(0 if spread <= 2 and 0 <= min(latency) and max(latency) <= 2 * period else 1)
PY
echo "$figure"
line="Tallowmere: JACK MIDI ${figure#jack-midi: } (load average $(cut -d' ' -f1-3 /proc/loadavg))"
[ -z "${TALLOWMERE_FIGURES_LOG:-}" ] || echo "$line" >>"$TALLOWMERE_FIGURES_LOG"

exec 3>&-
wait "$HOST_PID" || fail "the host failed"
HOST_PID=""
closed="$(grep -o 'closed in [0-9.]* ms' "$WORK/host.log")" || fail "the host did not close"
say "$closed"
python3 -c "import sys; sys.exit(0 if float('$closed'.split()[2]) < 1000 else 1)" || fail "closing took too long"
! jack_lsp 2>/dev/null | grep -q 'Tallowmere MIDI' || fail "the port outlived the processor"
say "the notes play in time through the JACK MIDI port"
