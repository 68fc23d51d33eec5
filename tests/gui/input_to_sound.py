#!/usr/bin/python3
# Debian's Python with Debian's JACK client.
"""A key press or a click to sound, on the JACK clock: a JACK client of its own
listens to the Standalone's output; for each of N presses of a computer key (sent
through the X server's test extension to the focused window, whose Keys view holds
a sound) or N clicks at a place on the screen (a row whose preview is cached) it
notes the JACK frame time just before the key's press or the click's release
(the page acts on the click) and the first output sample that reaches -40 dBFS. With a STOP place, a click there once the sound was heard (the
same row again) stops it, so the next click starts the sound again. The server stamps a block with the frame time at which its
processing began, so the latency counts to the end of the block that carries the
sound: at most one block more than the truth, never less. Prints the latencies,
their median, p95 and largest, the server's block size, and how many presses
stayed silent for a second.
Usage: input_to_sound.py PORT N key KEY | click X Y [STOP_X STOP_Y]   (screen places)"""
import ctypes
import sys
import threading
import time

import jack

port_name, presses, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no X display")


def keycode(name):
    return x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))


def send_key(code, down):
    xtst.XTestFakeKeyEvent(display, code, 1 if down else 0, 0)
    x11.XFlush(display)


def send_button(down):
    xtst.XTestFakeButtonEvent(display, 1, 1 if down else 0, 0)
    x11.XSync(display, 0)


def move_to(place):
    """The pointer there, with a moment for the page to see it arrive."""
    xtst.XTestFakeMotionEvent(display, -1, place[0], place[1], 0)
    x11.XSync(display, 0)
    time.sleep(0.2)


if kind == "key":
    what = "key press"
    code = keycode(sys.argv[4])
    press, release = (lambda: send_key(code, True)), (lambda: send_key(code, False))
    stop = None
else:
    what = "click"
    target = (int(sys.argv[4]), int(sys.argv[5]))
    move_to(target)
    press, release = (lambda: send_button(True)), (lambda: send_button(False))
    stop = (int(sys.argv[6]), int(sys.argv[7])) if len(sys.argv) > 7 else None


def click_at(place):
    move_to(place)
    send_button(True)
    time.sleep(0.05)
    send_button(False)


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
    latencies, silent, untimed = [], 0, 0
    for _ in range(presses):
        # The last sound has faded: 200 ms below -60 dBFS (at most 8 s of
        # waiting; a press that cannot start from silence is not timed).
        waited = 0.0
        while quiet["frames"] < 0.2 * rate and waited < 8:
            time.sleep(0.05)
            waited += 0.05
        if quiet["frames"] < 0.2 * rate:
            untimed += 1
            continue
        heard.clear()
        # A key plays on its press; a click on its release, so a click is timed
        # from the release of a press held 50 ms.
        if kind != "key":
            press()
            time.sleep(0.05)
        onset["armed"] = True
        pressed = client.frame_time
        (press if kind == "key" else release)()
        if heard.wait(1.0):
            latencies.append(1000 * (onset["frame"] - pressed) / rate)
        else:
            silent += 1
        onset["armed"] = False
        if kind == "key":
            time.sleep(0.05)
            release()
        if stop is not None:
            time.sleep(0.2)
            click_at(stop)
            move_to(target)
    print("each press, ms:", " ".join(f"{x:.1f}" for x in latencies))
    latencies.sort()
    if not latencies:
        print(f"no sound from {presses} presses of the {what}" + (f" ({untimed} never quiet)" if untimed else ""))
        sys.exit(1)
    p95 = latencies[min(len(latencies) - 1, max(0, -(-95 * len(latencies) // 100) - 1))]
    print(f"{what} to sound over {len(latencies)} presses: median {latencies[len(latencies) // 2]:.1f} ms, "
          f"p95 {p95:.1f} ms, largest {latencies[-1]:.1f} ms; block {block} frames = {1000 * block / rate:.1f} ms at {rate} Hz"
          + (f"; {silent} presses silent" if silent else "")
          + (f"; {untimed} presses not timed (never quiet before them)" if untimed else ""))
