#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Draws the clock's full schematic, every pin by number, as doc/images/schematic.svg and .png.

The drawing is the connection list: each net is drawn from the pins it joins, and the SVG keeps the
list readable by a program (each net's group names its pins, each pin's label names its pin and
where its wire ends), so that a test can hold it against the builder's guide's table.

    /usr/bin/python3 doc/schematic/draw.py            # writes schematic.svg and schematic.png
    /usr/bin/python3 doc/schematic/draw.py --svg -    # the SVG alone, on standard output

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
IMAGES = os.path.join(HERE, "..", "images")

# A4 landscape at 5 drawing units a millimetre.
WIDTH_MM, HEIGHT_MM = 297, 210
UNITS_PER_MM = 5
WIDTH, HEIGHT = WIDTH_MM * UNITS_PER_MM, HEIGHT_MM * UNITS_PER_MM
PNG_DPI = 200

FONT = "DejaVu Sans, Verdana, sans-serif"
STUB = 30  # length of a pin's line outside a part's box


class Schematic:
    def __init__(self):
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

    def svg(self):
        self.check()
        out = io.StringIO()
        out.write(f'<?xml version="1.0" encoding="UTF-8"?>\n'
                  f'<!-- Drawn by doc/schematic/draw.py: edit that, not this. -->\n'
                  f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH_MM}mm" height="{HEIGHT_MM}mm" '
                  f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="{FONT}">\n'
                  f'<title>Tessaline clock: full schematic</title>\n'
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
        s.pin(f"CN1.{n}", x + box_w + STUB, py, str(n), x + 22, py + 4.5, size=12)


def decoder(s, name, x, y, role):
    """A 74LS47: inputs at the left, segment outputs at the right, supply and control on top."""
    w, h, pitch = 200, 228, 28
    s.rect(x, y, w, h)
    s.text(x, y + h + 22, f"{name}  74LS47", size=15, weight="bold")
    s.text(x, y + h + 38, role, size=11)
    for i, (number, label) in enumerate([(7, "A"), (1, "B"), (2, "C"), (6, "D")]):
        py = y + 60 + pitch * i
        s.line((x - STUB, py), (x, py))
        s.pin(f"{name}.{number}", x - STUB, py, str(number), x - 15, py - 4, size=11)
        s.text(x + 7, py + 4.5, label, size=12)
    for i, (number, label) in enumerate([(13, "a"), (12, "b"), (11, "c"), (10, "d"), (9, "e"), (15, "f"), (14, "g")]):
        py = y + 30 + pitch * i
        s.line((x + w, py), (x + w + STUB, py))
        s.pin(f"{name}.{number}", x + w + STUB, py, str(number), x + w + 15, py - 4, size=11)
        s.text(x + w - 7, py + 4.5, label, size=12, anchor="end")
    for i, (number, label) in enumerate([(16, "VCC"), (3, "LT"), (4, "BI/RBO"), (5, "RBI")]):
        px = x + 25 + 50 * i
        s.line((px, y - STUB), (px, y))
        s.pin(f"{name}.{number}", px, y - STUB, str(number), px + 4, y - 6, anchor="start", size=11)
        s.text(px, y + 17, label, size=10.5, anchor="middle")
    gx = x + w - 40
    s.line((gx, y + h), (gx, y + h + STUB))
    s.pin(f"{name}.8", gx, y + h + STUB, "8", gx + 4, y + h + 14, anchor="start", size=11)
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
        s.pin(f"{name}.{n_in}", x - STUB, py, str(n_in), x - 15, py - 4, size=11)
        s.text(x + 7, py + 4.5, l_in, size=11)
        s.line((x + w, py), (x + w + STUB, py))
        s.pin(f"{name}.{n_out}", x + w + STUB, py, str(n_out), x + w + 15, py - 4, size=11)
        s.text(x + w - 7, py + 4.5, l_out, size=11, anchor="end")
    s.line((x + w / 2, y - STUB), (x + w / 2, y))
    s.pin(f"{name}.14", x + w / 2, y - STUB, "14", x + w / 2 + 4, y - 6, anchor="start", size=11)
    s.text(x + w / 2, y + 15, "VCC", size=10.5, anchor="middle")
    s.line((x + w / 2, y + h), (x + w / 2, y + h + 20))
    s.pin(f"{name}.7", x + w / 2, y + h + 20, "7", x + w / 2 + 4, y + h + 14, anchor="start", size=11)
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
        s.pin(f"{name}.{segment}", x - STUB, py, segment, x + 8, py + 4.5, anchor="start", size=12)
    py = y + 230
    s.line((x + w, py), (x + w + STUB, py))
    s.pin(f"{name}.dp", x + w + STUB, py, "dp", x + w - 7, py + 4.5, anchor="end", size=12)
    s.line((x + w / 2, y - STUB), (x + w / 2, y))
    s.pin(f"{name}.CA", x + w / 2, y - STUB, "CA", x + w / 2, y + 16, anchor="middle", size=11)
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
    for segment, (lx, ly) in zip("abcdefg", [(fx + fw / 2, fy - 6), (fx + fw + 9, fy + fh / 4 + 4),
                                             (fx + fw + 9, fy + 3 * fh / 4 + 4), (fx + fw / 2, fy + fh + 16),
                                             (fx - 9, fy + 3 * fh / 4 + 4), (fx - 9, fy + fh / 4 + 4),
                                             (fx + fw / 2, fy + fh / 2 - 6)]):
        s.text(lx, ly, segment, size=9, anchor="middle", style="italic")


