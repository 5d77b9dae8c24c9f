# SPDX-License-Identifier: GPL-2.0-or-later
"""The schematics and the builder's guide's connection tables describe the same clock, pin for pin.

The tables ("Every connection, to tick off", and the Pi's rows under "On a Raspberry Pi") are
written by hand; the schematics are drawn from the connection list in doc/schematic/, and their
SVGs name each net's pins and label each pin. The PC's schematic is held against the first table,
the Pi's against the first table's rows that stay on a Pi together with the Pi's own rows.
Run with: /usr/bin/python3 -m pytest -q tests/docs
"""

import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
GUIDE = SOURCE / "doc" / "building-the-clock.md"
IMAGES = SOURCE / "doc" / "images"
SVG = IMAGES / "schematic.svg"
PI_SVG = IMAGES / "schematic-pi.svg"
DRAW = SOURCE / "doc" / "schematic" / "draw.py"
# Each picture that draw.py makes, all printed at A4 landscape.
PICTURES = ["schematic", "schematic-pi", "breadboard"]
NS = {"svg": "http://www.w3.org/2000/svg"}
RAILS = {"+5 V": "+5V", "ground": "GND"}


# --- the guide's table ----------------------------------------------------------------------------

def numbers(text):
    """'18 to 25', '1 and 10 to 17', '3, 5, 9' or 'pin 3, pin 4' as a list of pin numbers."""
    found = []
    for part in re.split(r",|\band\b", text.replace("pins", "").replace("pin", "")):
        part = part.strip()
        if not part:
            continue
        span = re.fullmatch(r"(\d+)\s+to\s+(\d+)", part)
        if span:
            found.extend(range(int(span.group(1)), int(span.group(2)) + 1))
        else:
            assert re.fullmatch(r"\d+", part), f"not a pin number: {part!r}"
            found.append(int(part))
    return found


def endpoints(cell):
    """The pins (or the one rail) that a From or To cell names; [] for 'nothing'."""
    text = re.sub(r"\([^()]*\)", "", cell).replace(", joined", "").strip()
    if text in RAILS:
        return [f"net:{RAILS[text]}"]
    if text == "nothing":
        return []
    match = re.fullmatch(r"DB-25 (pins? .+)", text)
    if match:
        return [f"CN1.{n}" for n in numbers(match.group(1))]
    match = re.fullmatch(r"((?:IC|U)\d) (pins? .+)", text)
    if match:
        return [f"{match.group(1)}.{n}" for n in numbers(match.group(2))]
    match = re.fullmatch(r"(DS\d) (segment ([a-g])|decimal point|common anode)", text)
    if match:
        pin = match.group(3) or {"decimal point": "dp", "common anode": "CA"}[match.group(2)]
        return [f"{match.group(1)}.{pin}"]
    match = re.fullmatch(r"(J\d) ([+-])", text)
    if match:
        return [f"{match.group(1)}.{match.group(2)}"]
    match = re.fullmatch(r"header (pins? .+)", text)
    if match:
        return [f"HDR.{n}" for n in numbers(match.group(1))]
    if text == "every other header pin":
        return ["HDR.*"]
    raise AssertionError(f"the table names something the test cannot read: {cell!r}")


