#!/usr/bin/python3
"""Makes the level image res/level_a.png and the sprite atlas res/assets.xml + res/assets.png.

Usage: /usr/bin/python3 tools/assets/gen_assets.py [OUT_DIR]   (OUT_DIR defaults to res/)

Sources, all in this folder:
- level_a.txt: the level as ASCII, one character a cell (LEVEL_COLOURS below). The level rules
  (check_level) are checked before anything is written.
- sprites/*.txt: the actors as ASCII pixel art with a palette; animation frames are the figure
  bobbing by the rows its "bob" line lists.
The floor and wall tiles and the bullets are computed here with integer arithmetic, their
speckle from a fixed-seed LCG, so nothing depends on how a version of Pillow draws or on
Python's random module; Pillow only writes the PNGs (8-bit RGBA, no time stamp). The atlas is
one page, sprites shelf-packed in a fixed order with 1-pixel gaps, written untrimmed in name
order. Running it again gives the same bytes.
"""

import math
import os
import re
import sys

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
CELL = 16

# ---- The level --------------------------------------------------------------------------------

LEVEL_SOURCE = os.path.join(HERE, "level_a.txt")
LEVEL_NAME = "level_a.png"
LEVEL_COLOURS = {
    "P": 0xFF00FF,  # player spawn
    "i": 0xFFFF00,  # imp spawn
    "b": 0x00C6FF,  # blob spawn
    "B": 0xFF7F00,  # boss spawn
    ".": 0xFF0000,  # floor (the "blocked" colour, which is walked on)
    "+": 0x00FF00,  # soft wall
    "#": 0xFFFFFF,  # hard wall
}
SPAWNS = "PibB"
WALLS = "+#"
# The brown background under the map covers -1000..1000 map pixels.
MAX_LEVEL_SIDE = 62
MIN_BORDER = 2
# Enemies act within this many pixels of the player.
ACTIVITY_RADIUS = 500


def read_level(path=LEVEL_SOURCE):
    with open(path, encoding="ascii") as source:
        rows = [line.rstrip("\n") for line in source if line.strip() and not line.startswith(";")]
    return rows


def find(rows, char):
    return [(c, r) for r, line in enumerate(rows) for c, ch in enumerate(line) if ch == char]


def check_level(rows):
    """The rules a playable level keeps; a list of what breaks them (empty when none)."""
    faults = []
    if not rows:
        return ["the level is empty"]
    width, height = len(rows[0]), len(rows)
    if any(len(line) != width for line in rows):
        return ["the rows differ in length"]
    unknown = sorted({ch for line in rows for ch in line} - set(LEVEL_COLOURS))
    if unknown:
        faults.append("unknown cells %r" % unknown)
    if width > MAX_LEVEL_SIDE or height > MAX_LEVEL_SIDE:
        faults.append("%dx%d is above %d cells on a side" % (width, height, MAX_LEVEL_SIDE))
    players, bosses = find(rows, "P"), find(rows, "B")
    if len(players) != 1:
        faults.append("%d player spawns, not 1" % len(players))
    if len(bosses) != 1:
        faults.append("%d boss spawns, not 1" % len(bosses))
    for r in range(height):
        for c in range(width):
            if min(c, r, width - 1 - c, height - 1 - r) < MIN_BORDER and rows[r][c] != "#":
                faults.append("the border is not %d hard walls thick at %d,%d" % (MIN_BORDER, c, r))
    # An entity on its spawn cell overlaps the cells right, below and below-right of it, and its
    # sideways moves test the row above.
    for ch in SPAWNS:
        for c, r in find(rows, ch):
            for dc, dr in ((1, 0), (0, 1), (1, 1), (0, -1)):
                if rows[r + dr][c + dc] in WALLS:
                    faults.append("the spawn %s at %d,%d touches a wall at %d,%d" % (ch, c, r, c + dc, r + dr))
    if len(players) == 1 and len(bosses) == 1:
        (pc, pr), (bc, br) = players[0], bosses[0]
        if math.hypot((bc - pc) * CELL, (br - pr) * CELL) <= ACTIVITY_RADIUS:
            faults.append("the boss is within %d px of the player spawn" % ACTIVITY_RADIUS)
        # Soft walls break, so the boss need only be reachable through floor and soft walls.
        seen, todo = {(pc, pr)}, [(pc, pr)]
        while todo:
            c, r = todo.pop()
            for nc, nr in ((c + 1, r), (c - 1, r), (c, r + 1), (c, r - 1)):
                if 0 <= nc < width and 0 <= nr < height and (nc, nr) not in seen and rows[nr][nc] != "#":
                    seen.add((nc, nr))
                    todo.append((nc, nr))
        if (bc, br) not in seen:
            faults.append("the boss cannot be reached from the player spawn")
    return faults


