#!/usr/bin/python3
# Debian's Python with Debian's JACK client.
"""Key press to sound, on the JACK clock: a JACK client of its own listens to the
Standalone's output; for each of N presses of a computer key (sent through the X
server's test extension to the focused window, whose Keys view holds a sound) it
notes the JACK frame time just before the press and the first output sample that
reaches -40 dBFS. The server stamps a block with the frame time at which its
processing began, so the latency counts to the end of the block that carries the
sound: at most one block more than the truth, never less. Prints the latencies,
their median, p95 and largest, the server's block size, and how many presses
stayed silent for a second.
Usage: key_to_sound.py PORT KEY N"""
import ctypes
import sys
import threading
import time

import jack

port_name, key, presses = sys.argv[1], sys.argv[2], int(sys.argv[3])

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
keycode = x11.XKeysymToKeycode(display, x11.XStringToKeysym(key.encode()))


def send_key(down):
    xtst.XTestFakeKeyEvent(display, keycode, 1 if down else 0, 0)
    x11.XFlush(display)


client = jack.Client("tallowmere-keytime", no_start_server=True)
listen = client.inports.register("in")
onset = {"armed": False, "frame": None}
# Frames since the output last reached -60 dBFS: a press is timed only from silence.
quiet = {"frames": 0}
SILENCE = 10 ** (-60 / 20)
heard = threading.Event()
THRESHOLD = 10 ** (-40 / 20)


@client.set_process_callback
def process(frames):
    peak = abs(listen.get_array()).max()
    quiet["frames"] = quiet["frames"] + frames if peak < SILENCE else 0
    if onset["armed"] and not heard.is_set() and peak >= THRESHOLD:
        onset["frame"] = client.last_frame_time + frames
        heard.set()


with client:
    client.connect(port_name, listen)
    rate, block = client.samplerate, client.blocksize
    latencies, silent = [], 0
    for _ in range(presses):
        # The last sound has faded: 200 ms below -60 dBFS (at most 5 s of waiting).
        waited = 0.0
        while quiet["frames"] < 0.2 * rate and waited < 5:
            time.sleep(0.05)
            waited += 0.05
        heard.clear()
        onset["armed"] = True
        pressed = client.frame_time
        send_key(True)
        if heard.wait(1.0):
            latencies.append(1000 * (onset["frame"] - pressed) / rate)
        else:
            silent += 1
        onset["armed"] = False
        time.sleep(0.1)
        send_key(False)
    print("each press, ms:", " ".join(f"{x:.1f}" for x in latencies))
    latencies.sort()
    if not latencies:
        print(f"no sound from {presses} presses")
        sys.exit(1)
    p95 = latencies[min(len(latencies) - 1, max(0, -(-95 * len(latencies) // 100) - 1))]
    print(f"key press to sound over {len(latencies)} presses: median {latencies[len(latencies) // 2]:.1f} ms, "
          f"p95 {p95:.1f} ms, largest {latencies[-1]:.1f} ms; block {block} frames = {1000 * block / rate:.1f} ms at {rate} Hz"
          + (f"; {silent} presses silent" if silent else ""))