def table_rows(text, heading="Every connection, to tick off"):
    """(from, to, through) of each row of the table under a heading of the guide."""
    section = text.split(f"## {heading}\n", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        if line.startswith("| [ ] |"):
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            assert len(cells) == 4, line
            through = re.match(r"(R\d+|RP\d[a-g]|C\d+|D\d+)\b", cells[3]).group(1) if cells[3] else None
            rows.append((cells[1], cells[2], through))
    return rows


# The parts that a clock on the Pi's header leaves out: the plug and the 9 V supply.
PC_ONLY = re.compile(r"^(CN1|J1|U1|D1|C4|C5)\.")


def pi_rows(text):
    """The rows of the main table that stay on a Pi, then the Pi's own rows, "every other header
    pin" spelled out as the header pins that no other row names."""
    kept = [row for row in table_rows(text)
            if not any(PC_ONLY.match(pin) for pin in endpoints(row[0]) + endpoints(row[1]))
            and not (row[2] and PC_ONLY.match(row[2] + "."))]
    own = table_rows(text, "On a Raspberry Pi")
    return kept + own


class Groups:
    """Union-find over pin names."""

    def __init__(self):
        self.parent = {}

    def find(self, item):
        self.parent.setdefault(item, item)
        while self.parent[item] != item:
            self.parent[item] = self.parent[self.parent[item]]
            item = self.parent[item]
        return item

    def join(self, *items):
        for item in items[1:]:
            self.parent[self.find(item)] = self.find(items[0])

    def sets(self):
        result = {}
        for item in list(self.parent):
            result.setdefault(self.find(item), set()).add(item)
        return list(result.values())


def table_connections(text, rows=None):
    """The nets that the table makes, and the pins it says stay free.

    A row with a part in its Through column joins From to the part's pin 1 and To to its pin 2.
    """
    rows = table_rows(text) if rows is None else rows
    named = {pin for source, target, _ in rows for pin in endpoints(source) + endpoints(target)}
    others = [f"HDR.{n}" for n in range(1, 41) if f"HDR.{n}" not in named]
    groups, free = Groups(), set()
    for source, target, through in rows:
        sources = [pin for cell in [source] for pin in endpoints(cell)]
        sources = others if sources == ["HDR.*"] else sources
        targets = endpoints(target)
        assert sources, f"a row from nothing: {source!r}"
        if not targets and through is None:
            free.update(sources)
        elif through is None:
            groups.join(*sources, *targets)
        else:
            groups.join(*sources, f"{through}.1")
            groups.join(*targets, f"{through}.2")
    return groups.sets(), free


# --- the schematic --------------------------------------------------------------------------------

def schematic(svg=SVG):
    """Its nets (name -> pins) and its pin labels (pin -> (text, x, y))."""
    root = ElementTree.parse(svg).getroot()
    nets = {group.get("data-net"): set(group.get("data-pins").split())
            for group in root.iterfind(".//svg:g[@class='net']", NS)}
    labels = {text.get("data-pin"): (text.text, float(text.get("data-x")), float(text.get("data-y")))
              for text in root.iterfind(".//svg:text[@class='pin']", NS)}
    return nets, labels


def schematic_groups(nets):
    """The schematic's nets as sets of pins, the two rails named as the table names them."""
    result = []
    for name, pins in nets.items():
        group = set(pins)
        if name in RAILS.values():
            group.add(f"net:{name}")
        result.append(group)
    return result


def tables(which):
    """(the SVG, the table's rows) of each schematic."""
    text = GUIDE.read_text(encoding="utf-8")
    return (SVG, table_rows(text)) if which == "pc" else (PI_SVG, pi_rows(text))


BOTH = pytest.mark.parametrize("which", ["pc", "pi"])


@BOTH
def test_the_schematic_has_the_tables_nets_and_no_other(which):
    svg, rows = tables(which)
    table, _ = table_connections(GUIDE.read_text(encoding="utf-8"), rows)
    drawn = schematic_groups(schematic(svg)[0])
    as_sets = lambda groups: sorted(sorted(group) for group in groups)  # noqa: E731
    missing = [sorted(group) for group in table if group not in drawn]
    extra = [sorted(group) for group in drawn if group not in table]
    assert (missing, extra) == ([], []), "table nets not drawn, drawn nets not in the table"
    assert as_sets(table) == as_sets(drawn)


@BOTH
def test_the_pins_the_table_leaves_free_are_drawn_free(which):
    svg, rows = tables(which)
    _, free = table_connections(GUIDE.read_text(encoding="utf-8"), rows)
    nets, labels = schematic(svg)
    joined = set().union(*nets.values())
    assert free and free <= set(labels), sorted(free - set(labels))
    assert sorted(free & joined) == []


@BOTH
def test_every_chip_and_plug_pin_of_the_table_is_labelled_with_its_number(which):
    svg, rows = tables(which)
    named = {pin for source, target, _ in rows for pin in endpoints(source) + endpoints(target)
             if re.match(r"(CN|IC|U|HDR)\d*\.\d", pin)}
    _, labels = schematic(svg)
    wrong = {pin: labels.get(pin, (None,))[0] for pin in named
             if labels.get(pin, (None,))[0] != pin.split(".")[1]}
    assert wrong == {}
    plug = {f"CN1.{n}" for n in range(1, 26)} if which == "pc" else {f"HDR.{n}" for n in range(29, 39)}
    assert plug <= named, "the table names every pin of the plug's data and ground"


@BOTH
def test_every_net_line_ends_on_its_own_pins_only(which):
    """The drawing shows what the connection list says: a pin's wire belongs to its pin's net."""
    svg, _ = tables(which)
    root = ElementTree.parse(svg).getroot()
    _, labels = schematic(svg)
    at = {}
    for pin, (_, x, y) in labels.items():
        at.setdefault((x, y), set()).add(pin)
    for group in root.iterfind(".//svg:g[@class='net']", NS):
        pins = set(group.get("data-pins").split())
        ends = set()
        for polyline in group.iterfind("svg:polyline", NS):
            points = [tuple(float(v) for v in pair.split(",")) for pair in polyline.get("points").split()]
            ends.update((points[0], points[-1]))
        labelled = {pin for pin in pins if pin in labels}
        assert {labels[pin][1:] for pin in labelled} <= ends, group.get("data-net")
        strangers = {pin for end in ends for pin in at.get(end, set())} - pins
        assert strangers == set(), group.get("data-net")


@pytest.mark.parametrize("picture", PICTURES)
def test_the_committed_svg_is_what_the_source_draws(picture):
    drawn = subprocess.run([sys.executable, str(DRAW), "--svg", "-", "--picture", picture], capture_output=True,
                           text=True, check=True, timeout=60).stdout
    assert drawn == (IMAGES / f"{picture}.svg").read_text(encoding="utf-8"), \
        "run doc/schematic/draw.py and commit what it writes"


@pytest.mark.parametrize("picture", PICTURES)
def test_the_svg_and_png_state_their_print_size(picture):
    root = ElementTree.parse(IMAGES / f"{picture}.svg").getroot()
    assert (root.get("width"), root.get("height")) == ("297mm", "210mm")
    data = (IMAGES / f"{picture}.png").read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack_from(">II", data, 16)
    chunk = data.index(b"pHYs")
    per_metre_x, per_metre_y, unit = struct.unpack_from(">IIB", data, chunk + 4)
    assert unit == 1 and per_metre_x == per_metre_y
    # At its stated resolution the picture is A4 landscape, within a pixel.
    assert width / per_metre_x * 1000 == pytest.approx(297, abs=1000 / per_metre_x)
    assert height / per_metre_y * 1000 == pytest.approx(210, abs=1000 / per_metre_y)


# --- the table's reader, on rows with known meaning -------------------------------------------------

@pytest.mark.parametrize("cell, pins", [
    ("DB-25 pin 2 (data bit 0)", ["CN1.2"]),
    ("DB-25 pins 18 to 25, joined", [f"CN1.{n}" for n in range(18, 26)]),
    ("DB-25 pins 1 and 10 to 17", ["CN1.1"] + [f"CN1.{n}" for n in range(10, 18)]),
    ('IC1 pin 3 (LT), pin 4 (BI/RBO), pin 5 (RBI, "BL")', ["IC1.3", "IC1.4", "IC1.5"]),
    ("IC3 pins 3, 5, 9, 11, 13 (inputs 2A to 6A, unused)", ["IC3.3", "IC3.5", "IC3.9", "IC3.11", "IC3.13"]),
    ("U1 pin 2 (ground, and the tab)", ["U1.2"]),
    ("DS1 decimal point (its cathode)", ["DS1.dp"]),
    ("DS2 common anode (every anode pin)", ["DS2.CA"]),
    ("DS1 segment g", ["DS1.g"]),
    ("J1 - (the adapter's ground)", ["J1.-"]),
    ("header pin 29 (GPIO 5, data bit 0)", ["HDR.29"]),
    ("header pins 30, 34 and 39", ["HDR.30", "HDR.34", "HDR.39"]),
    ("+5 V", ["net:+5V"]),
    ("ground", ["net:GND"]),
    ("nothing", []),
])
def test_reader_of_table_cells(cell, pins):
    assert endpoints(cell) == pins


def test_reader_fails_on_a_cell_it_cannot_read():
    with pytest.raises(AssertionError):
        endpoints("the other plug, pin 3")


def test_a_wrong_pin_in_the_table_shows_as_a_difference():
    text = GUIDE.read_text(encoding="utf-8").replace("| DB-25 pin 4 (data bit 2) | IC1 pin 2 (C) |",
                                                     "| DB-25 pin 4 (data bit 2) | IC1 pin 6 (D) |")
    table, _ = table_connections(text)
    drawn = schematic_groups(schematic()[0])
    assert any(group not in drawn for group in table)


def test_a_wrong_pin_in_the_pi_table_shows_as_a_difference():
    text = GUIDE.read_text(encoding="utf-8").replace("| header pin 32 (GPIO 12, data bit 2) |",
                                                     "| header pin 31 (GPIO 12, data bit 2) |")
    table, _ = table_connections(text, pi_rows(text))
    drawn = schematic_groups(schematic(PI_SVG)[0])
    assert any(group not in drawn for group in table)


def test_a_row_without_its_diode_shows_as_a_difference():
    text = GUIDE.read_text(encoding="utf-8").replace("| D1, 1N4001 (its band towards U1) |", "| |")
    table, _ = table_connections(text)
    drawn = schematic_groups(schematic()[0])
    assert any(group not in drawn for group in table)
