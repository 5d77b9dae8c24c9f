#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Draws the clock's schematics, every pin by number, as doc/images/schematic.svg and .png (the
clock on a PC's DB-25) and schematic-pi.svg and .png (the clock on a Raspberry Pi's header), and
with breadboard.py the breadboard layout, all from the connection list in connections.py.

Each net is drawn from the pins it joins, and the drawing must show exactly the list's nets. The SVG
keeps them readable by a program (each net's group names its pins, each pin's label names its pin
and where its wire ends), so that a test can hold it against the builder's guide's tables.

    /usr/bin/python3 doc/schematic/draw.py                  # writes every picture, SVG and PNG
    /usr/bin/python3 doc/schematic/draw.py --svg -          # the PC's schematic alone, as SVG
    /usr/bin/python3 doc/schematic/draw.py --svg - --picture schematic-pi   # or breadboard

Printed at its stated size, A4 landscape (297 x 210 mm), or the PNG at 200 pixels an inch.
The PNG needs rsvg-convert (librsvg2-bin) and Pillow (python3-pil); the SVG needs nothing.
"""

import argparse
import io
import os
import subprocess
import sys
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import connections  # noqa: E402

IMAGES = os.path.join(HERE, "..", "images")

# A4 landscape at 5 drawing units a millimetre.
WIDTH_MM, HEIGHT_MM = 297, 210
UNITS_PER_MM = 5
WIDTH, HEIGHT = WIDTH_MM * UNITS_PER_MM, HEIGHT_MM * UNITS_PER_MM
PNG_DPI = 200

FONT = "DejaVu Sans, Verdana, sans-serif"
STUB = 30  # length of a pin's line outside a part's box


class Schematic:
    def __init__(self, source="pc"):
        self.source = source  # "pc" or "pi": which connection list the drawing must show
        self.title = ""
        self.pins = {}      # "IC1.7" -> (x, y): where the pin's wire ends
        self.nets = {}      # net name -> list of polylines, each a list of (x, y)
        self.net_pins = {}  # net name -> pins it joins, in the order given
        self.shapes = []    # SVG elements of the parts, labels and symbols
        self.pin_labels = []

    # --- parts ------------------------------------------------------------------------------------

    def pin(self, name, x, y, label, lx, ly, anchor="middle", size=12, weight="normal"):
        """A pin whose wire ends at (x, y), labelled at (lx, ly) with its number or name."""
        assert name not in self.pins, name
        self.pins[name] = (x, y)
        self.pin_labels.append(
            f'<text class="pin" data-pin="{escape(name)}" data-x="{x}" data-y="{y}" x="{lx}" y="{ly}" '
            f'font-size="{size}" font-weight="{weight}" text-anchor="{anchor}">{escape(label)}</text>')

    def text(self, x, y, content, size=13, anchor="start", weight="normal", style="normal"):
        self.shapes.append(f'<text x="{x}" y="{y}" font-size="{size}" text-anchor="{anchor}" '
                           f'font-weight="{weight}" font-style="{style}">{escape(content)}</text>')

    def line(self, *points, width=1.6):
        path = " ".join(f"{x},{y}" for x, y in points)
        self.shapes.append(f'<polyline points="{path}" fill="none" stroke="black" stroke-width="{width}"/>')

    def rect(self, x, y, w, h, width=2.2, rx=0):
        self.shapes.append(f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{rx}" fill="none" '
                           f'stroke="black" stroke-width="{width}"/>')

    def dot(self, x, y):
        self.shapes.append(f'<circle cx="{x}" cy="{y}" r="4" fill="black"/>')

    def ground(self, x, y):
        """The ground symbol hanging from (x, y)."""
        self.line((x, y), (x, y + 8))
        for i, half in enumerate((12, 8, 4)):
            self.line((x - half, y + 8 + 4 * i), (x + half, y + 8 + 4 * i), width=2)

    def supply(self, x, y, side="up"):
        """The +5 V symbol at (x, y): an open circle with its name."""
        self.shapes.append(f'<circle cx="{x}" cy="{y}" r="4" fill="white" stroke="black" stroke-width="1.6"/>')
        if side == "up":
            self.text(x, y - 9, "+5V", size=11, anchor="middle")
        elif side == "left":
            self.text(x - 8, y + 4, "+5V", size=11, anchor="end")
        else:
            self.text(x + 8, y + 4, "+5V", size=11)

    def no_connection(self, x, y):
        self.line((x - 5, y - 5), (x + 5, y + 5), width=1.6)
        self.line((x - 5, y + 5), (x + 5, y - 5), width=1.6)

    def resistor(self, name, x1, x2, y, value_label=None):
        """A horizontal resistor, pin 1 at x1, pin 2 at x2, zigzag in the middle 40 units."""
        middle = (x1 + x2) / 2
        body = [(middle - 20, y)]
        for i in range(1, 8):
            body.append((middle - 20 + 5 * i, y + (-6 if i % 2 else 6)))
        body.append((middle + 20, y))
        self.line((x1, y), (middle - 20, y))
        self.line(*body)
        self.line((middle + 20, y), (x2, y))
        self.pins[name + ".1"] = (x1, y)
        self.pins[name + ".2"] = (x2, y)
        if value_label:
            self.text(middle, y - 10, value_label, size=10, anchor="middle")

    def capacitor(self, name, x, y1, y2, label, polarised=False, label_side="right"):
        """A vertical capacitor, pin 1 (the + of a polarised one) at y1 above, pin 2 at y2 below."""
        middle = (y1 + y2) / 2
        self.line((x, y1), (x, middle - 4))
        self.line((x - 12, middle - 4), (x + 12, middle - 4), width=2.6)
        if polarised:
            self.shapes.append(f'<path d="M {x - 12} {middle + 7} Q {x} {middle + 1} {x + 12} {middle + 7}" '
                               f'fill="none" stroke="black" stroke-width="2.6"/>')
            if label_side == "left":
                self.text(x + 16, middle - 8, "+", size=12)
            else:
                self.text(x - 16, middle - 8, "+", size=12, anchor="end")
            self.line((x, middle + 4), (x, y2))
        else:
            self.line((x - 12, middle + 4), (x + 12, middle + 4), width=2.6)
            self.line((x, middle + 4), (x, y2))
        self.pins[name + ".1"] = (x, y1)
        self.pins[name + ".2"] = (x, y2)
        lines = label.split("\n")
        for i, text in enumerate(lines):
            if label_side == "below":
                self.text(x, y2 + 34 + 13 * i, text, size=11, anchor="middle")
            elif label_side == "right":
                self.text(x + 17, middle - 2 + 13 * i - 6 * (len(lines) - 1), text, size=11)
            else:
                self.text(x - 17, middle - 2 + 13 * i - 6 * (len(lines) - 1), text, size=11, anchor="end")

    # --- nets -------------------------------------------------------------------------------------

    def wire(self, net, *points):
        """One line of a net; pins given by name stand for the point where their wire ends."""
        resolved = [self.pins[p] if isinstance(p, str) else p for p in points]
        self.nets.setdefault(net, []).append(resolved)
        for p in points:
            if isinstance(p, str) and p not in self.net_pins.setdefault(net, []):
                self.net_pins[net].append(p)

    def to_ground(self, pin, dx=0, dy=0, net="GND"):
        """A pin's wire to a ground symbol, with a bend when the symbol stands off the pin."""
        x, y = self.pins[pin]
        if dx:
            self.wire(net, pin, (x + dx, y), (x + dx, y + dy))
        else:
            self.wire(net, pin, (x, y + dy))
        self.ground(x + dx, y + dy)

    def to_supply(self, pin, dx=0, dy=0, side="up"):
        x, y = self.pins[pin]
        if dx and dy:
            self.wire("+5V", pin, (x + dx, y), (x + dx, y + dy))
        else:
            self.wire("+5V", pin, (x + dx, y + dy))
        self.supply(x + dx, y + dy, side)

    # --- checks and output ------------------------------------------------------------------------

    def check(self):
        """Each net's pins end its lines, and no line of one net ends on a pin of another."""
        where = {}
        for name, point in self.pins.items():
            where.setdefault(point, []).append(name)
        for net, polylines in self.nets.items():
            ends = {point for polyline in polylines for point in (polyline[0], polyline[-1])}
            for pin in self.net_pins.get(net, []):
                assert self.pins[pin] in ends, f"{pin} of {net} is drawn without its wire"
            for point in ends:
                for pin in where.get(point, []):
                    assert pin in self.net_pins[net], f"a line of {net} ends on {pin}"
        joined = [pin for pins in self.net_pins.values() for pin in pins]
        assert len(joined) == len(set(joined)), "a pin stands in two nets"
        listed = connections.nets(self.source)
        drawn = {net: sorted(pins) for net, pins in self.net_pins.items()}
        assert drawn == {net: sorted(pins) for net, pins in listed.items()}, "the drawing is not the list"
        for pin in connections.free(self.source):
            assert pin in self.pins and pin not in joined, f"{pin} should be drawn free"

    def svg(self):
        self.check()
        out = io.StringIO()
        out.write(f'<?xml version="1.0" encoding="UTF-8"?>\n'
                  f'<!-- Drawn by doc/schematic/draw.py: edit that, not this. -->\n'
                  f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH_MM}mm" height="{HEIGHT_MM}mm" '
                  f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="{FONT}">\n'
                  f'<title>{escape(self.title)}</title>\n'
                  f'<rect x="0" y="0" width="{WIDTH}" height="{HEIGHT}" fill="white"/>\n')
        for net in self.nets:
            pins = " ".join(self.net_pins.get(net, []))
            out.write(f'<g class="net" data-net="{escape(net)}" data-pins="{escape(pins)}" fill="none" '
                      f'stroke="black" stroke-width="1.6">\n')
            for polyline in self.nets[net]:
                path = " ".join(f"{x:g},{y:g}" for x, y in polyline)
                out.write(f'  <polyline points="{path}"/>\n')
            out.write("</g>\n")
        for shape in self.shapes:
            out.write(shape + "\n")
        for label in self.pin_labels:
            out.write(label + "\n")
        out.write("</svg>\n")
        return out.getvalue()


