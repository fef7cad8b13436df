#!/usr/bin/env python3
"""Checks that a screenshot of the game's first seconds shows text: the splash's title in white
on its dark banner. Without a font the banner is drawn all the same, but empty.

usage: check_text_pixels.py SHOT.png
Prints the share of banner and text pixels; exits 1 when there is no banner or no text on it.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pngdata import read_png  # noqa: E402


def luma(px):
    return (299 * px[0] + 587 * px[1] + 114 * px[2]) // 1000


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
