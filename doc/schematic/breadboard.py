# SPDX-License-Identifier: GPL-2.0-or-later
"""Draws the clock on one solderless breadboard, as doc/images/breadboard.svg and .png (through
draw.py, which writes every picture).

Where each part sits is written here by hand; which holes the wires join is worked out from the
connection list in connections.py: every net's strips are joined by wires, the supply nets through
the rails. The drawing then reads its own connections back (the board's strips, the parts' pins,
the wires) and checks that they are exactly the list's nets, no more and no fewer. The SVG names
each part's pins with their holes and each wire's two ends, so that a test can do the same.
"""

import os
import sys
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import connections  # noqa: E402

WIDTH_MM, HEIGHT_MM = 297, 210
WIDTH, HEIGHT = WIDTH_MM * 5, HEIGHT_MM * 5
FONT = "DejaVu Sans, Verdana, sans-serif"

COLUMNS = 63
PITCH = 21
X0 = 52  # column c's holes at X0 + PITCH * c
TOP_ROWS, BOTTOM_ROWS = "abcde", "fghij"
ROW_Y = {"T+": 190, "T-": 214, "a": 262, "b": 286, "c": 310, "d": 334, "e": 358,
         "f": 418, "g": 442, "h": 466, "i": 490, "j": 514, "B-": 562, "B+": 586}
RAILS = {"T+": "+5V", "T-": "GND", "B-": "GND", "B+": "+5V"}


def hole_xy(hole):
    row, column = split(hole)
    return X0 + PITCH * column, ROW_Y[row]


def split(hole):
    row = hole[:2] if hole[:2] in RAILS else hole[0]
    return row, int(hole[len(row):])


def strip(hole):
    """The strip a hole belongs to: five holes of a column on one side of the channel, or a rail."""
    row, column = split(hole)
    if row in RAILS:
        return row
    return f"{'top' if row in TOP_ROWS else 'bottom'}{column}"


# --- where the parts sit ----------------------------------------------------------------------------

def dip(first_column, pins):
    """A DIP chip across the channel, notch to the left: pin 1 at the lower left (row f), the pins
    counted anticlockwise seen from above, the upper row (e) back from right to left."""
    half = pins // 2
    holes = {}
    for k in range(1, half + 1):
        holes[str(k)] = f"f{first_column + k - 1}"
        holes[str(pins + 1 - k)] = f"e{first_column + k - 1}"
    return holes


def digit(first_column):
    """A 0.56-inch single digit across the channel, upright: pins 1 to 5 along its lower edge from
    the left (e, d, CA, c, dp), 6 to 10 along its upper edge from the right (b, a, CA, f, g)."""
    c = first_column
    return {"e": f"g{c}", "d": f"g{c + 1}", "CA": f"g{c + 2}", "c": f"g{c + 3}", "dp": f"g{c + 4}",
            "b": f"c{c + 4}", "a": f"c{c + 3}", "CA ": f"c{c + 2}", "f": f"c{c + 1}", "g": f"c{c}"}


IC3_AT, IC1_AT, BANK1_AT, DS1_AT, IC2_AT, BANK2_AT, DS2_AT = 10, 18, 27, 36, 42, 51, 59
# The resistors stand across the channel, one a column, in the order that keeps the decoders'
# wires to them nested: the output nearest the bank goes to the bank's first column.
BANK_ORDER = "edcbagf"


def placement():
    """Part -> {pin: hole}. Pins named as the connection list names them."""
    parts = {
        "IC3": dip(IC3_AT, 14), "IC1": dip(IC1_AT, 16), "IC2": dip(IC2_AT, 16),
        "DS1": digit(DS1_AT), "DS2": digit(DS2_AT),
        "D1": {"1": "b1", "2": "b5"},
        "U1": {"1": "e5", "2": "e6", "3": "e7"},
        "C4": {"1": "a5", "2": "T-5"},
        "C5": {"1": "a7", "2": "T-7"},
        "C6": {"1": "T+3", "2": "T-3"},
        "C3": {"1": f"b{IC3_AT}", "2": f"T-{IC3_AT - 1}"},
        "C1": {"1": f"b{IC1_AT}", "2": f"T-{IC1_AT - 1}"},
        "C2": {"1": f"b{IC2_AT}", "2": f"T-{IC2_AT - 1}"},
        "R1": {"1": f"g{BANK1_AT + 7}", "2": f"d{BANK1_AT + 7}"},
    }
    for rp, first in (("RP1", BANK1_AT), ("RP2", BANK2_AT)):
        for i, segment in enumerate(BANK_ORDER):
            parts[f"{rp}{segment}"] = {"1": f"d{first + i}", "2": f"g{first + i}"}
    return parts


