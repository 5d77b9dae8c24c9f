#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Draw banner.txt, the character picture shown on Tessaline's About screen.

The picture is a 64 x 31 grey-scale image rendered with ten characters.  It
shows the clock's two seven-segment digits (reading "12"), slightly slanted,
with the unlit segments faintly visible, inside a dim display window and a
vignette that darkens towards the edges.  Eight lines carry a short caption
to the right of the picture.

Usage:  /usr/bin/python3 draw_banner.py [output-path]
The default output is banner.txt next to this script.  The result is checked
against the layout rules below; any violation aborts with an error and no
file is written.

Only the Python standard library is needed.
"""

import math
import os
import sys

COLS = 64
ROWS = 31

# Brightness ramp, light to dark.
RAMP = " .,*/(#%&@"
ALLOWED = set(RAMP)

# Captions: line number (1-based) -> text.  Lines 1-2 name the maker,
# lines 4-6 and 9-11 are two short messages.
CAPTIONS = {
    1: "quorvantine",
    2: "software",
    4: "Every second",
    5: "counts, so",
    6: "count them.",
    9: "Made for the",
    10: "old parallel",
    11: "port clock.",
}
CAPTION_LINES = (1, 2, 4, 5, 6, 9, 10, 11)
CAPTION_MIN = 8
CAPTION_MAX = 14

# ---------------------------------------------------------------------------
# Geometry.  We work in "square" units: one unit is a character's width, and
# a character is about two units tall, so the picture is 64 x 62 units.
# ---------------------------------------------------------------------------
CELL_RATIO = 2.0
W = COLS
H = ROWS * CELL_RATIO
CY = H / 2.0
SLANT = 0.13          # horizontal shift per unit of height (italic lean)

DIGIT_W = 17.0        # outer width of one digit
DIGIT_H = 40.0        # outer height of one digit
SEG_T = 2.3           # half-thickness of a segment
DIGIT_GAP = 9.0
DIGIT_TOP = CY - DIGIT_H / 2.0
SHOWN = "12"

#   --a--
#  f     b
#   --g--
#  e     c
#   --d--
SEGMENTS_OF = {
    "0": "abcdef", "1": "bc", "2": "abged", "3": "abgcd", "4": "fgbc",
    "5": "afgcd", "6": "afgedc", "7": "abc", "8": "abcdefg", "9": "abcdfg",
}


def segment_lines(x0, y0):
    """Centre lines of the seven segments of a digit whose box starts at x0,y0."""
    t = SEG_T
    l, r = x0 + t, x0 + DIGIT_W - t
    top, mid, bot = y0 + t, y0 + DIGIT_H / 2.0, y0 + DIGIT_H - t
    gap = 1.0                        # keep segments apart at the corners
    return {
        "a": ((l + t + gap, top), (r - t - gap, top)),
        "g": ((l + t + gap, mid), (r - t - gap, mid)),
        "d": ((l + t + gap, bot), (r - t - gap, bot)),
        "f": ((l, top + t + gap), (l, mid - t - gap)),
        "b": ((r, top + t + gap), (r, mid - t - gap)),
        "e": ((l, mid + t + gap), (l, bot - t - gap)),
        "c": ((r, mid + t + gap), (r, bot - t - gap)),
    }


def seg_distance(px, py, seg):
    """Distance from a point to a segment's body.

    The body is a bar with pointed (hexagonal) ends: the distance across the
    bar is the perpendicular distance, and past the ends the distance grows
    along both axes, which gives the familiar tapered seven-segment look.
    """
    (ax, ay), (bx, by) = seg
    dx, dy = bx - ax, by - ay
    length = math.hypot(dx, dy)
    ux, uy = dx / length, dy / length
    rx, ry = px - ax, py - ay
    along = rx * ux + ry * uy
    across = abs(-rx * uy + ry * ux)
    beyond = max(-along, along - length, 0.0)
    # Past the ends the bar narrows at 45 degrees into a point.
    return across + beyond


def build_segments():
    lit, dark = [], []
    total = len(SHOWN) * DIGIT_W + (len(SHOWN) - 1) * DIGIT_GAP
    x = (W - total) / 2.0
    for ch in SHOWN:
        on = SEGMENTS_OF[ch]
        for name, line in segment_lines(x, DIGIT_TOP).items():
            (lit if name in on else dark).append(line)
        x += DIGIT_W + DIGIT_GAP
    return lit, dark


LIT, UNLIT = build_segments()

# Display window around the digits (a rounded rectangle, in unslanted space).
WIN_X0, WIN_X1 = 7.0, W - 7.0
WIN_Y0, WIN_Y1 = DIGIT_TOP - 6.0, DIGIT_TOP + DIGIT_H + 6.0
WIN_R = 5.0


def rounded_rect_sd(px, py):
    """Signed distance to the display window outline (negative inside)."""
    cx, cy = (WIN_X0 + WIN_X1) / 2.0, (WIN_Y0 + WIN_Y1) / 2.0
    hx, hy = (WIN_X1 - WIN_X0) / 2.0 - WIN_R, (WIN_Y1 - WIN_Y0) / 2.0 - WIN_R
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - WIN_R


def darkness(px, py):
    """Darkness (0 = paper, 1 = ink) at a point of the picture."""
    # Vignette: light in the middle, darker towards the edges.
    ex = (px - W / 2.0) / (W / 2.0)
    ey = (py - CY) / (H / 2.0)
    r2 = ex * ex + ey * ey
    bg = 0.13 + 0.15 * r2 + 0.04 * r2 * r2

    # Display window: a faint rim, and the glass slightly darker than paper.
    sd = rounded_rect_sd(px, py)
    rim = 0.26 * math.exp(-(sd / 0.8) ** 2)
    glass = 0.03 if sd < 0 else 0.0

    # Undo the italic lean to find the point in upright digit space.
    ux = px + (py - CY) * SLANT
    seg = 0.0
    for line in LIT:
        d = seg_distance(ux, py, line)
        if d <= SEG_T:
            v = 1.0 - 0.28 * (d / SEG_T) ** 2      # darkest along the spine
        else:
            v = 0.34 * math.exp(-(d - SEG_T) / 1.2)  # soft glow
        seg = max(seg, v)
    for line in UNLIT:
        d = seg_distance(ux, py, line)
        if d <= SEG_T:
            seg = max(seg, 0.30)

    v = 1.0 - (1.0 - bg) * (1.0 - rim) * (1.0 - glass) * (1.0 - seg)
    return min(max(v, 0.0), 1.0)


# Thresholds between consecutive ramp characters.
THRESHOLDS = [0.10, 0.20, 0.31, 0.43, 0.52, 0.62, 0.72, 0.82, 0.91]

# Ordered dither, tiny, so that flat areas get a bit of texture.
BAYER = [[0, 2], [3, 1]]


def to_char(v, col, row):
    v += (BAYER[row % 2][col % 2] - 1.5) * 0.02
    for i, t in enumerate(THRESHOLDS):
        if v < t:
            return RAMP[i]
    return RAMP[-1]


def render():
    sub = 4
    rows = []
    for row in range(ROWS):
        line = []
        for col in range(COLS):
            acc = 0.0
            for sy in range(sub):
                for sx in range(sub):
                    px = col + (sx + 0.5) / sub
                    py = (row + (sy + 0.5) / sub) * CELL_RATIO
                    acc += darkness(px, py)
            line.append(to_char(acc / (sub * sub), col, row))
        rows.append("".join(line))
    rows[0] = "*" * COLS
    return rows


def compose(rows):
    lines = []
    for i, row in enumerate(rows, start=1):
        lines.append(row + CAPTIONS.get(i, ""))
    return "".join(line + "\r\n" for line in lines)


def fail(msg):
    sys.stderr.write("draw_banner.py: check failed: %s\n" % msg)
    sys.exit(1)


def verify(data):
    """Check the finished bytes against the layout rules; exit on error."""
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError:
        fail("output is not plain ASCII")
    if not text.endswith("\r\n"):
        fail("last line does not end with CR LF")
    body = text[:-2]
    lines = body.split("\r\n")
    if len(lines) != ROWS:
        fail("expected %d lines, got %d" % (ROWS, len(lines)))
    for n, line in enumerate(lines, start=1):
        if "\r" in line or "\n" in line:
            fail("line %d has a stray CR or LF (all endings must be CR LF)" % n)
        if len(line) < COLS:
            fail("line %d is shorter than %d characters" % (n, COLS))
        pic, cap = line[:COLS], line[COLS:]
        bad = set(pic) - ALLOWED
        if bad:
            fail("line %d picture uses %r" % (n, "".join(sorted(bad))))
        if n == 1 and pic != "*" * COLS:
            fail("first picture row is not all asterisks")
        if n in CAPTION_LINES:
            if not CAPTION_MIN <= len(cap) <= CAPTION_MAX:
                fail("line %d caption %r has %d characters, need %d-%d"
                     % (n, cap, len(cap), CAPTION_MIN, CAPTION_MAX))
            if any(not (32 <= ord(c) <= 126) for c in cap):
                fail("line %d caption has non-printable characters" % n)
            if cap[0] == " " or cap[-1] == " ":
                fail("line %d caption starts or ends with a blank" % n)
        elif cap:
            fail("line %d must end after the picture, found %r" % (n, cap))
    # Looser checks of the picture's look, so a redraw keeps its character.
    pics = [line[:COLS] for line in lines]
    border = pics[0] + pics[-1] + "".join(p[0] + p[-1] for p in pics[1:-1])
    edge_share = sum(c in "*/" for c in border) / len(border)
    if edge_share < 0.6:
        fail("edges are only %.0f%% '*' and '/'" % (edge_share * 100))
    centre = "".join(p[16:48] for p in pics[8:23])
    if sum(c in ".," for c in centre) < sum(c in " " for c in centre):
        fail("middle of the picture is not mostly ',' and '.'")
    dark = sum(c in "#%&@" for p in pics for c in p)
    if dark < 40:
        fail("too few dark characters (%d) for the digits to show" % dark)
    return lines


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "banner.txt")
    data = compose(render()).encode("ascii")
    verify(data)
    with open(out, "wb") as f:
        f.write(data)
    print("wrote %s (%d bytes)" % (out, len(data)))


if __name__ == "__main__":
    main()
