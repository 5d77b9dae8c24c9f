#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Draw tessaline.ico, the program icon.

The icon shows two red seven-segment digits reading "12" on a black display
face inside a dark grey bezel; the unlit segments glow faintly, as they do on
a real LED display.  Three images are stored: 48x48 and 32x32 (drawn smooth
at 8x size and scaled down, with a slight italic lean) and 16x16 (drawn
pixel by pixel, upright, so it stays crisp).

Each image is stored as a 32-bit BMP entry (BGRA plus a 1-bit AND mask),
which every Windows version and windres accept.

Usage:  /usr/bin/python3 draw_icon.py [output.ico] [--png-dir DIR]
Needs Pillow (Debian package python3-pil).  --png-dir also writes each size
as a PNG, handy for looking at the result.
"""

import os
import struct
import sys

from PIL import Image, ImageDraw, ImageFilter

SHOWN = "12"
SEGMENTS_OF = {
    "0": "abcdef", "1": "bc", "2": "abged", "3": "abgcd", "4": "fgbc",
    "5": "afgcd", "6": "afgedc", "7": "abc", "8": "abcdefg", "9": "abcdfg",
}

BEZEL = (46, 46, 50, 255)
BEZEL_HI = (84, 84, 90, 255)
FACE = (6, 4, 4, 255)
LIT = (255, 38, 22, 255)
LIT_CORE = (255, 150, 120, 255)
UNLIT = (52, 10, 8, 255)

SUPER = 8


# ---------------------------------------------------------------------------
# Smooth drawing for 32x32 and 48x48
# ---------------------------------------------------------------------------

def segment_polygon(seg, x0, y0, w, h, t, gap, slant, body_t=None):
    """Hexagonal outline of one segment of a digit box (x0, y0, w, h).

    t is the segment thickness, gap the space left between neighbours, and
    slant the horizontal shift per unit of height measured from the box
    centre (positive leans the digit to the right).  body_t, if given, is
    the thickness used to place the centre lines, so a thinner bar can be
    drawn along the spine of a normal one.
    """
    ht = t / 2.0
    hb = (body_t if body_t is not None else t) / 2.0
    l, r = x0 + hb, x0 + w - hb
    top, mid, bot = y0 + hb, y0 + h / 2.0, y0 + h - hb
    if seg in "agd":
        y = {"a": top, "g": mid, "d": bot}[seg]
        xa, xb = l + gap, r - gap
        pts = [(xa, y), (xa + ht, y - ht), (xb - ht, y - ht), (xb, y),
               (xb - ht, y + ht), (xa + ht, y + ht)]
    else:
        x = l if seg in "fe" else r
        ya, yb = (top, mid) if seg in "fb" else (mid, bot)
        ya, yb = ya + gap, yb - gap
        pts = [(x, ya), (x + ht, ya + ht), (x + ht, yb - ht), (x, yb),
               (x - ht, yb - ht), (x - ht, ya + ht)]
    cy = y0 + h / 2.0
    return [(px - (py - cy) * slant, py) for px, py in pts]


def draw_smooth(size):
    s = size * SUPER
    u = s / 48.0                      # design unit: 1/48 of the icon

    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    # Bezel with a lighter upper edge, then the black face.
    d.rounded_rectangle([0, 0, s - 1, s - 1], radius=7 * u, fill=BEZEL_HI)
    d.rounded_rectangle([0, 1.2 * u, s - 1, s - 1], radius=7 * u, fill=BEZEL)
    d.rounded_rectangle([3 * u, 3 * u, s - 1 - 3 * u, s - 1 - 3 * u],
                        radius=4.5 * u, fill=FACE)

    dw, dh = 14.5 * u, 30.0 * u
    t = 4.4 * u if size >= 48 else 4.7 * u
    gap = 0.55 * u
    slant = 0.10
    x_step = dw + 3.5 * u
    x_first = (s - dw - x_step) / 2.0
    y0 = (s - dh) / 2.0

    # Unlit segments first, then a soft glow, then the lit segments.
    glow = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    gd = ImageDraw.Draw(glow)
    for i, ch in enumerate(SHOWN):
        x0 = x_first + i * x_step
        for seg in "abcdefg":
            poly = segment_polygon(seg, x0, y0, dw, dh, t, gap, slant)
            if seg in SEGMENTS_OF[ch]:
                gd.polygon(poly, fill=(255, 30, 10, 110))
            else:
                d.polygon(poly, fill=UNLIT)
    glow = glow.filter(ImageFilter.GaussianBlur(2.2 * u))
    face_mask = Image.new("L", (s, s), 0)
    ImageDraw.Draw(face_mask).rounded_rectangle(
        [3 * u, 3 * u, s - 1 - 3 * u, s - 1 - 3 * u], radius=4.5 * u, fill=255)
    img.paste(Image.alpha_composite(img, glow), (0, 0), face_mask)

    d = ImageDraw.Draw(img)
    for i, ch in enumerate(SHOWN):
        x0 = x_first + i * x_step
        for seg in SEGMENTS_OF[ch]:
            d.polygon(segment_polygon(seg, x0, y0, dw, dh, t, gap, slant),
                      fill=LIT)
            # A thin hot core along the segment's spine.
            d.polygon(segment_polygon(seg, x0, y0, dw, dh, t * 0.3,
                                      gap + t * 0.35, slant, body_t=t),
                      fill=LIT_CORE)

    return img.resize((size, size), Image.LANCZOS if size >= 48 else Image.BOX)


# ---------------------------------------------------------------------------
# Pixel drawing for 16x16
# ---------------------------------------------------------------------------

# One digit in a 5 x 12 pixel box; each segment is a list of (x, y) pixels.
# The upper half is one pixel shorter than the lower, as on many displays.
SMALL_SEGMENTS = {
    "a": [(x, 0) for x in range(1, 4)],
    "g": [(x, 5) for x in range(1, 4)],
    "d": [(x, 11) for x in range(1, 4)],
    "f": [(0, y) for y in range(1, 5)],
    "b": [(4, y) for y in range(1, 5)],
    "e": [(0, y) for y in range(6, 11)],
    "c": [(4, y) for y in range(6, 11)],
}


def draw_pixels():
    img = Image.new("RGBA", (16, 16), BEZEL)
    px = img.load()
    # Clear the four corner pixels for a rounded look; lighter top edge.
    for x in range(1, 15):
        px[x, 0] = BEZEL_HI
    for x, y in ((0, 0), (15, 0), (0, 15), (15, 15)):
        px[x, y] = (0, 0, 0, 0)
    for y in range(1, 15):
        for x in range(1, 15):
            px[x, y] = FACE
    dim_glow = (90, 14, 8, 255)
    for i, ch in enumerate(SHOWN):
        ox, oy = 2 + i * 7, 2
        lit = set()
        for seg, pixels in SMALL_SEGMENTS.items():
            on = seg in SEGMENTS_OF[ch]
            for x, y in pixels:
                px[ox + x, oy + y] = LIT if on else UNLIT
                if on:
                    lit.add((ox + x, oy + y))
        # Corner pixels between two lit segments, so strokes join up.
        for x, y in ((0, 0), (4, 0), (0, 5), (4, 5), (0, 11), (4, 11)):
            q = (ox + x, oy + y)
            nb = sum((q[0] + dx, q[1] + dy) in lit
                     for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
            if nb >= 1 and px[q] == FACE:
                px[q] = dim_glow if nb == 1 else LIT
    return img


# ---------------------------------------------------------------------------
# ICO writing
# ---------------------------------------------------------------------------

def bmp_entry(img):
    """A 32-bit BMP icon image: BITMAPINFOHEADER, BGRA rows, AND mask."""
    w, h = img.size
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    px = img.load()
    xor = bytearray()
    for y in range(h - 1, -1, -1):               # bottom-up rows
        for x in range(w):
            r, g, b, a = px[x, y]
            xor += bytes((b, g, r, a))
    stride = ((w + 31) // 32) * 4
    mask = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(stride)
        for x in range(w):
            if px[x, y][3] == 0:                 # fully transparent
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + bytes(xor) + bytes(mask)


def write_ico(path, images):
    entries = [(img.size[0], bmp_entry(img)) for img in images]
    out = bytearray(struct.pack("<HHH", 0, 1, len(entries)))
    offset = 6 + 16 * len(entries)
    for size, data in entries:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32,
                           len(data), offset)
        offset += len(data)
    for _, data in entries:
        out += data
    with open(path, "wb") as f:
        f.write(out)
    return len(out)


def check_ico(path, sizes):
    """Read the file back and make sure the directory is sound."""
    with open(path, "rb") as f:
        data = f.read()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if (reserved, kind, count) != (0, 1, len(sizes)):
        raise SystemExit("draw_icon.py: bad icon header")
    for i in range(count):
        w, h, _, _, planes, bpp, length, offset = struct.unpack_from(
            "<BBBBHHII", data, 6 + 16 * i)
        if (w, h) != (sizes[i], sizes[i]) or bpp != 32 or \
                offset + length > len(data):
            raise SystemExit("draw_icon.py: bad icon entry %d" % i)


def main():
    args = sys.argv[1:]
    png_dir = None
    if "--png-dir" in args:
        k = args.index("--png-dir")
        png_dir = args[k + 1]
        del args[k:k + 2]
    here = os.path.dirname(os.path.abspath(__file__))
    out = args[0] if args else os.path.join(here, "tessaline.ico")

    images = [draw_pixels(), draw_smooth(32), draw_smooth(48)]
    n = write_ico(out, images)
    check_ico(out, [16, 32, 48])
    if png_dir:
        os.makedirs(png_dir, exist_ok=True)
        for img in images:
            img.save(os.path.join(png_dir, "tessaline-%d.png" % img.size[0]))
    print("wrote %s (%d bytes)" % (out, n))


if __name__ == "__main__":
    main()