# --- the parts ------------------------------------------------------------------------------------

def connector(s, x, y, pitch):
    """CN1, the DB-25 male plug, as one column of pins 1 to 25; wires leave at the right."""
    box_w = 70
    s.rect(x, y - pitch, box_w, pitch * 26, rx=10)
    s.text(x + box_w / 2, y - pitch - 30, "CN1 = P1", size=15, anchor="middle", weight="bold")
    s.text(x + box_w / 2, y - pitch - 13, "DB-25 male", size=11, anchor="middle")
    for n in range(1, 26):
        py = y + pitch * (n - 1)
        s.shapes.append(f'<circle cx="{x + 50}" cy="{py}" r="4.5" fill="white" stroke="black" stroke-width="1.4"/>')
        s.line((x + 54.5, py), (x + box_w + STUB, py))
        s.pin(f"CN1.{n}", x + box_w + STUB, py, str(n), x + 24, py + 5, size=14)


def decoder(s, name, x, y, role):
    """A 74LS47: inputs at the left, segment outputs at the right, supply and control on top."""
    w, h, pitch = 200, 228, 28
    s.rect(x, y, w, h)
    s.text(x, y + h + 22, f"{name}  74LS47", size=15, weight="bold")
    s.text(x, y + h + 38, role, size=11)
    for i, (number, label) in enumerate([(7, "A"), (1, "B"), (2, "C"), (6, "D")]):
        py = y + 60 + pitch * i
        s.line((x - STUB, py), (x, py))
        s.pin(f"{name}.{number}", x - STUB, py, str(number), x - 15, py - 4, size=14)
        s.text(x + 7, py + 4.5, label, size=13)
    for i, (number, label) in enumerate([(13, "a"), (12, "b"), (11, "c"), (10, "d"), (9, "e"), (15, "f"), (14, "g")]):
        py = y + 30 + pitch * i
        s.line((x + w, py), (x + w + STUB, py))
        s.pin(f"{name}.{number}", x + w + STUB, py, str(number), x + w + 15, py - 4, size=14)
        s.text(x + w - 7, py + 4.5, label, size=13, anchor="end")
    for i, (number, label) in enumerate([(16, "VCC"), (3, "LT"), (4, "BI/RBO"), (5, "RBI")]):
        px = x + 25 + 50 * i
        s.line((px, y - STUB), (px, y))
        s.pin(f"{name}.{number}", px, y - STUB, str(number), px + 4, y - 6, anchor="start", size=14)
        s.text(px, y + 17, label, size=10.5, anchor="middle")
    gx = x + w - 40
    s.line((gx, y + h), (gx, y + h + STUB))
    s.pin(f"{name}.8", gx, y + h + STUB, "8", gx + 4, y + h + 16, anchor="start", size=14)
    s.text(gx, y + h - 8, "GND", size=10.5, anchor="middle")


