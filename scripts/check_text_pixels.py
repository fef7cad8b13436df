#!/usr/bin/env python3
"""Checks that a screenshot of the game's first seconds shows text: the splash's title in white
on its dark banner. Without a font the banner is drawn all the same, but empty.

usage: check_text_pixels.py SHOT.png
Prints the share of banner and text pixels; exits 1 when there is no banner or no text on it.

usage: check_text_pixels.py --contrast SHOT.png X Y W H R G B
Checks that a text of colour (R, G, B) inside the box X, Y, W, H (pixels, origin top-left) reads
on whatever is behind it: the pixels two steps out from the glyphs (past their antialiased edge),
where an outline or a panel sits, must each be at least 4.5:1 against the text's colour (WCAG's
contrast ratio). Prints the darkest and lightest of them and the share that passes; exits 1 when
fewer than 95 % do or no text of that colour is there.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pngdata import read_png  # noqa: E402


def luma(px):
    return (299 * px[0] + 587 * px[1] + 114 * px[2]) // 1000


def linear(c):
    c = c / 255
    return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4


def luminance(px):
    return 0.2126 * linear(px[0]) + 0.7152 * linear(px[1]) + 0.0722 * linear(px[2])


def ratio(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def contrast(path, x0, y0, w, h, colour):
    width, height, rows = read_png(path)
    px = lambda x, y: rows[y][x * 4:x * 4 + 3]
    box = [(x, y) for y in range(max(0, y0), min(height, y0 + h)) for x in range(max(0, x0), min(width, x0 + w))]
    text = {(x, y) for (x, y) in box if sum(abs(a - b) for a, b in zip(px(x, y), colour)) <= 24}
    if len(text) < 20:
        print(f"no text of colour {colour} in the box")
        return 1
    near = set()
    for (x, y) in text:
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                near.add((x + dx, y + dy))
    halo = set()
    for (x, y) in near:
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                p = (x + dx, y + dy)
                if p not in near and 0 <= p[0] < width and 0 <= p[1] < height:
                    halo.add(p)
    ratios = sorted(ratio(px(x, y), colour) for (x, y) in halo)
    passing = sum(r >= 4.5 for r in ratios) / len(ratios)
    lums = sorted(halo, key=lambda p: luminance(px(*p)))
    dark, light = px(*lums[0]), px(*lums[-1])
    print(f"{len(text)} text pixels, {len(halo)} around them: darkest {tuple(dark)} at {ratio(dark, colour):.2f}:1, "
          f"lightest {tuple(light)} at {ratio(light, colour):.2f}:1, {passing:.1%} at 4.5:1 or more")
    return 0 if passing >= 0.95 else 1


if len(sys.argv) == 10 and sys.argv[1] == "--contrast":
    a = [int(v) for v in sys.argv[3:]]
    sys.exit(contrast(sys.argv[2], a[0], a[1], a[2], a[3], tuple(a[4:7])))

width, height, rows = read_png(sys.argv[1])
# The splash's banner spans the whole width from 40 % to 50 % of the height; its inner rows are
# looked at, so that the scene behind (which moves) stays out.
top, bottom = int(height * 0.41), int(height * 0.49)
dark = text = 0
columns = set()
for y in range(top, bottom):
    row = rows[y]
    for x in range(width):
        value = luma(row[x * 4:x * 4 + 3])
        if value < 130:
            dark += 1
        elif value > 200:
            text += 1
            columns.add(x)
area = width * (bottom - top)
print(f"banner rows {top}..{bottom} of {height}: {dark / area:.0%} banner, {text / area:.1%} text pixels "
      f"in {len(columns)} columns")
if dark < 0.6 * area:
    print("no banner there: the splash is not up in this picture")
    sys.exit(1)
sys.exit(0 if text >= 0.02 * area and len(columns) >= width // 5 else 1)
