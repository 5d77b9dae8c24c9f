# SPDX-License-Identifier: GPL-2.0-or-later
"""The breadboard layout makes exactly the builder's guide's connection table, and can be built.

The picture is read back as a builder would wire it: the board's strips (five holes of a column on
each side of the channel, each rail along its length), the parts' pins in their holes (the two
common pins of a digit joined inside it), the wires' two ends. The nets that come out must be the
table's nets, no more and no fewer; the pins the table leaves free must touch nothing.
Run with: /usr/bin/python3 -m pytest -q tests/docs
"""

import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
from test_schematic import GUIDE, Groups, table_connections  # noqa: E402

SOURCE = Path(__file__).resolve().parents[2]
SVG = SOURCE / "doc" / "images" / "breadboard.svg"
NS = {"svg": "http://www.w3.org/2000/svg"}
RAIL_NETS = {"T+": "+5V", "B+": "+5V", "T-": "GND", "B-": "GND"}
HOLE = re.compile(r"(T\+|T-|B\+|B-|[a-j])(\d+)")


def strip_of(hole, columns):
    match = HOLE.fullmatch(hole)
    assert match, f"not a hole: {hole}"
    row, column = match.group(1), int(match.group(2))
    assert 1 <= column <= columns, f"{hole} is off the board"
    if row in RAIL_NETS:
        return f"rail {row}"
    return f"{'top' if row in 'abcde' else 'bottom'} {column}"


def read(svg_text):
    """(parts: name -> [(pin, hole)], wires: [(from, to)], columns) from the picture."""
    root = ElementTree.fromstring(svg_text)
    board = root.find(".//svg:g[@class='board']", NS)
    columns = int(board.get("data-columns"))
    parts = {}
    for group in root.iterfind(".//svg:g[@class='part']", NS):
        pairs = [item.split(":", 1) for item in group.get("data-pins").split()]
        parts[group.get("data-part")] = pairs
    wires = [(path.get("data-from"), path.get("data-to"))
             for path in root.iterfind(".//svg:path[@class='wire']", NS)]
    return parts, wires, columns


def connections(svg_text):
    """The nets the board makes (sets of part pins, a rail's net as net:+5V or net:GND), the pins
    found on it, and every hole with what is in it."""
    parts, wires, columns = read(svg_text)
    groups, in_hole, pins = Groups(), {}, set()
    for name, pairs in parts.items():
        for pin, place in pairs:
            part_pin = f"{name}.{pin}"
            pins.add(part_pin)
            if HOLE.fullmatch(place):
                in_hole.setdefault(place, []).append(part_pin)
                groups.join(part_pin, place, "strip " + strip_of(place, columns))
            else:
                assert place == part_pin, f"{part_pin} is neither in a hole nor off the board"
                groups.join(part_pin)
    for start, end in wires:
        for place in (start, end):
            if HOLE.fullmatch(place):
                in_hole.setdefault(place, []).append(f"wire {start} to {end}")
                groups.join(place, "strip " + strip_of(place, columns))
            else:
                assert place in pins, f"a wire ends on {place}, which is no pin"
        groups.join(start, end)
    for rail, net in RAIL_NETS.items():
        groups.join(f"strip rail {rail}", f"net:{net}")
    nets = []
    for group in groups.sets():
        members = {item for item in group if "." in item or item.startswith("net:")}
        if len(members) > 1:
            nets.append(members)
    return nets, pins, in_hole


@pytest.fixture(scope="module")
def board():
    return connections(SVG.read_text(encoding="utf-8"))


@pytest.fixture(scope="module")
def table():
    return table_connections(GUIDE.read_text(encoding="utf-8"))


def test_every_connection_of_the_table_is_on_the_board_and_no_other(board, table):
    nets, _, _ = board
    table_nets, _ = table
    missing = [sorted(net) for net in table_nets if net not in nets]
    extra = [sorted(net) for net in nets if net not in table_nets]
    assert (missing, extra) == ([], [])


def test_every_part_of_the_table_is_on_the_board(board, table):
    _, pins, _ = board
    table_nets, free = table
    named = {pin for net in table_nets for pin in net if not pin.startswith("net:")} | free
    assert sorted(named - pins) == []


def test_the_pins_the_table_leaves_free_touch_nothing(board, table):
    nets, _, _ = board
    _, free = table
    assert free and sorted(free & set().union(*nets)) == []


def test_each_hole_holds_one_lead(board):
    _, _, in_hole = board
    assert {hole: things for hole, things in in_hole.items() if len(things) > 1} == {}


def test_the_chips_sit_across_the_channel_pin_1_at_the_lower_left():
    parts, _, _ = read(SVG.read_text(encoding="utf-8"))
    for name in ("IC1", "IC2", "IC3"):
        holes = dict(parts[name])
        count = len(holes)
        first = int(holes["1"][1:])
        for k in range(1, count // 2 + 1):
            # Anticlockwise seen from above, the notch to the left: 1 .. n along row f, then back along e.
            assert holes[str(k)] == f"f{first + k - 1}", (name, k)
            assert holes[str(count + 1 - k)] == f"e{first + k - 1}", (name, count + 1 - k)


@pytest.mark.parametrize("change, fault", [
    (lambda text: text.replace('data-to="B-', 'data-to="B+', 1), "a ground wire on the +5 V rail"),
    (lambda text: re.sub(r'(data-part="RP1a" data-pins="1:)d(\d+)', r"\1c\2", text), "nothing: same strip"),
    (lambda text: re.sub(r'(data-part="RP1a" data-pins="1:d\d+ 2:)g(\d+)', r"\1d\2", text),
     "a resistor with both legs in one strip"),
    (lambda text: text.replace('data-from="CN1.18" data-to="CN1.19"', 'data-from="CN1.18" data-to="CN1.17"'),
     "a plug pin joined that should stay free"),
])
def test_the_reader_sees_a_moved_lead(table, change, fault):
    text = SVG.read_text(encoding="utf-8")
    changed = change(text)
    assert changed != text, "the change found nothing to change"
    nets, _, _ = connections(changed)
    table_nets, free = table
    differs = any(net not in nets for net in table_nets) or bool(free & set().union(*nets))
    assert differs == (fault != "nothing: same strip"), fault