def buffer(s, name, x, y):
    """The 74LS07: inputs at the left, open-collector outputs at the right, supply top and bottom."""
    w, h, pitch = 150, 170, 24
    s.rect(x, y, w, h)
    s.text(x - 40, y + h + 28, f"{name}  74LS07", size=15, weight="bold")
    inputs = [(1, "1A"), (3, "2A"), (5, "3A"), (9, "4A"), (11, "5A"), (13, "6A")]
    outputs = [(2, "1Y"), (4, "2Y"), (6, "3Y"), (8, "4Y"), (10, "5Y"), (12, "6Y")]
    for i, ((n_in, l_in), (n_out, l_out)) in enumerate(zip(inputs, outputs)):
        py = y + 25 + pitch * i
        s.line((x - STUB, py), (x, py))
        s.pin(f"{name}.{n_in}", x - STUB, py, str(n_in), x - 15, py - 4, size=14)
        s.text(x + 7, py + 4.5, l_in, size=11)
        s.line((x + w, py), (x + w + STUB, py))
        s.pin(f"{name}.{n_out}", x + w + STUB, py, str(n_out), x + w + 15, py - 4, size=14)
        s.text(x + w - 7, py + 4.5, l_out, size=11, anchor="end")
    s.line((x + w / 2, y - STUB), (x + w / 2, y))
    s.pin(f"{name}.14", x + w / 2, y - STUB, "14", x + w / 2 + 4, y - 6, anchor="start", size=14)
    s.text(x + w / 2, y + 15, "VCC", size=10.5, anchor="middle")
    s.line((x + w / 2, y + h), (x + w / 2, y + h + 20))
    s.pin(f"{name}.7", x + w / 2, y + h + 20, "7", x + w / 2 + 4, y + h + 16, anchor="start", size=14)
    s.text(x + w / 2, y + h - 7, "GND", size=10.5, anchor="middle")