def make_level(rows):
    image = Image.new("RGBA", (len(rows[0]), len(rows)))
    for r, line in enumerate(rows):
        for c, ch in enumerate(line):
            rgb = LEVEL_COLOURS[ch]
            image.putpixel((c, r), (rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF, 255))
    return image


# ---- Drawing helpers --------------------------------------------------------------------------

TRANSPARENT = (0, 0, 0, 0)
# Floors and walls stay below this luminance, so bloom leaves them alone.
MAX_TILE_LUMINANCE = 0.4


class Lcg:
    """Numerical Recipes LCG: the same speckle on every Python."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state >> 16


def clamp(v):
    return max(0, min(255, v))


def shade(rgb, delta):
    return tuple(clamp(v + delta) for v in rgb[:3]) + (255,)


def luminance(pixel):
    r, g, b = pixel[:3]
    return (2126 * r + 7152 * g + 722 * b) / (10000 * 255)


def new_sprite(w, h):
    return Image.new("RGBA", (w, h), TRANSPARENT)


def disc(size, rings):
    """A disc of size x size pixels: rings are (radius in pixels, colour), outermost first;
    each pixel takes the colour of the smallest ring its centre lies in."""
    image = new_sprite(size, size)
    for y in range(size):
        for x in range(size):
            # Twice the distance from the centre, squared, in integers.
            d2 = (2 * x + 1 - size) ** 2 + (2 * y + 1 - size) ** 2
            for radius, colour in rings:
                if d2 <= 4 * radius * radius:
                    image.putpixel((x, y), colour)
    return image


# ---- Tiles ------------------------------------------------------------------------------------


def ground_tile():
    base = (80, 60, 42)
    lcg = Lcg(0x6D0F)
    image = new_sprite(CELL, CELL)
    for y in range(CELL):
        for x in range(CELL):
            v = lcg.next()
            delta = 8 if v % 11 == 0 else -8 if v % 13 == 0 else 0
            if x == CELL - 1 or y == CELL - 1:
                delta -= 14  # the joint between flagstones
            image.putpixel((x, y), shade(base, delta))
    return image


# Seven tints of the breakable crates.
SOFT_WALL_TINTS = [
    (82, 60, 34),
    (74, 66, 32),
    (86, 54, 38),
    (62, 68, 36),
    (78, 64, 44),
    (70, 56, 30),
    (90, 62, 30),
]


def soft_wall_tile(variant):
    """A wooden crate: dark rim, three planks, and a brace on the odd variants."""
    base = SOFT_WALL_TINTS[variant - 1]
    lcg = Lcg(0x5A17 + variant)
    image = new_sprite(CELL, CELL)
    for y in range(CELL):
        for x in range(CELL):
            v = lcg.next()
            delta = 6 if v % 7 == 0 else -6 if v % 9 == 0 else 0
            if x in (0, CELL - 1) or y in (0, CELL - 1):
                delta = -40
            elif y in (5, 10):
                delta = -24
            elif variant % 2 == 1 and abs(x - y) <= 0 and 1 < x < CELL - 2:
                delta = -18
            elif variant % 2 == 0 and abs(x - (CELL - 1 - y)) <= 0 and 1 < x < CELL - 2:
                delta = -18
            image.putpixel((x, y), shade(base, delta))
    # A nail head per plank end, placed by the variant.
    for row in (2, 7, 12):
        image.putpixel((2 + variant % 3, row), shade(base, 14))
        image.putpixel((CELL - 3 - variant % 2, row), shade(base, 14))
    return image


def hard_wall_tile():
    """A bevelled stone block: lit from the top left."""
    base = (70, 60, 52)
    lcg = Lcg(0x4A2D)
    image = new_sprite(CELL, CELL)
    for y in range(CELL):
        for x in range(CELL):
            v = lcg.next()
            delta = 5 if v % 5 == 0 else -5 if v % 6 == 0 else 0
            if x == 0 or y == 0:
                delta = 16
            elif x == CELL - 1 or y == CELL - 1:
                delta = -30
            elif y == 8 and 2 <= x <= 12:
                delta = -12  # a crack
            image.putpixel((x, y), shade(base, delta))
    return image


# ---- Bullets ----------------------------------------------------------------------------------


def arrow(w, h, colour, tip):
    """Points along +x: a body of colour with a bright tip."""
    image = new_sprite(w, h)
    for y in range(h):
        for x in range(w):
            # Narrower toward the tip.
            half = h * (w - x) / (2 * w) + 0.5
            if abs(2 * y + 1 - h) <= 2 * half:
                image.putpixel((x, y), tip if x >= w - 3 else colour)
    return image


def bullet_sprites():
    white = (255, 255, 255, 255)
    return {
        "bullet": disc(4, [(2, (255, 220, 90, 255)), (1, white)]),
        "blob_bullet": arrow(8, 4, (90, 255, 110, 255), (220, 255, 220, 255)),
        "boss_bullet": disc(8, [(4, (255, 70, 200, 255)), (2, (255, 200, 240, 255))]),
        "bullet_shotgun": disc(3, [(2, (255, 190, 80, 255)), (1, white)]),
        "bullet_plasma0": disc(6, [(3, (90, 160, 255, 255)), (2, (200, 230, 255, 255))]),
        "bullet_plasma1": disc(6, [(3, (60, 120, 255, 255)), (1, white)]),
        # Never rotated: round, so it looks the same whatever its flight.
        "bullet_rocket": disc(7, [(4, (255, 90, 40, 255)), (2, (255, 230, 120, 255))]),
        "boss shoot": disc(8, [(4, (255, 120, 40, 255)), (2, (255, 240, 200, 255))]),
    }


# ---- Actors from ASCII ------------------------------------------------------------------------

SPRITES_DIR = os.path.join(HERE, "sprites")


def read_ascii_sprite(path):
    """name, frames offsets and the grid's image, from one sprites/*.txt file."""
    name, bob, palette, grid = None, [0], {}, None
    with open(path, encoding="ascii") as source:
        for line in source:
            line = line.rstrip("\n")
            if grid is not None:
                if line:
                    grid.append(line)
                continue
            if not line or line.startswith("#"):
                continue
            words = line.split()
            if words[0] == "name":
                name = words[1]
            elif words[0] == "bob":
                bob = [int(w) for w in words[1:]]
            elif words[0] == "colour":
                value = int(words[2], 16)
                palette[words[1]] = (value >> 24 & 0xFF, value >> 16 & 0xFF, value >> 8 & 0xFF, value & 0xFF)
            elif words[0] == "grid":
                grid = []
            else:
                raise ValueError("%s: unknown line %r" % (path, line))
    assert name and grid, path
    width = len(grid[0])
    assert all(len(row) == width for row in grid), "%s: rows differ in length" % path
    image = new_sprite(width, len(grid))
    for y, row in enumerate(grid):
        for x, key in enumerate(row):
            assert key in palette, "%s: %r has no colour" % (path, key)
            colour = palette[key]
            image.putpixel((x, y), colour if colour[3] else TRANSPARENT)
    return name, bob, image


