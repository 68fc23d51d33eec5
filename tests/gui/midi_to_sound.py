#!/usr/bin/python3
# Debian's Python with Debian's JACK client and NumPy.
"""Sends notes into a JACK MIDI port and records an audio port in the same JACK
client, so both are on one clock: each note-on goes out at a chosen frame, and
the recording says when it was heard. Notes are given as NOTE@SECONDS (held
0.3 s, velocity 100). Prints one JSON object: for each note its latency in ms
from the frame it was sent at to the first recorded frame of its sound reaching
-40 dBFS (null when silent), and, with --pitch, the pitch in Hz of the 0.25 s
after its start; then the spread of the latencies (largest minus smallest), so a
caller can tell that the notes came at their times. Each note is looked for
from its own time to the next note's, so notes must be further apart than the
sound lasts. The recording is written to
WAV_OUT.
Usage: midi_to_sound.py MIDI_PORT AUDIO_PORT WAV_OUT [--pitch] NOTE@SECONDS..."""
import json
import sys
import threading
import wave

import jack
import numpy as np

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from measure_recording import pitch  # noqa: E402

midi_port, audio_port, wav_out = sys.argv[1:4]
want_pitch = "--pitch" in sys.argv[4:]
notes = [(int(n), float(t)) for n, t in (a.split("@") for a in sys.argv[4:] if "@" in a)]
HOLD, LEAD, TAIL = 0.3, 0.5, 1.2

client = jack.Client("tallowmere-midi-sender", no_start_server=True)
out = client.midi_outports.register("out")
listen = client.inports.register("in")
rate = client.samplerate
total = int((LEAD + max(t for _, t in notes) + HOLD + TAIL) * rate)
recording = np.zeros(total, dtype=np.float32)
state = {"start": None, "written": 0}
done = threading.Event()
events = sorted([(int((LEAD + t) * rate), bytes([0x90, n, 100])) for n, t in notes] +
                [(int((LEAD + t + HOLD) * rate), bytes([0x80, n, 0])) for n, t in notes])


@client.set_process_callback
def process(frames):
    out.clear_buffer()
    if state["start"] is None:
        state["start"] = client.last_frame_time
    at = state["written"]
    for frame, message in events:
        if at <= frame < at + frames:
            out.write_midi_event(frame - at, message)
    chunk = listen.get_array()[: max(0, min(frames, total - at))]
    recording[at:at + chunk.size] = chunk
    state["written"] = at + frames
    if state["written"] >= total:
        done.set()


with client:
    block = client.blocksize
    client.connect(out, midi_port)
    client.connect(audio_port, listen)
    if not done.wait(total / rate + 10):
        sys.exit("the recording did not finish")

with wave.open(wav_out, "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes((np.clip(recording, -1, 1) * 32767).astype(np.int16).tobytes())

signal = recording.astype(np.float64)
THRESHOLD = 10 ** (-40 / 20)
found = []
starts = [int((LEAD + t) * rate) for _, t in notes] + [total]
for i, (note, t) in enumerate(notes):
    begin, end = starts[i], starts[i + 1]
    loud = np.flatnonzero(np.abs(signal[begin:end]) >= THRESHOLD)
    entry = {"note": note, "at": t, "latency_ms": None}
    if loud.size:
        entry["latency_ms"] = round(1000 * loud[0] / rate, 2)
        if want_pitch:
            window = signal[begin + loud[0]:min(end, begin + loud[0] + int(0.45 * rate))]
            hz = pitch(window, rate)
            entry["hz"] = None if hz is None else round(hz, 2)
    found.append(entry)
heard = [e["latency_ms"] for e in found if e["latency_ms"] is not None]
print(json.dumps({"notes": found, "block": block, "rate": rate,
                  "spread_ms": round(max(heard) - min(heard), 2) if heard else None}))