def digit(s, name, x, y, role):
    """A common-anode digit: segment cathodes a to g at the left, the point at the right, anode on top."""
    w, h = 120, 258
    s.rect(x, y, w, h)
    s.text(x + w + 8, y + 20, name, size=15, weight="bold")
    s.text(x + w + 8, y + 36, role, size=11)
    for i, segment in enumerate("abcdefg"):
        py = y + 30 + 28 * i
        s.line((x - STUB, py), (x, py))
        s.pin(f"{name}.{segment}", x - STUB, py, segment, x + 8, py + 5, anchor="start", size=15)
    py = y + 230
    s.line((x + w, py), (x + w + STUB, py))
    s.pin(f"{name}.dp", x + w + STUB, py, "dp", x + w - 7, py + 5, anchor="end", size=15)
    s.line((x + w / 2, y - STUB), (x + w / 2, y))
    s.pin(f"{name}.CA", x + w / 2, y - STUB, "CA", x + w / 2, y + 18, anchor="middle", size=14)
    # The digit's face: seven bars and the point.
    fx, fy, fw, fh = x + 45, y + 55, 40, 150
    bars = [((fx, fy), (fx + fw, fy)), ((fx + fw, fy), (fx + fw, fy + fh / 2)),
            ((fx + fw, fy + fh / 2), (fx + fw, fy + fh)), ((fx, fy + fh), (fx + fw, fy + fh)),
            ((fx, fy + fh / 2), (fx, fy + fh)), ((fx, fy), (fx, fy + fh / 2)),
            ((fx, fy + fh / 2), (fx + fw, fy + fh / 2))]
    for (ax, ay), (bx, by) in bars:
        dx, dy = (4, 0) if ay == by else (0, 4)
        s.line((ax + dx, ay + dy), (bx - dx, by - dy), width=5)
    s.shapes.append(f'<circle cx="{fx + fw + 12}" cy="{fy + fh}" r="4" fill="black"/>')
    for segment, (lx, ly) in zip("abcdefg", [(fx + fw / 2, fy - 7), (fx + fw + 12, fy + fh / 4 + 5),
                                             (fx + fw + 12, fy + 3 * fh / 4 + 5), (fx + fw / 2, fy + fh + 19),
                                             (fx - 12, fy + 3 * fh / 4 + 5), (fx - 12, fy + fh / 4 + 5),
                                             (fx + fw / 2, fy + fh / 2 - 7)]):
        s.text(lx, ly, segment, size=14, anchor="middle", weight="bold")


def regulator(s, name, x, y):
    """A 7805 seen as a box: 1 input at the left, 3 output at the right, 2 ground (and tab) below."""
    w, h = 90, 60
    s.rect(x, y, w, h)
    s.text(x + w / 2, y - 10, f"{name}  7805", size=15, anchor="middle", weight="bold")
    s.text(x + 7, y + 24, "IN", size=11)
    s.text(x + w - 7, y + 24, "OUT", size=11, anchor="end")
    s.text(x + w / 2, y + h - 8, "GND", size=10.5, anchor="middle")
    s.line((x - STUB, y + 20), (x, y + 20))
    s.pin(f"{name}.1", x - STUB, y + 20, "1", x - 15, y + 16, size=14)
    s.line((x + w, y + 20), (x + w + STUB, y + 20))
    s.pin(f"{name}.3", x + w + STUB, y + 20, "3", x + w + 15, y + 16, size=14)
    s.line((x + w / 2, y + h), (x + w / 2, y + h + 20))
    s.pin(f"{name}.2", x + w / 2, y + h + 20, "2", x + w / 2 + 4, y + h + 16, anchor="start", size=14)


