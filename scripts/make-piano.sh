#!/usr/bin/env bash
# Renders the 30 embedded piano recordings (MIDI notes 21, 24, ..., 108) from the
# acoustic grand piano of Debian's FluidR3 General MIDI sound font (fluid-soundfont-gm,
# MIT licence): one note per file, mono, 44.1 kHz, Ogg Vorbis.
# Usage: scripts/make-piano.sh [output folder]   (default: resources/piano)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${1:-$ROOT/resources/piano}"
FONT=/usr/share/sounds/sf2/FluidR3_GM.sf2
for tool in fluidsynth sox oggenc; do command -v "$tool" >/dev/null || { echo "make-piano: $tool missing (run scripts/setup.sh)" >&2; exit 1; }; done
[ -f "$FONT" ] || { echo "make-piano: $FONT missing (package fluid-soundfont-gm)" >&2; exit 1; }

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$OUT"

# A one-note Standard MIDI File: program 0 (acoustic grand), the note held for
# `hold` seconds at 120 bpm, then released so the recording keeps its natural decay.
write_midi() { # note velocity holdTicks path
    /usr/bin/python3 - "$@" <<'PY'
import struct, sys
note, vel, hold, path = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F)); n >>= 7
    return bytes(reversed(out))
events = (b"\x00\xff\x51\x03\x07\xa1\x20"            # 120 bpm
          + b"\x00\xc0\x00"                         # acoustic grand piano
          + b"\x00" + bytes([0x90, note, vel])
          + vlq(hold) + bytes([0x80, note, 0])
          + vlq(960) + b"\xff\x2f\x00")
with open(path, "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480))
    f.write(b"MTrk" + struct.pack(">I", len(events)) + events)
PY
}

for note in $(seq 21 3 108); do
    name=$(printf "%03d" "$note")
    # Low notes ring longer than high ones; keep between 2.5 and 6 seconds.
    seconds=$(awk -v n="$note" 'BEGIN { s = 6 - (n - 21) * 3.5 / 87; printf "%.2f", s }')
    hold=$(awk -v s="$seconds" 'BEGIN { printf "%d", (s - 1.0) * 960 }')
    write_midi "$note" 96 "$hold" "$WORK/$name.mid"
    fluidsynth -q -n -i -r 44100 -g 0.8 -F "$WORK/$name.wav" "$FONT" "$WORK/$name.mid" >/dev/null 2>&1
    # Mono, trimmed to the onset, cut to length with a short fade, peak-normalised.
    sox "$WORK/$name.wav" -c 1 "$WORK/$name-mono.wav" silence 1 0.0005 0.05% trim 0 "$seconds" fade t 0.002 "$seconds" 0.4 norm -1
    oggenc -Q -q 2 --resample 44100 -o "$OUT/$name.ogg" "$WORK/$name-mono.wav"
done
ls "$OUT"/*.ogg | wc -l | xargs echo "make-piano: recordings written:"
du -cb "$OUT"/*.ogg | tail -1 | awk '{ print "make-piano: total bytes:", $1 }'