def regulator(s, name, x, y):
    """A 7805 seen as a box: 1 input at the left, 3 output at the right, 2 ground (and tab) below."""
    w, h = 90, 60
    s.rect(x, y, w, h)
    s.text(x + w / 2, y - 10, f"{name}  7805", size=15, anchor="middle", weight="bold")
    s.text(x + 7, y + 24, "IN", size=11)
    s.text(x + w - 7, y + 24, "OUT", size=11, anchor="end")
    s.text(x + w / 2, y + h - 8, "GND", size=10.5, anchor="middle")
    s.line((x - STUB, y + 20), (x, y + 20))
    s.pin(f"{name}.1", x - STUB, y + 20, "1", x - 15, y + 16, size=11)
    s.line((x + w, y + 20), (x + w + STUB, y + 20))
    s.pin(f"{name}.3", x + w + STUB, y + 20, "3", x + w + 15, y + 16, size=11)
    s.line((x + w / 2, y + h), (x + w / 2, y + h + 20))
    s.pin(f"{name}.2", x + w / 2, y + h + 20, "2", x + w / 2 + 4, y + h + 14, anchor="start", size=11)


def input_jack(s, name, x, y):
    """The supply's input: + above, - below, wires leave at the right."""
    s.rect(x, y, 40, 70, rx=6)
    s.text(x + 20, y - 10, name, size=15, anchor="middle", weight="bold")
    for sign, py in (("+", y + 20), ("-", y + 50)):
        s.line((x + 40, py), (x + 40 + STUB, py))
        s.pin(f"{name}.{sign}", x + 40 + STUB, py, sign, x + 20, py + 5, size=15, weight="bold")


# --- the clock ------------------------------------------------------------------------------------

NOTES = [
    ("Supply", True),
    ("J1: a 9 V adapter, on a socket that goes off with the PC.", False),
    ("U1: 7805 with a small heatsink (about 1 W); tab = ground.", False),
    ("C4, C5: at U1's pins. C6: 10 to 100 uF, where the supply", False),
    ("comes in. A regulated 5 V adapter instead: leave out U1,", False),
    ("C4, C5; its + to +5V, its - to ground; C6 stays.", False),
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
    ("Digits: common anode, one LED per segment (1.7 to 2.2 V);", False),
    ("the digit's pin numbers: from its data sheet.", False),
]