def input_jack(s, name, x, y):
    """The supply's input: + above, - below, wires leave at the right."""
    s.rect(x, y, 40, 70, rx=6)
    s.text(x + 20, y - 10, name, size=15, anchor="middle", weight="bold")
    for sign, py in (("+", y + 20), ("-", y + 50)):
        s.line((x + 40, py), (x + 40 + STUB, py))
        s.pin(f"{name}.{sign}", x + 40 + STUB, py, sign, x + 20, py + 5, size=15, weight="bold")


def diode(s, name, x1, x2, y, label):
    """A horizontal diode, anode (pin 1) at x1, cathode (pin 2, the band) at x2."""
    middle = (x1 + x2) / 2
    s.line((x1, y), (middle - 9, y))
    s.shapes.append(f'<path d="M {middle - 9} {y - 10} L {middle - 9} {y + 10} L {middle + 9} {y} Z" '
                    f'fill="black" stroke="black" stroke-width="1.6"/>')
    s.line((middle + 9, y - 10), (middle + 9, y + 10), width=2.6)
    s.line((middle + 9, y), (x2, y))
    s.pins[name + ".1"] = (x1, y)
    s.pins[name + ".2"] = (x2, y)
    for i, text in enumerate(label.split("\n")):
        s.text(middle, y - 30 + 14 * i, text, size=12, anchor="middle")


def header(s, x, y, pitch):
    """The Raspberry Pi's 40-pin header as one column, pin 1 at the top; the 5 V and ground pins
    that the clock uses leave at the left, every other pin at the right."""
    w = 115
    s.rect(x, y - pitch, w, pitch * 41, rx=8)
    s.text(x + w / 2, y - pitch - 30, "Raspberry Pi", size=15, anchor="middle", weight="bold")
    s.text(x + w / 2, y - pitch - 13, "40-pin header", size=11, anchor="middle")
    left = set(connections.HEADER_5V + connections.HEADER_GROUNDS)
    used = set(connections.DATA_PINS["pi"])
    for n, function in connections.HEADER.items():
        py = y + pitch * (n - 1)
        name = f"HDR.{n}"
        weight = "bold" if name in left | used else "normal"
        if name in left:
            s.line((x - STUB, py), (x, py))
            s.pin(name, x - STUB, py, str(n), x + 8, py + 5, anchor="start", size=14, weight=weight)
            s.text(x + w - 8, py + 5, function, size=12, anchor="end", weight=weight)
        else:
            s.line((x + w, py), (x + w + STUB, py))
            s.pin(name, x + w + STUB, py, str(n), x + w - 8, py + 5, anchor="end", size=14, weight=weight)
            s.text(x + 8, py + 5, function, size=12, weight=weight)
            if name not in used:
                s.no_connection(x + w + STUB, py)


def header_seen_from_above(s, x, y):
    """A small map of the header as it sits on the board: pin 1 at the square pad, odd pins in the
    row nearer the middle of the board, even pins along its edge; the clock's pins filled."""
    pitch = 19
    s.text(x, y - 34, "The header seen from above, the board's edge at the top:", size=12)
    used = {int(p.split(".")[1]) for p in connections.DATA_PINS["pi"] + connections.HEADER_5V
            + connections.HEADER_GROUNDS}
    for n in range(1, 41):
        column, row = (n - 1) // 2, n % 2  # row 0: even pins, at the edge; row 1: odd pins
        cx, cy = x + 10 + pitch * column, y + pitch * row
        fill = "black" if n in used else "white"
        if n == 1:
            s.shapes.append(f'<rect x="{cx - 6}" y="{cy - 6}" width="12" height="12" fill="white" '
                            f'stroke="black" stroke-width="1.6"/>')
        else:
            s.shapes.append(f'<circle cx="{cx}" cy="{cy}" r="5.5" fill="{fill}" stroke="black" '
                            f'stroke-width="1.4"/>')
        if n in used or n in (1, 2, 39, 40):
            s.text(cx, cy + (-11 if row == 0 else 21), str(n), size=11, anchor="middle")
    s.text(x, y + 58, "Filled: the clock's pins. Square: pin 1, on every Pi (the Zero too).", size=12)


# --- the clock ------------------------------------------------------------------------------------