# Holes that a part covers without a pin in them: a resistor's body over the channel, the digit.
def covered(parts):
    blocked = set()
    for name, pins in parts.items():
        if name.startswith(("RP", "R1")):
            column = split(pins["1"])[1]
            blocked.update(f"{row}{column}" for row in "ef")
        if name.startswith("DS"):
            first = split(pins["e"])[1]
            blocked.update(f"{row}{c}" for row in "def" for c in range(first, first + 5))
    return blocked


OFF_BOARD = {"CN1", "J1"}


# --- the wires, from the connection list ------------------------------------------------------------

class Board:
    def __init__(self):
        self.parts = placement()
        self.used = {}  # hole -> what is in it
        for name, pins in self.parts.items():
            for pin, hole in pins.items():
                assert hole not in self.used, f"{name}.{pin} and {self.used[hole]} in {hole}"
                self.used[hole] = f"{name}.{pin.strip()}"
        for hole in covered(self.parts):
            assert hole not in self.used, hole
            self.used[hole] = "under a part"
        self.wires = []  # (net, from, to): a hole or an off-board pin at each end

    def hole_of(self, pin):
        part, name = pin.split(".")
        if part in OFF_BOARD:
            return None
        pins = self.parts[part]
        return pins[name] if name in pins else pins[name + " "]

    def free_hole(self, strip_name, near_column=None, prefer=None):
        """A free hole in a strip: a rail's nearest the column, a column's from the outer edge in."""
        if strip_name in RAILS:
            for distance in range(COLUMNS):
                for column in (near_column - distance, near_column + distance):
                    hole = f"{strip_name}{column}"
                    if 1 <= column <= COLUMNS and hole not in self.used:
                        return hole
            raise AssertionError(f"{strip_name} is full")
        column = int(strip_name.lstrip("topbottom"))
        rows = (prefer or TOP_ROWS) if strip_name.startswith("top") else (prefer or BOTTOM_ROWS[::-1])
        for row in rows:
            hole = f"{row}{column}"
            if hole not in self.used:
                return hole
        raise AssertionError(f"{strip_name} is full")

    def wire(self, net, a, b):
        for end in (a, b):
            if "." not in end:
                assert end not in self.used, end
                self.used[end] = f"wire of {net}"
        self.wires.append((net, a, b))

    def route(self):
        for net, pins in connections.nets("pc").items():
            rail_net = net in ("+5V", "GND")
            strips, off = [], []
            for pin in pins:
                hole = self.hole_of(pin)
                if hole is None:
                    off.append(pin)
                elif strip(hole) not in strips:
                    strips.append(strip(hole))
            if rail_net:
                rails = [r for r, n in RAILS.items() if n == net]
                for s in strips:
                    if s in RAILS:
                        continue
                    column = int(s.lstrip("topbottom"))
                    rail = rails[0] if s.startswith("top") else rails[1]
                    self.wire(net, self.free_hole(s), self.free_hole(rail, column))
                if net == "GND":
                    # The plug's ground pins, joined at the plug; one wire from them to the rail.
                    plug = [p for p in off if p.startswith("CN1")]
                    for a, b in zip(plug, plug[1:]):
                        self.wire(net, a, b)
                    self.wire(net, plug[0], self.free_hole("B-", 30))
                    self.wire(net, "J1.-", self.free_hole("T-", 2))
                # The rails of the two sides joined at the left end.
                self.wire(net, self.free_hole(rails[0], 1), self.free_hole(rails[1], 1))
                continue
            ends = [(s, None) for s in strips] + [(None, p) for p in off]
            for (s1, p1), (s2, p2) in zip(ends, ends[1:]):
                a = p1 or self.free_hole(s1)
                b = p2 or self.free_hole(s2)
                self.wire(net, a, b)
        return self

    # --- reading the board back -------------------------------------------------------------------

    def connectivity(self):
        """Groups of part pins that the strips, the wires and the parts' own insides join."""
        parent = {}

        def find(x):
            parent.setdefault(x, x)
            while parent[x] != x:
                parent[x] = parent[parent[x]]
                x = parent[x]
            return x

        def join(a, b):
            parent[find(a)] = find(b)

        for hole, what in self.used.items():
            if what.startswith(("wire", "under")):
                join(hole, "strip:" + strip(hole))
            else:
                join(hole, "strip:" + strip(hole))
                join(hole, what)
        for _, a, b in self.wires:
            join(a, b)
        groups = {}
        for item in list(parent):
            if "." in item:
                groups.setdefault(find(item), set()).add(item)
        rails = {find("strip:" + r): n for r, n in RAILS.items()}
        result = []
        for root, members in groups.items():
            if root in rails:
                members = members | {f"net:{rails[root]}"}
            result.append(members)
        return result

    def check(self):
        listed = [set(pins) | ({f"net:{net}"} if net in ("+5V", "GND") else set())
                  for net, pins in connections.nets("pc").items()]
        found = [group for group in self.connectivity() if len(group) > 1]
        assert sorted(map(sorted, found)) == sorted(map(sorted, listed)), "the board is not the list"
        joined = set().union(*found)
        for pin in connections.free("pc"):
            assert pin not in joined, pin

    # --- the picture --------------------------------------------------------------------------------

    def svg(self):
        self.check()
        out = []
        add = out.append
        add('<?xml version="1.0" encoding="UTF-8"?>')
        add('<!-- Drawn by doc/schematic/breadboard.py: edit that, not this. -->')
        add(f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH_MM}mm" height="{HEIGHT_MM}mm" '
            f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="{FONT}">')
        add('<title>Tessaline clock: the breadboard layout</title>')
        add(f'<rect x="0" y="0" width="{WIDTH}" height="{HEIGHT}" fill="white"/>')
        text = lambda x, y, s, size=12, anchor="start", weight="normal", fill="black": add(  # noqa: E731
            f'<text x="{x}" y="{y}" font-size="{size}" text-anchor="{anchor}" font-weight="{weight}" '
            f'fill="{fill}">{escape(s)}</text>')
        text(30, 38, "Tessaline clock: the breadboard layout", size=22, weight="bold")
        text(30, 60, "One full-size solderless breadboard (63 columns, rows a to j, two rails on each "
             "side), seen from above. Every wire here comes from the connection list.", size=12)
        self.draw_board(add, text)
        for name in self.parts:
            self.draw_part(add, text, name)
        self.draw_off_board(add, text)
        for net, a, b in self.wires:
            self.draw_wire(add, net, a, b)
        self.draw_notes(text)
        add("</svg>")
        return "\n".join(out) + "\n"

    def draw_board(self, add, text):
        left, right = X0 + PITCH - 25, X0 + PITCH * COLUMNS + 25
        add(f'<g class="board" data-columns="{COLUMNS}" data-rails="T+ T- B- B+" '
            f'data-strips="a-e f-j, each column; each rail row whole">')
        add(f'<rect x="{left}" y="162" width="{right - left}" height="452" rx="8" fill="#f2f0ea" '
            f'stroke="#8a8578" stroke-width="1.5"/>')
        add(f'<rect x="{left}" y="{ROW_Y["e"] + 20}" width="{right - left}" height="{ROW_Y["f"] - ROW_Y["e"] - 40}" '
            f'fill="#dcd8cc"/>')
        for row, net in RAILS.items():
            y = ROW_Y[row]
            colour = "#d22" if net == "+5V" else "#226"
            offset = -12 if row == "T+" else 12 if row == "B+" else (12 if row == "T-" else -12)
            add(f'<line x1="{left + 10}" y1="{y + offset}" x2="{right - 10}" y2="{y + offset}" '
                f'stroke="{colour}" stroke-width="2"/>')
            label = "+" if net == "+5V" else "\u2212"
            text(left - 6, y + 5, label, size=15, anchor="end", weight="bold", fill=colour)
            text(right + 6, y + 5, "+5 V" if net == "+5V" else "ground", size=11, fill=colour)
        for row in list(TOP_ROWS) + list(BOTTOM_ROWS) + list(RAILS):
            for column in range(1, COLUMNS + 1):
                x, y = hole_xy(f"{row}{column}")
                add(f'<rect x="{x - 3}" y="{y - 3}" width="6" height="6" fill="#555"/>')
            if row not in RAILS:
                text(left + 10, ROW_Y[row] + 4, row, size=11, anchor="middle", fill="#555")
                text(right - 10, ROW_Y[row] + 4, row, size=11, anchor="middle", fill="#555")
        for column in range(1, COLUMNS + 1):
            if column == 1 or column % 5 == 0:
                x = X0 + PITCH * column
                text(x, ROW_Y["a"] - 16, str(column), size=12, anchor="middle", fill="#555")
                text(x, ROW_Y["j"] + 24, str(column), size=12, anchor="middle", fill="#555")
        add("</g>")

    def draw_part(self, add, text, name):
        pins = self.parts[name]
        data = " ".join(f"{pin.strip()}:{hole}" for pin, hole in pins.items())
        add(f'<g class="part" data-part="{name}" data-pins="{data}">')
        xy = {pin: hole_xy(hole) for pin, hole in pins.items()}
        if name.startswith("IC"):
            count = len(pins)
            x1, y1 = xy["1"]
            x2, y2 = xy[str(count)]
            xe = xy[str(count // 2)][0]
            add(f'<rect x="{x1 - 12}" y="{y2 + 6}" width="{xe - x1 + 24}" height="{y1 - y2 - 12}" rx="3" '
                f'fill="#2b2b2b"/>')
            add(f'<path d="M {x1 - 12} {(y1 + y2) / 2 - 8} A 8 8 0 0 1 {x1 - 12} {(y1 + y2) / 2 + 8}" '
                f'fill="#f2f0ea"/>')
            add(f'<circle cx="{x1 - 2}" cy="{y1 - 16}" r="3.5" fill="#ddd"/>')
            kind = "74LS07" if name == "IC3" else "74LS47"
            text((x1 + xe) / 2 + 4, (y1 + y2) / 2 + 5, f"{name} {kind}", size=13, anchor="middle",
                 weight="bold", fill="white")
            for pin, (x, y) in xy.items():
                add(f'<rect x="{x - 4}" y="{y - 4}" width="8" height="8" fill="#bbb"/>')
        elif name.startswith("DS"):
            xs = [x for x, _ in xy.values()]
            top, bottom = ROW_Y["c"], ROW_Y["g"]
            add(f'<rect x="{min(xs) - 14}" y="{top - 14}" width="{max(xs) - min(xs) + 28}" '
                f'height="{bottom - top + 28}" rx="3" fill="#333"/>')
            cx, cy = (min(xs) + max(xs)) / 2 - 4, (top + bottom) / 2
            w, h = 26, 38
            bars = [(cx - w / 2, cy - h, cx + w / 2, cy - h), (cx + w / 2, cy - h, cx + w / 2, cy),
                    (cx + w / 2, cy, cx + w / 2, cy + h), (cx - w / 2, cy + h, cx + w / 2, cy + h),
                    (cx - w / 2, cy, cx - w / 2, cy + h), (cx - w / 2, cy - h, cx - w / 2, cy),
                    (cx - w / 2, cy, cx + w / 2, cy)]
            for (ax, ay, bx, by), segment in zip(bars, "abcdefg"):
                add(f'<line x1="{ax}" y1="{ay}" x2="{bx}" y2="{by}" stroke="#c33" stroke-width="6" '
                    f'stroke-linecap="round"/>')
            add(f'<circle cx="{cx + w / 2 + 10}" cy="{cy + h}" r="3.5" fill="#c33"/>')
            for pin, (x, y) in xy.items():
                add(f'<rect x="{x - 4}" y="{y - 4}" width="8" height="8" fill="#bbb"/>')
                below = y > cy
                text(x, y + (15 if below else -8), pin.strip(), size=10, anchor="middle", fill="white")
            text((min(xs) + max(xs)) / 2, top - 20, name, size=13, anchor="middle", weight="bold")
        elif name == "U1":
            x1, y = xy["1"]
            x3 = xy["3"][0]
            add(f'<rect x="{x1 - 10}" y="{y - 46}" width="{x3 - x1 + 20}" height="10" fill="#aaa"/>')
            add(f'<rect x="{x1 - 10}" y="{y - 36}" width="{x3 - x1 + 20}" height="28" fill="#2b2b2b"/>')
            for pin, (x, yy) in xy.items():
                add(f'<line x1="{x}" y1="{y - 8}" x2="{x}" y2="{yy}" stroke="#999" stroke-width="3"/>')
            text((x1 + x3) / 2, y - 17, "7805", size=11, anchor="middle", fill="white")
            text(X0 + PITCH - 8, ROW_Y["h"] + 4, "U1: its printed face towards row j", size=11)
        else:
            (xa, ya), (xb, yb) = xy["1"], xy["2"]
            add(f'<line x1="{xa}" y1="{ya}" x2="{xb}" y2="{yb}" stroke="#999" stroke-width="2.5"/>')
            mx, my = (xa + xb) / 2, (ya + yb) / 2
            if name.startswith(("RP", "R1")):
                add(f'<rect x="{mx - 6}" y="{my - 17}" width="12" height="34" rx="4" fill="#e6cf9a" '
                    f'stroke="#8a7346"/>')
                label = name[2:] if name.startswith("RP") else "R1"
                text(mx, ya - 8, label, size=11, anchor="middle", weight="bold")
            elif name == "D1":
                add(f'<rect x="{mx - 17}" y="{my - 6}" width="34" height="12" fill="#222"/>')
                add(f'<rect x="{mx + 9}" y="{my - 6}" width="5" height="12" fill="#ddd"/>')
                text(xa - 4, my + 24, "D1 1N4001, band to U1", size=11)
            elif name == "C6":
                add(f'<rect x="{mx - 10}" y="{my - 22}" width="20" height="22" rx="3" fill="#246" '
                    f'stroke="#123"/>')
                text(mx - 14, ya + 4, "+", size=12, anchor="end", weight="bold")
                text(mx + 14, my - 8, "C6 47 \u00b5F", size=11)
            else:
                add(f'<ellipse cx="{mx}" cy="{my}" rx="7" ry="5" fill="#d9a23a" stroke="#7a5a1a"/>')
                value = "330n" if name == "C4" else "100n"
                text(mx + (9 if name != "C4" else -9), my + 4, f"{name} {value}", size=10,
                     anchor="start" if name != "C4" else "end")
            for x, y in xy.values():
                add(f'<circle cx="{x}" cy="{y}" r="3" fill="#777"/>')
        add("</g>")

    def draw_off_board(self, add, text):
        # J1, the supply's socket, above the board at the left.
        add('<g class="part" data-part="J1" data-pins="+:J1.+ -:J1.-">')
        add('<rect x="20" y="80" width="60" height="44" rx="6" fill="#333"/>')
        text(50, 100, "J1", size=13, anchor="middle", weight="bold", fill="white")
        text(50, 116, "9 V", size=11, anchor="middle", fill="white")
        add("</g>")
        # CN1 seen from its solder side: pin 1 at the upper right.
        pins = " ".join(f"{n}:CN1.{n}" for n in range(1, 26))
        add(f'<g class="part" data-part="CN1" data-pins="{pins}">')
        add(f'<rect x="{self.cn1_x(13) - 25}" y="668" width="{self.cn1_x(1) - self.cn1_x(13) + 50}" '
            f'height="80" rx="14" fill="#c9c9c9" stroke="#777"/>')
        for n in range(1, 26):
            x, y = self.cn1_xy(n)
            add(f'<circle cx="{x}" cy="{y}" r="7" fill="#e8d48a" stroke="#8a7a3a"/>')
            text(x, y + (28 if n > 13 else -12), str(n), size=10, anchor="middle")
        text(self.cn1_x(7), 785, "CN1, the DB-25 plug, seen from its solder side (pin 1 at the upper "
             "right); pins 18 to 25 joined at the plug", size=11, anchor="middle")
        add("</g>")

    @staticmethod
    def cn1_x(n):
        column = n if n <= 13 else n - 13
        # Solder side: mirrored, pin 1 at the right; the lower row sits half a pin to the side.
        base = 860
        return base - 36 * column if n <= 13 else base - 36 * column - 18

    def cn1_xy(self, n):
        return self.cn1_x(n), 693 if n <= 13 else 723

    def digit_strips(self):
        return {strip(hole) for name in ("DS1", "DS2") for hole in self.parts[name].values()}

    def end_xy(self, end):
        if end.startswith("CN1."):
            return self.cn1_xy(int(end.split(".")[1]))
        if end == "J1.+":
            return 80, 92
        if end == "J1.-":
            return 80, 112
        return hole_xy(end)

    def draw_wire(self, add, net, a, b):
        colour = wire_colour(net)
        (xa, ya), (xb, yb) = self.end_xy(a), self.end_xy(b)
        if a.startswith("CN1.") and b.startswith("CN1."):
            d = f"M {xa} {ya} L {xb} {yb}"
        elif "." not in a + b and a[:2] in RAILS and b[:2] in RAILS:
            bulge = 46 if net == "+5V" else 30
            d = f"M {xa} {ya} C {xa - bulge} {ya} {xb - bulge} {yb} {xb} {yb}"
        elif "." not in a + b and split(a)[0] in BOTTOM_ROWS and split(b)[0] in TOP_ROWS and strip(b) in self.digit_strips():
            d = f"M {xa} {ya} C {xa} {ROW_Y['a'] - 60} {xb} {ROW_Y['a'] - 70} {xb} {yb}"
        elif ya == yb or xa == xb:
            lift = 12 + abs(xb - xa) / 12 + abs(yb - ya) / 12
            side = -1 if ya < ROW_Y["e"] + 30 else 1
            d = (f"M {xa} {ya} C {xa} {ya + side * lift} {xb} {yb + side * lift} {xb} {yb}"
                 if ya == yb else f"M {xa} {ya} L {xb} {yb}")
        else:
            d = f"M {xa} {ya} L {xb} {yb}"
        add(f'<path class="wire" data-net="{escape(net)}" data-from="{escape(a)}" data-to="{escape(b)}" '
            f'd="{d}" fill="none" stroke="white" stroke-width="6" stroke-linecap="round"/>')
        add(f'<path d="{d}" fill="none" stroke="{colour}" stroke-width="3.5" stroke-linecap="round"/>')
        for x, y in ((xa, ya), (xb, yb)):
            add(f'<circle cx="{x}" cy="{y}" r="3" fill="{colour}" stroke="black" stroke-width="0.8"/>')

    def draw_notes(self, text):
        notes = [
            ("Build it in this order", True),
            ("1. Check the adapter's plug with the meter (centre +). The supply: J1, D1 (band towards U1), U1, C4, "
             "C5, C6, the rail bridges at the left. Power: 4.75 to 5.25 V on each pair of rails.", False),
            ("2. No chip yet: every +5 V and ground wire, C1 to C3. Power: 5 V at each chip's pin 16 strip (IC3: 14), "
             "0 V at its pin 8 strip (IC3: 7). Power off.", False),
            ("3. The chips, notch to the left, pin 1 at the lower left; the resistors; the digits, the decimal point "
             "at the lower right. Power on: tens 7, ones blank, point dark.", False),
            ("4. The port last: CN1's wires to the holes at their ends, pins 18 to 25 to the ground rail.", False),
            ("The digits here have the common pinout of 0.56-inch single digits (1 e, 2 d, 3 CA, 4 c, 5 dp, "
             "6 b, 7 a, 8 CA, 9 f, 10 g): check yours, and", False),
            ("move the wires where it differs. A rail split in the middle (a gap in its red or blue line) "
             "needs a short wire across the gap.", False),
        ]
        y = 830
        for line, bold in notes:
            text(30, y, line, size=13 if bold else 12, weight="bold" if bold else "normal")
            y += 22


PALETTE = ["#e69f00", "#009e73", "#8e44ad", "#0072b2", "#d55e00", "#cc79a7", "#7f6000", "#2a9d8f"]


def wire_colour(net):
    if net == "+5V":
        return "#d22"
    if net == "GND":
        return "#111"
    if net.startswith("data bit") or net == "hour line":
        return "#e6c200"
    if net.startswith("IC") or net == "hour out":
        return "#e07b00"
    if net.startswith("DS"):
        return "#2a8a3a"
    return "#8e44ad"


def draw():
    return Board().route()
