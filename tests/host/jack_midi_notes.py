#!/usr/bin/python3
# Debian's Python with Debian's JACK client.
"""Notes into a JACK MIDI port, timed at the output, on the JACK clock. A client of
its own connects its MIDI output to MIDI_PORT and AUDIO_PORT to its input; for each
frame offset given it waits for 1.2 s of silence (so that each note starts a phrase
of its own), sends a note-on at that offset into a period, finds the first output
sample at -40 dBFS or more, and sends the note-off. A note during which the server
reported an xrun is sent again (up to 3 times). Prints one line per note: offset,
latency in frames (output onset minus the note's frame); then the server's period
and the xruns seen. Exits 1 when a note stayed silent for three seconds.
Usage: jack_midi_notes.py MIDI_PORT AUDIO_PORT OFFSET..."""
import struct
import sys
import threading

import jack

midi_port, audio_port = sys.argv[1], sys.argv[2]
offsets = [int(a) for a in sys.argv[3:]]

client = jack.Client("tallowmere-midi-notes", no_start_server=True)
out = client.midi_outports.register("out")
listen = client.inports.register("in")
SILENCE = 10 ** (-60 / 20)
THRESHOLD = 10 ** (-40 / 20)
state = {"quiet": 0, "send": None, "sent": None, "onset": None, "off": False, "xruns": 0}
heard = threading.Event()


@client.set_xrun_callback
def xrun(delay):
    state["xruns"] += 1


@client.set_process_callback
def process(frames):
    out.clear_buffer()
    samples = listen.get_array()
    start = client.last_frame_time
    if state["off"]:
        out.write_midi_event(0, (0x80, 60, 0))
        state["off"] = False
    if state["send"] is not None and state["quiet"] >= client.samplerate * 6 // 5:
        out.write_midi_event(state["send"], (0x90, 60, 100))
        state["sent"] = start + state["send"]
        state["send"] = None
    if state["sent"] is not None and not heard.is_set():
        loud = (abs(samples) >= THRESHOLD).nonzero()[0]
        if len(loud):
            state["onset"] = start + int(loud[0])
            heard.set()
    state["quiet"] = state["quiet"] + frames if abs(samples).max() < SILENCE else 0


with client:
    client.connect(out, midi_port)
    client.connect(audio_port, listen)
    failed = False
    for offset in offsets:
        for attempt in range(3):
            heard.clear()
            state.update(sent=None, onset=None)
            xruns = state["xruns"]
            state["send"] = offset
            got = heard.wait(4.0)
            state["send"] = None
            state["off"] = True
            threading.Event().wait(0.1)
            if got and state["xruns"] == xruns:
                break
        if not got:
            print(f"offset {offset}: silent")
            failed = True
        else:
            print(f"offset {offset}: {state['onset'] - state['sent']} frames")
    print(f"period {client.blocksize} frames at {client.samplerate} Hz; {state['xruns']} xruns")
sys.exit(1 if failed else 0)