NOTES = {
    "pc": [
        ("Supply", True),
        ("J1: a 9 V adapter, centre +, on a socket that goes off", False),
        ("with the PC. D1 blocks a reversed adapter (0.7 to 1 V).", False),
        ("U1: 7805 with a small heatsink (about 1 W); tab = ground.", False),
        ("C4, C5: at U1's pins. C6: 10 to 100 uF, where the supply", False),
        ("comes in. A regulated 5 V adapter instead: leave out D1,", False),
        ("U1, C4, C5; its + to +5V, its - to ground; C6 stays.", False),
        ("Never an unregulated adapter straight to +5V.", False),
        ("", False),
        ("Nets", True),
        ("Every +5V circle is one net, every ground symbol ground.", False),
        ("C1, C2, C3: 100 nF ceramic across the chip's supply pins,", False),
        ("as close to the chip as it goes.", False),
        ("IC1 pin 6 (D) to ground: the tens come on three lines.", False),
        ("LT, BI/RBO, RBI to +5V: no lamp test, no blanking.", False),
        ("IC3's unused inputs to +5V; its unused outputs free.", False),
        ("x: not connected. CN1 pins 1 and 10 to 17 stay free.", False),
        ("", False),
        ("Plug and digits", True),
        ("CN1 is the plug that the pinout diagram calls P1.", False),
        ("Data bit n is on pin n + 2; pins 18 to 25 are ground.", False),
        ("Digits: common anode, one red LED per segment", False),
        ("(1.7 to 2.2 V); the digit's pins: from its data sheet.", False),
    ],
    "pi": [
        ("The Pi's lines are 3.3 V: never 5 V on a header pin", True),
        ("Wire with the Pi shut down and its supply unplugged.", False),
        ("Data bit n: pins 29, 31, 32, 33, 35, 36, 37, 38 in turn.", False),
        ("They go to the 74LS47 and 74LS07 inputs only, which", False),
        ("take 3.3 V as high and never drive their own pin.", False),
        ("The point always through IC3, never from a Pi pin.", False),
        ("Nothing of the clock on 3V3 (pins 1, 17), 27 or 28.", False),
        ("", False),
        ("Supply", True),
        ("+5V from pin 2 (the Pi's 5 V), ground on 30, 34, 39.", False),
        ("C6: 10 to 100 uF where the 5 V comes onto the board.", False),
        ("A supply of the clock's own instead: D1, U1 as on the PC,", False),
        ("its ground joined to the Pi's, its +5V never to pin 2 or", False),
        ("4, and switched off with the Pi.", False),
        ("", False),
        ("Nets", True),
        ("Every +5V circle is one net, every ground symbol ground.", False),
        ("C1, C2, C3: 100 nF ceramic at each chip's supply pins.", False),
        ("IC1 pin 6 (D) to ground; LT, BI/RBO, RBI to +5V;", False),
        ("IC3's unused inputs to +5V. x: not connected.", False),
    ],
}
TITLES = {"pc": "Tessaline clock: full schematic",
          "pi": "Tessaline clock on a Raspberry Pi: full schematic"}


