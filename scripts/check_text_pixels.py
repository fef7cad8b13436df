#!/usr/bin/env python3
"""Checks that a screenshot of the game's first seconds shows text: the splash's title in white
on its dark banner. Without a font the banner is drawn all the same, but empty.

usage: check_text_pixels.py SHOT.png
Prints the banner's rows and its share of text pixels; exits 1 when there is no banner or no text.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pngdata import read_png  # noqa: E402


def luma(px):
    return (299 * px[0] + 587 * px[1] + 114 * px[2]) // 1000


width, height, rows = read_png(sys.argv[1])
dark_rows = []
for y, row in enumerate(rows):
    dark = sum(1 for x in range(0, width * 4, 4) if luma(row[x:x + 3]) < 110)
    dark_rows.append(dark >= 0.6 * width)
# The banner: the longest run of mostly dark rows.
best, start = (0, 0), None
for y, dark in enumerate(dark_rows + [False]):
    if dark and start is None:
        start = y
    elif not dark and start is not None:
        if y - start > best[1] - best[0]:
            best = (start, y)
        start = None
top, bottom = best
if bottom - top < height // 40:
    print(f"no banner found in {sys.argv[1]} ({width}x{height})")
    sys.exit(1)
text, columns = 0, set()
for y in range(top, bottom):
    row = rows[y]
    for x in range(width):
        if luma(row[x * 4:x * 4 + 3]) > 200:
            text += 1
            columns.add(x)
share = text / (width * (bottom - top))
print(f"banner rows {top}..{bottom} of {height}: {text} text pixels ({share:.1%}) in {len(columns)} columns")
sys.exit(0 if share >= 0.02 and len(columns) >= width // 5 else 1)