def bobbed(image, offset):
    """The figure moved by offset rows; nothing opaque may leave the frame."""
    w, h = image.size
    out = new_sprite(w, h)
    for y in range(h):
        for x in range(w):
            pixel = image.getpixel((x, y))
            if pixel[3] == 0:
                continue
            assert 0 <= y + offset < h, "a bob of %d cuts the figure" % offset
            out.putpixel((x, y + offset), pixel)
    return out


def actor_sprites():
    sprites = {}
    for file_name in sorted(os.listdir(SPRITES_DIR)):
        if not file_name.endswith(".txt"):
            continue
        name, bob, image = read_ascii_sprite(os.path.join(SPRITES_DIR, file_name))
        for frame, offset in enumerate(bob):
            sprites["%s%d" % (name, frame)] = bobbed(image, offset)
    return sprites


# ---- The atlas --------------------------------------------------------------------------------

ATLAS_NAME = "assets"
ATLAS_WIDTH = 256
PAGE_HEIGHTS = (64, 128, 256, 512)
GAP = 1
NAME_PATTERN = re.compile(r"^[A-Za-z0-9_ ]+$")

# Every name the game looks up, with the number of frames its animation has (the digits ending a
# sprite's name number its frame within the group the rest of the name gives).
REQUIRED = {
    "ground1": 1,
    "hardWall1": 1,
    "hero": 4,
    "imp": 4,
    "blob": 4,
    "boss": 4,
    "dummy": 1,
    "kiwi": 1,
    "bullet": 1,
    "blob_bullet": 1,
    "boss_bullet": 1,
    "bullet_shotgun": 1,
    "bullet_plasma": 2,
    "bullet_rocket": 1,
    "boss shoot": 1,
}
REQUIRED.update({"wall%d" % v: 1 for v in range(1, 8)})
# Sprites the map draws as tiles: exactly one cell.
TILES = ["ground1", "hardWall1"] + ["wall%d" % v for v in range(1, 8)]