def draw(source="pc"):
    s = Schematic(source)
    s.title = TITLES[source]
    s.text(30, 38, s.title, size=22, weight="bold")
    plug = "the DB-25 plug's" if source == "pc" else "the Pi header's"
    s.text(30, 60, f"Print on A4 landscape at 100 % (297 x 210 mm). Pin numbers: the chips' and {plug}.",
           size=12)

    if source == "pc":
        # CN1, the plug: data pins 2 to 9 in the upper part, ground pins 18 to 25 joined below.
        pitch = 25
        connector(s, 40, 175, pitch)
        for n in (1, 10, 11, 12, 13, 14, 15, 16, 17):
            s.no_connection(*s.pins[f"CN1.{n}"])
        bus_x = s.pins["CN1.18"][0] + 22
        for n in range(18, 26):
            s.wire("GND", f"CN1.{n}", (bus_x, s.pins[f"CN1.{n}"][1]))
            if n > 18:
                s.dot(bus_x, s.pins[f"CN1.{n}"][1])
        s.wire("GND", (bus_x, s.pins["CN1.18"][1]), (bus_x, s.pins["CN1.25"][1] + 20))
        s.ground(bus_x, s.pins["CN1.25"][1] + 20)
    else:
        # The header: pins 1 to 40 in one column; 5 V and the grounds to the left.
        header(s, 100, 150, 20)
        five = s.pins["HDR.2"]
        rail_x = five[0] - 14
        s.wire("+5V", "HDR.2", (rail_x, five[1]), (rail_x, five[1] - 26))
        s.supply(rail_x, five[1] - 26, side="right")
        c6_y = five[1] + 40
        s.capacitor("C6", rail_x, c6_y, c6_y + 44, "C6\n47 uF", polarised=True, label_side="left")
        s.wire("+5V", (rail_x, five[1]), "C6.1")
        s.dot(rail_x, five[1])
        s.to_ground("C6.2")
        grounds = [s.pins[p] for p in connections.HEADER_GROUNDS]
        bus_x = grounds[0][0] - 12
        for pin, (px, py) in zip(connections.HEADER_GROUNDS, grounds):
            s.wire("GND", pin, (bus_x, py))
            if pin != connections.HEADER_GROUNDS[0]:
                s.dot(bus_x, py)
        s.wire("GND", (bus_x, grounds[0][1]), (bus_x, grounds[-1][1] + 24))
        s.ground(bus_x, grounds[-1][1] + 24)

    # The decoders, the resistors and the digits: tens above, ones below.
    decoder(s, "IC1", 420, 165, "tens: inputs 0 to 7")
    decoder(s, "IC2", 420, 490, "ones: inputs 0 to 9")
    buffer(s, "IC3", 700, 820)
    # The data lines. From the plug they run down: the one that starts higher turns down further
    # right; from the header they run up: the one that starts higher turns up further left. None cross.
    lines = connections.DATA_PINS[source]
    for bit, (line, pin) in enumerate(zip(lines, connections.DECODER_INPUTS)):
        turn = 350 - 16 * bit if source == "pc" else 262 + 16 * bit
        start, end = s.pins[line], s.pins[pin]
        s.wire("hour line" if bit == 7 else f"data bit {bit}", line, (turn, start[1]), (turn, end[1]), pin)
    s.to_ground("IC1.6", dx=-14, dy=22)

    for ic, ds, rp in connections.DECODERS:
        # The control inputs and VCC on one +5 V line above the chip; its 100 nF to ground beside it.
        tops = [f"{ic}.16", f"{ic}.3", f"{ic}.4", f"{ic}.5"]
        rail_y = s.pins[tops[0]][1]
        for a, b in zip(tops, tops[1:]):
            s.wire("+5V", a, b)
        for pin in tops[1:-1]:
            s.dot(*s.pins[pin])
        end_x = s.pins[tops[-1]][0]
        s.wire("+5V", tops[-1], (end_x + 30, rail_y))
        s.supply(end_x + 30, rail_y, side="right")
        cap = "C1" if ic == "IC1" else "C2"
        cap_x = s.pins[tops[0]][0] - 45
        s.capacitor(cap, cap_x, rail_y + 14, rail_y + 58, f"{cap}\n100 nF", label_side="left")
        s.wire("+5V", tops[0], (cap_x, rail_y), f"{cap}.1")
        s.dot(*s.pins[tops[0]])
        s.to_ground(f"{cap}.2")
        s.to_ground(f"{ic}.8", dy=12)

        digit(s, ds, 870, s.pins[f"{ic}.13"][1] - 30, "tens digit" if ds == "DS1" else "ones digit")
        for segment, number in connections.SEGMENT_OUTPUTS.items():
            x1, y = s.pins[f"{ic}.{number}"]
            x2 = s.pins[f"{ds}.{segment}"][0]
            s.resistor(f"{rp}{segment}", x1 + 40, x2 - 40, y)
            s.wire(f"{ic} {segment}", f"{ic}.{number}", f"{rp}{segment}.1")
            s.wire(f"{ds} {segment}", f"{rp}{segment}.2", f"{ds}.{segment}")
            s.text(x1 + 37, y - 5, f"{rp}{segment}", size=13)
        mid = (s.pins[f"{rp}a.1"][0] + s.pins[f"{rp}a.2"][0]) / 2
        s.text(mid, s.pins[f"{rp}a.1"][1] - 24, f"{rp}: 7 x 300 ohm", size=12, anchor="middle", weight="bold")
        s.to_supply(f"{ds}.CA", dy=-16, side="right")
    s.no_connection(*s.pins["DS2.dp"])

    # The hour line: pin 9 (header pin 38) through the 74LS07 to R1 and the tens digit's point.
    unused_x = s.pins["IC3.3"][0] - 16
    for n in (3, 5, 9, 11, 13):
        s.wire("+5V", f"IC3.{n}", (unused_x, s.pins[f"IC3.{n}"][1]))
        if n != 3:
            s.dot(unused_x, s.pins[f"IC3.{n}"][1])
    s.wire("+5V", (unused_x, s.pins["IC3.13"][1]), (unused_x, s.pins["IC3.3"][1]))
    s.supply(unused_x, s.pins["IC3.3"][1], side="left")
    for n in (4, 6, 8, 10, 12):
        s.no_connection(*s.pins[f"IC3.{n}"])
    vcc = s.pins["IC3.14"]
    cap_x = vcc[0] + 125
    s.capacitor("C3", cap_x, vcc[1] - 16, vcc[1] + 28, "C3\n100 nF")
    s.wire("+5V", "IC3.14", (vcc[0], vcc[1] - 30), (cap_x, vcc[1] - 30), "C3.1")
    s.dot(vcc[0], vcc[1] - 30)
    s.wire("+5V", (vcc[0], vcc[1] - 30), (vcc[0] - 40, vcc[1] - 30))
    s.supply(vcc[0] - 40, vcc[1] - 30, side="left")
    s.to_ground("C3.2")
    s.to_ground("IC3.7", dy=6)
    out = s.pins["IC3.2"]
    s.resistor("R1", out[0] + 40, out[0] + 140, out[1], "R1 300 ohm")
    s.wire("hour out", "IC3.2", "R1.1")
    dp = s.pins["DS1.dp"]
    s.wire("DS1 dp", "R1.2", (dp[0] + 40, out[1]), (dp[0] + 40, dp[1]), "DS1.dp")
    hour_pin = "pin 9" if source == "pc" else "header pin 38"
    for i, note in enumerate([f"The hour line: {hour_pin} through IC3, which does not",
                              "invert, to R1 and the tens digit's point. The point lights",
                              f"while {hour_pin} is low (the minutes). IC3 sinks the point's",
                              "current, and that current has no way into the line."]):
        s.text(out[0] + 25, out[1] + 48 + 17 * i, note, size=12)

    if source == "pc":
        # The supply: a 9 V adapter through D1 and a 7805, or a regulated 5 V adapter at +5V directly.
        input_jack(s, "J1", 1070, 120)
        regulator(s, "U1", 1265, 120)
        jack = s.pins["J1.+"]
        diode(s, "D1", jack[0] + 10, jack[0] + 60, jack[1], "D1\n1N4001")
        s.wire("9 V in", "J1.+", "D1.1")
        s.to_ground("J1.-", dy=30)
        c4_x = s.pins["U1.1"][0] - 20
        s.wire("9 V after D1", "D1.2", "U1.1")
        s.capacitor("C4", c4_x, s.pins["U1.1"][1] + 26, s.pins["U1.1"][1] + 70, "C4\n330 nF", label_side="below")
        s.wire("9 V after D1", (c4_x, s.pins["U1.1"][1]), "C4.1")
        s.dot(c4_x, s.pins["U1.1"][1])
        s.to_ground("C4.2")
        s.to_ground("U1.2", dy=10)
        out = s.pins["U1.3"]
        c5_x, c6_x = out[0] + 20, out[0] + 65
        s.capacitor("C5", c5_x, out[1] + 26, out[1] + 70, "C5\n100 nF", label_side="below")
        s.capacitor("C6", c6_x, out[1] + 26, out[1] + 70, "C6\n47 uF", polarised=True, label_side="below")
        s.wire("+5V", "U1.3", (c5_x, out[1]), "C5.1")
        s.wire("+5V", (c5_x, out[1]), (c6_x, out[1]), "C6.1")
        s.wire("+5V", (c6_x, out[1]), (c6_x, out[1] - 26))
        s.dot(c5_x, out[1])
        s.dot(c6_x, out[1])
        s.supply(c6_x, out[1] - 26, side="left")
        s.to_ground("C5.2")
        s.to_ground("C6.2")
    else:
        header_seen_from_above(s, 1070, 130)

    y = 330
    for text, bold in NOTES[source]:
        s.text(1070, y, text, size=12, weight="bold" if bold else "normal")
        y += 19 if text else 10
    return s


