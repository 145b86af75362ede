#!/usr/bin/python3
"""Makes the default bitmap font, res/fonts/nokia8.fnt and its page res/fonts/nokia8_0.png.

Usage: /usr/bin/python3 tools/assets/make_font.py [OUT_DIR]   (OUT_DIR defaults to res/)

The glyphs are the X.org misc-fixed 6x10 font (Debian's xfonts-base, "Public domain font. Share
and enjoy."): printable ASCII plus a box for the fallback glyph (id -1), each pasted white with
alpha = coverage into a cell of 7 x 11 pixels (one pixel of gap) on one 128 x 128 RGBA page.
The font file is the BMFont text form the engine reads, with LF line ends.
"""

import gzip
import os
import sys

from PIL import Image, PcfFontFile

SOURCE = "/usr/share/fonts/X11/misc/6x10.pcf.gz"
NAME = "nokia8"
PAGE = NAME + "_0.png"
PAGE_SIZE = 128
CELL_W = 7
CELL_H = 11
FIRST = 32
LAST = 126
FALLBACK_ID = -1
GLYPH_W = 6
GLYPH_H = 10
LINE_HEIGHT = 10
BASE = 8
NOTICE = (
    "nokia8.fnt and nokia8_0.png are made by tools/assets/make_font.py from the X.org misc-fixed\n"
    "6x10 font of Debian's xfonts-base (/usr/share/fonts/X11/misc/6x10.pcf.gz), which its\n"
    'copyright file marks "Public domain font. Share and enjoy."\n'
)


def box_glyph():
    """A hollow box inside the glyph cell, for characters the font lacks."""
    image = Image.new("1", (GLYPH_W, GLYPH_H), 0)
    for y in range(1, BASE):
        for x in range(0, GLYPH_W - 1):
            if y in (1, BASE - 1) or x in (0, GLYPH_W - 2):
                image.putpixel((x, y), 1)
    return image


def load_glyphs():
    with gzip.open(SOURCE) as source:
        font = PcfFontFile.PcfFontFile(source)
    glyphs = []
    for code in range(FIRST, LAST + 1):
        advance, box, _, image = font.glyph[code]
        # Every glyph of this font fills its 6 x 10 cell, the baseline 8 pixels down.
        assert image is not None and image.size == (GLYPH_W, GLYPH_H), code
        assert box == (0, -BASE, GLYPH_W, GLYPH_H - BASE), (code, box)
        glyphs.append((code, advance[0], image))
    glyphs.append((FALLBACK_ID, GLYPH_W, box_glyph()))
    return glyphs


def make(out_dir):
    glyphs = load_glyphs()
    page = Image.new("RGBA", (PAGE_SIZE, PAGE_SIZE), (255, 255, 255, 0))
    columns = PAGE_SIZE // CELL_W
    lines = [
        'info face="Misc Fixed 6x10" size=%d bold=0 italic=0 charset="" unicode=1 stretchH=100 smooth=0 aa=1 '
        "padding=0,0,0,0 spacing=1,1 outline=0" % LINE_HEIGHT,
        "common lineHeight=%d base=%d scaleW=%d scaleH=%d pages=1 packed=0" % (LINE_HEIGHT, BASE, PAGE_SIZE, PAGE_SIZE),
        'page id=0 file="%s"' % PAGE,
        "chars count=%d" % len(glyphs),
    ]
    for index, (code, advance, image) in enumerate(glyphs):
        x = (index % columns) * CELL_W
        y = (index // columns) * CELL_H
        w, h = image.size
        # Every rectangle must lie inside the page.
        assert x + w <= PAGE_SIZE and y + h <= PAGE_SIZE, (code, x, y)
        for py in range(h):
            for px in range(w):
                if image.getpixel((px, py)):
                    page.putpixel((x + px, y + py), (255, 255, 255, 255))
        lines.append(
            "char id=%d x=%d y=%d width=%d height=%d xoffset=0 yoffset=0 xadvance=%d page=0 chnl=15"
            % (code, x, y, w, h, advance)
        )
    folder = os.path.join(out_dir, "fonts")
    os.makedirs(folder, exist_ok=True)
    page.save(os.path.join(folder, PAGE), "PNG", optimize=False, compress_level=9)
    with open(os.path.join(folder, NAME + ".fnt"), "w", encoding="ascii", newline="\n") as out:
        out.write("\n".join(lines) + "\n")
    with open(os.path.join(folder, "NOTICE"), "w", encoding="ascii", newline="\n") as out:
        out.write(NOTICE)


def main(argv):
    if len(argv) > 2:
        sys.stderr.write(__doc__)
        return 2
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    make(argv[1] if len(argv) == 2 else os.path.join(root, "res"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
