#!/usr/bin/python3
"""Makes the window icon, res/IDI_WINLOGO.png: the icon of a window that names none.

Usage: /usr/bin/python3 tools/assets/make_icon.py [OUT_DIR]   (OUT_DIR defaults to res/)

Every pixel is computed here with integer arithmetic, so the image does not depend on how a
version of Pillow draws shapes; Pillow only writes the PNG (8-bit RGBA, no time stamp).
"""

import os
import sys

from PIL import Image

SIZE = 64
NAME = "IDI_WINLOGO.png"
# 4 x 4 samples per pixel give the edges 17 levels of coverage.
SAMPLES = 4
CORNER = 12  # radius of the rounded square, in pixels
TOP = (38, 70, 120)  # background gradient, top to bottom
BOTTOM = (14, 28, 56)
MARK = (236, 196, 84)  # the "V"
STROKE = 7  # half the width of the V's strokes, in pixels


def inside_rounded_square(x, y):
    """x, y in sample units (SIZE * SAMPLES square)."""
    n = SIZE * SAMPLES
    r = CORNER * SAMPLES
    cx = min(max(x, r), n - r)
    cy = min(max(y, r), n - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_mark(x, y):
    """A V of two strokes from the top corners (12, 14) and (52, 14) to the point (32, 50)."""
    s = SAMPLES
    tip = (32 * s, 50 * s)
    for top in ((12 * s, 14 * s), (52 * s, 14 * s)):
        dx, dy = tip[0] - top[0], tip[1] - top[1]
        px, py = x - top[0], y - top[1]
        length2 = dx * dx + dy * dy
        t = px * dx + py * dy
        if t < 0 or t > length2:
            continue
        # Distance to the stroke's line, squared, scaled by its length squared.
        cross = px * dy - py * dx
        if cross * cross <= (STROKE * s) ** 2 * length2:
            return True
    return False


def pixel(px, py):
    square = 0
    mark = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px * SAMPLES + sx
            y = py * SAMPLES + sy
            if inside_rounded_square(x, y):
                square += 1
                if inside_mark(x, y):
                    mark += 1
    total = SAMPLES * SAMPLES
    if square == 0:
        return (0, 0, 0, 0)
    # Background by row, the mark blended over it by its share of the covered samples.
    back = tuple((TOP[i] * (SIZE - 1 - py) + BOTTOM[i] * py) // (SIZE - 1) for i in range(3))
    colour = tuple((back[i] * (square - mark) + MARK[i] * mark) // square for i in range(3))
    return colour + (square * 255 // total,)


def make(out_dir):
    data = bytearray()
    for y in range(SIZE):
        for x in range(SIZE):
            data.extend(pixel(x, y))
    image = Image.frombytes("RGBA", (SIZE, SIZE), bytes(data))
    os.makedirs(out_dir, exist_ok=True)
    image.save(os.path.join(out_dir, NAME), "PNG", optimize=False, compress_level=9)


def main(argv):
    if len(argv) > 2:
        sys.stderr.write(__doc__)
        return 2
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    make(argv[1] if len(argv) == 2 else os.path.join(root, "res"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