def write_png(svg_path, png_path, mode="L"):
    """Renders the SVG at PNG_DPI and stores that resolution in the PNG, so it prints at A4."""
    from PIL import Image  # Debian's python3-pil

    rendered = subprocess.run(["rsvg-convert", "--dpi-x", str(PNG_DPI), "--dpi-y", str(PNG_DPI),
                               "--background-color=white", "--format=png", svg_path],
                              check=True, capture_output=True).stdout
    picture = Image.open(io.BytesIO(rendered)).convert(mode)
    picture.save(png_path, dpi=(PNG_DPI, PNG_DPI), optimize=True)
    return picture.size


def pictures():
    """Each picture's name, its SVG text and the PNG's colour mode."""
    import breadboard

    return {"schematic": (lambda: draw("pc").svg(), "L"),
            "schematic-pi": (lambda: draw("pi").svg(), "L"),
            "breadboard": (lambda: breadboard.draw().svg(), "RGB")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--svg", help="write one picture's SVG alone to this file ('-' for standard output)")
    parser.add_argument("--picture", default="schematic", choices=sorted(pictures()),
                        help="the picture that --svg writes (default: schematic)")
    args = parser.parse_args()
    if args.svg:
        text = pictures()[args.picture][0]()
        if args.svg == "-":
            sys.stdout.write(text)
        else:
            with open(args.svg, "w", encoding="utf-8") as out:
                out.write(text)
        return
    for name, (make, mode) in pictures().items():
        svg_path = os.path.join(IMAGES, f"{name}.svg")
        with open(svg_path, "w", encoding="utf-8") as out:
            out.write(make())
        width, height = write_png(svg_path, os.path.join(IMAGES, f"{name}.png"), mode)
        print(f"{name}.svg, {name}.png: {width} x {height} pixels at {PNG_DPI} dpi")


if __name__ == "__main__":
    main()