def draw():
    s = Schematic()
    s.text(30, 38, "Tessaline clock: full schematic", size=22, weight="bold")
    s.text(30, 60, "Print on A4 landscape at 100 % (297 x 210 mm). Pin numbers: the chips' and the "
           "DB-25 plug's.", size=12)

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

    # The decoders, the resistors and the digits: tens above, ones below.
    decoder(s, "IC1", 420, 165, "tens: inputs 0 to 7")
    decoder(s, "IC2", 420, 490, "ones: inputs 0 to 9")
    # The data lines: the one that starts higher turns down further right, so that none cross.
    data = [(2, "IC1.7"), (3, "IC1.1"), (4, "IC1.2"), (5, "IC2.7"), (6, "IC2.1"), (7, "IC2.2"), (8, "IC2.6")]
    for i, (n, pin) in enumerate(data):
        turn = 350 - 16 * i
        start, end = s.pins[f"CN1.{n}"], s.pins[pin]
        s.wire(f"data bit {n - 2}", f"CN1.{n}", (turn, start[1]), (turn, end[1]), pin)
    s.to_ground("IC1.6", dx=-14, dy=22)

    for ic, ds, rp in (("IC1", "DS1", "RP1"), ("IC2", "DS2", "RP2")):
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
        for number, segment in zip((13, 12, 11, 10, 9, 15, 14), "abcdefg"):
            x1, y = s.pins[f"{ic}.{number}"]
            x2 = s.pins[f"{ds}.{segment}"][0]
            s.resistor(f"{rp}{segment}", x1 + 40, x2 - 40, y)
            s.wire(f"{ic} {segment}", f"{ic}.{number}", f"{rp}{segment}.1")
            s.wire(f"{ds} {segment}", f"{rp}{segment}.2", f"{ds}.{segment}")
            s.text(x1 + 40, y + 13, f"{rp}{segment}", size=9)
        mid = (s.pins[f"{rp}a.1"][0] + s.pins[f"{rp}a.2"][0]) / 2
        s.text(mid, s.pins[f"{rp}a.1"][1] - 14, f"{rp}: 7 x 300 ohm", size=12, anchor="middle", weight="bold")
        s.to_supply(f"{ds}.CA", dy=-16, side="right")
    s.no_connection(*s.pins["DS2.dp"])

    # The hour line: pin 9 through the 74LS07 to R1 and the tens digit's point.
    buffer(s, "IC3", 700, 820)
    start, end = s.pins["CN1.9"], s.pins["IC3.1"]
    s.wire("hour line", "CN1.9", (350 - 16 * 7, start[1]), (350 - 16 * 7, end[1]), "IC3.1")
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
    for i, note in enumerate(["The hour line: pin 9 through IC3, which does not invert,",
                              "to R1 and the tens digit's point. The point lights while",
                              "pin 9 is low (the minutes). IC3 sinks the point's current,",
                              "not the port, and that current has no way into pin 9."]):
        s.text(out[0] + 25, out[1] + 48 + 17 * i, note, size=12)

    # The supply: a 9 V adapter through a 7805, or a regulated 5 V adapter at +5V directly.
    input_jack(s, "J1", 1070, 120)
    regulator(s, "U1", 1240, 120)
    s.wire("9 V in", "J1.+", "U1.1")
    s.to_ground("J1.-", dy=30)
    c4_x = s.pins["U1.1"][0] - 30
    s.capacitor("C4", c4_x, s.pins["U1.1"][1] + 26, s.pins["U1.1"][1] + 70, "C4\n330 nF", label_side="below")
    s.wire("9 V in", (c4_x, s.pins["U1.1"][1]), "C4.1")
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

    y = 330
    for text, bold in NOTES:
        s.text(1070, y, text, size=12, weight="bold" if bold else "normal")
        y += 19 if text else 10
    return s


def write_png(svg_path, png_path):
    """Renders the SVG at PNG_DPI and stores that resolution in the PNG, so it prints at A4."""
    from PIL import Image  # Debian's python3-pil

    rendered = subprocess.run(["rsvg-convert", "--dpi-x", str(PNG_DPI), "--dpi-y", str(PNG_DPI),
                               "--background-color=white", "--format=png", svg_path],
                              check=True, capture_output=True).stdout
    picture = Image.open(io.BytesIO(rendered)).convert("L")
    picture.save(png_path, dpi=(PNG_DPI, PNG_DPI), optimize=True)
    return picture.size


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--svg", help="write the SVG alone to this file ('-' for standard output)")
    args = parser.parse_args()
    text = draw().svg()
    if args.svg:
        if args.svg == "-":
            sys.stdout.write(text)
        else:
            with open(args.svg, "w", encoding="utf-8") as out:
                out.write(text)
        return
    svg_path = os.path.join(IMAGES, "schematic.svg")
    with open(svg_path, "w", encoding="utf-8") as out:
        out.write(text)
    width, height = write_png(svg_path, os.path.join(IMAGES, "schematic.png"))
    print(f"schematic.svg, schematic.png: {width} x {height} pixels at {PNG_DPI} dpi")


if __name__ == "__main__":
    main()