def all_sprites():
    sprites = {"ground1": ground_tile(), "hardWall1": hard_wall_tile()}
    for variant in range(1, 8):
        sprites["wall%d" % variant] = soft_wall_tile(variant)
    sprites.update(bullet_sprites())
    sprites.update(actor_sprites())
    return sprites


def groups_of(names):
    """Group name -> frame numbers, as the atlas loader derives them."""
    groups = {}
    for name in names:
        base = name.rstrip("0123456789")
        digits = name[len(base):]
        groups.setdefault(name, set()).add(0)
        groups.setdefault(base, set()).add(int(digits) if digits else 0)
    return groups


def check_sprites(sprites):
    faults = []
    groups = groups_of(sprites)
    for name, frames in REQUIRED.items():
        if name not in groups:
            faults.append("no sprite for %r" % name)
        elif name.rstrip("0123456789") == name and sorted(groups[name]) != list(range(frames)):
            faults.append("%r has frames %s, not 0..%d" % (name, sorted(groups[name]), frames - 1))
    for name in sprites:
        if not NAME_PATTERN.match(name):
            faults.append("%r is no plain name" % name)
    for name in TILES:
        image = sprites[name]
        if image.size != (CELL, CELL):
            faults.append("the tile %s is %dx%d" % (name, image.size[0], image.size[1]))
        brightest = max(luminance(image.getpixel((x, y))) for x in range(CELL) for y in range(CELL))
        if brightest > MAX_TILE_LUMINANCE:
            faults.append("the tile %s reaches luminance %.2f" % (name, brightest))
    return faults


def pack(sprites):
    """Shelf packing, tallest first and then by name: name -> (x, y); and the page height."""
    order = sorted(sprites, key=lambda n: (-sprites[n].size[1], n))
    places, x, y, shelf = {}, 0, 0, 0
    for name in order:
        w, h = sprites[name].size
        if x + w > ATLAS_WIDTH:
            x, y, shelf = 0, y + shelf + GAP, 0
        places[name] = (x, y)
        x += w + GAP
        shelf = max(shelf, h)
    used = y + shelf
    for height in PAGE_HEIGHTS:
        if used <= height:
            return places, height
    raise AssertionError("the atlas needs %d rows, more than one page" % used)


def make_atlas(sprites):
    places, height = pack(sprites)
    page = Image.new("RGBA", (ATLAS_WIDTH, height), TRANSPARENT)
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<TextureAtlas imagePath="%s.png" width="%d" height="%d">' % (ATLAS_NAME, ATLAS_WIDTH, height),
    ]
    for name in sorted(sprites):
        image = sprites[name]
        x, y = places[name]
        page.paste(image, (x, y))
        lines.append(
            '    <SubTexture name="%s" x="%d" y="%d" width="%d" height="%d"/>' % (name, x, y, image.size[0], image.size[1])
        )
    lines.append("</TextureAtlas>")
    return page, "\n".join(lines) + "\n"


# ---- Output -----------------------------------------------------------------------------------


def save_png(image, path):
    image.save(path, "PNG", optimize=False, compress_level=9)


def make(out_dir):
    rows = read_level()
    faults = check_level(rows)
    sprites = all_sprites()
    faults += check_sprites(sprites)
    if faults:
        raise SystemExit("gen_assets: " + "\n  ".join(faults))
    os.makedirs(out_dir, exist_ok=True)
    save_png(make_level(rows), os.path.join(out_dir, LEVEL_NAME))
    page, xml = make_atlas(sprites)
    save_png(page, os.path.join(out_dir, ATLAS_NAME + ".png"))
    with open(os.path.join(out_dir, ATLAS_NAME + ".xml"), "w", encoding="ascii", newline="\n") as out:
        out.write(xml)


def main(argv):
    if len(argv) > 2:
        sys.stderr.write(__doc__)
        return 2
    root = os.path.dirname(os.path.dirname(HERE))
    make(argv[1] if len(argv) == 2 else os.path.join(root, "res"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
