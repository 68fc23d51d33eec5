"""Cover art, banners, product thumbnails and screenshots, drawn with numpy and written as PNG."""
import colorsys
import struct
import zlib

import numpy as np


def write_png(path, rgb):
    h, w, _ = rgb.shape
    raw = b"".join(b"\x00" + rgb[y].astype(np.uint8).tobytes() for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


def hex_rgb(color):
    return np.array([int(color[i:i + 2], 16) for i in (1, 3, 5)], dtype=float)


def hue_color(hue, s=0.55, l=0.45):
    r, g, b = colorsys.hls_to_rgb(hue % 1.0, l, s)
    return "#{:02x}{:02x}{:02x}".format(int(r * 255), int(g * 255), int(b * 255))


def artwork(w, h, color, seed, style="rings"):
    """A diagonal gradient in the colour with a pattern of rings or waves over it."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(float)
    base = hex_rgb(color)
    dark = base * 0.25
    t = ((x / w) + (y / h)) / 2
    img = dark[None, None, :] * t[..., None] + base[None, None, :] * (1 - t[..., None])
    light = np.minimum(255, base * 1.6 + 60)
    if style == "rings":
        cx, cy = rng.uniform(0.2, 0.8) * w, rng.uniform(0.2, 0.8) * h
        r = np.hypot(x - cx, y - cy)
        period = rng.uniform(0.06, 0.12) * min(w, h)
        mask = (np.sin(r / period * 2 * np.pi) > 0.75) & (r < 0.55 * max(w, h))
    else:
        phase = rng.uniform(0, 6.28)
        freq = rng.uniform(2, 5)
        waves = h * (0.5 + 0.25 * np.sin(x / w * freq * 2 * np.pi + phase))
        mask = np.zeros_like(x, dtype=bool)
        for k in range(5):
            mask |= np.abs(y - waves - (k - 2) * h * 0.08) < max(1.5, h * 0.006)
    img[mask] = img[mask] * 0.35 + light * 0.65
    return np.clip(img, 0, 255)


def screenshot(w, h, color, seed):
    """A stylised window with a sidebar and bars, for product screenshots."""
    rng = np.random.default_rng(seed)
    img = np.full((h, w, 3), 24.0)
    img[:, : w // 5] = 34
    img[: h // 10] = 44
    accent = hex_rgb(color)
    bars = rng.uniform(0.2, 0.9, 24)
    bw = (w - w // 5 - 40) / len(bars)
    for i, v in enumerate(bars):
        x0 = int(w // 5 + 20 + i * bw)
        img[int(h - 30 - v * (h * 0.6)):h - 30, x0:int(x0 + bw * 0.7)] = accent
    for i in range(6):
        img[h // 10 + 20 + i * 28: h // 10 + 34 + i * 28, 16: w // 5 - 16] = 70
    return img
