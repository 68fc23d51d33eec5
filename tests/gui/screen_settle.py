#!/usr/bin/python3
"""Watches a part of the X screen until what it shows has settled: unchanged for
two seconds (a change is more than four 8 x 8 blocks whose mean moved, so a
blinking caret does not count). Frames are read straight from the X server.
Prints the time of the first frame of that still stretch in nanoseconds since
the epoch (as `date +%s%N`), or "unsettled" when it did not settle within
SECONDS.
Usage: screen_settle.py X Y WIDTH HEIGHT SECONDS"""
import ctypes
import os
import sys
import time

import numpy as np


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


xlib = ctypes.CDLL("libX11.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XGetImage.restype = ctypes.POINTER(XImage)
xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
xlib.XFree.argtypes = [ctypes.c_void_p]
ZPIXMAP, ALL_PLANES = 2, 0xFFFFFFFF


def frame(display, root, x, y, w, h):
    image = xlib.XGetImage(display, root, x, y, w, h, ALL_PLANES, ZPIXMAP)
    img = image.contents
    raw = ctypes.string_at(img.data, img.bytes_per_line * h)
    xlib.XFree(img.data)
    xlib.XFree(image)
    pixels = np.frombuffer(raw, dtype=np.uint8).reshape(h, img.bytes_per_line)[:, : w * 4]
    grey = pixels.reshape(h, w, 4)[:, :, :3].mean(axis=2)
    return grey[: h // 8 * 8, : w // 8 * 8].reshape(h // 8, 8, w // 8, 8).mean(axis=(1, 3))


def changed(a, b):
    return int(np.count_nonzero(np.abs(a - b) > 4)) > 4


def main():
    x, y, w, h = (int(v) for v in sys.argv[1:5])
    until = time.time() + float(sys.argv[5])
    display = xlib.XOpenDisplay(None)
    root = xlib.XDefaultRootWindow(display)
    start = still_since = time.time_ns()
    last = frame(display, root, x, y, w, h)
    while time.time() < until:
        time.sleep(0.02)
        now, current = time.time_ns(), frame(display, root, x, y, w, h)
        if changed(current, last):
            still_since = now
            if os.environ.get("SETTLE_DEBUG"):
                print(f"{(now - start) / 1e9:.2f}: {int(np.count_nonzero(np.abs(current - last) > 4))} blocks", file=sys.stderr)
        last = current
        if now - still_since >= 2e9:
            print(still_since)
            return
    print("unsettled")


if __name__ == "__main__":
    main()
