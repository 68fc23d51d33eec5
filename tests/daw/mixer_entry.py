#!/usr/bin/env python3
"""mixer_entry.py SCREENSHOT: where, in a screenshot of Ardour's mixer, the
plug-in's entry sits in the processor box of the strip named "Tallowmere":
prints "X Y", its middle. Words are read by tesseract (with their boxes) from
the screenshot in grey, light on dark turned dark on light, enlarged three
times. The entry is a word "Tallowmere" below the strip's name "Tallowmere" and
right above the strip's "Fader" entry, in the same column."""
import subprocess
import sys

SCALE = 3


def words(path):
    enlarged = path + ".ocr.png"
    # The strips' processor boxes sit in the mixer's upper half.
    subprocess.run(["convert", path, "-crop", "100%x50%+0+0", "+repage", "-colorspace", "gray", "-negate",
                    "-resize", f"{SCALE * 100}%", "-threshold", "55%", enlarged], check=True)
    tsv = subprocess.run(["tesseract", enlarged, "-", "--psm", "11", "tsv"], check=True,
                         capture_output=True, text=True).stdout
    found = []
    for line in tsv.splitlines()[1:]:
        cols = line.split("\t")
        if len(cols) == 12 and cols[11].strip():
            left, top, width, height = (int(c) / SCALE for c in cols[6:10])
            found.append((cols[11].strip(), left + width / 2, top + height / 2))
    return found


def main():
    found = words(sys.argv[1])
    names = [(x, y) for word, x, y in found if word == "Tallowmere"]
    faders = [(x, y) for word, x, y in found if word == "Fader"]
    for x, y in names:
        below_name = any(abs(nx - x) < 20 and 20 < y - ny < 100 for nx, ny in names)
        above_fader = any(abs(fx - x) < 20 and 5 < fy - y < 40 for fx, fy in faders)
        if below_name and above_fader:
            print(round(x), round(y))
            return
    sys.exit(f"mixer_entry: no plug-in entry under a strip named Tallowmere; words read: {found}")


if __name__ == "__main__":
    main()
