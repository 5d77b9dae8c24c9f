# SPDX-License-Identifier: GPL-2.0-or-later
"""The clock's connection list, one for the PC's DB-25 and one for the Raspberry Pi's header.

Every picture of the clock (the full schematic, the Pi's schematic, the breadboard layout) is drawn
from these lists and checks that it drew each net exactly, so that no two pictures can disagree.
A pin is "PART.PIN": "IC1.7", "CN1.2", "HDR.29", "RP1a.1"; a two-pin part's pin 1 is the end that
the builder's guide's table names first (a diode's anode, a polarised capacitor's +).
"""

# The eight data lines in bit order: tens bits 0 to 2, ones bits 0 to 3, the hour line.
DECODER_INPUTS = ["IC1.7", "IC1.1", "IC1.2", "IC2.7", "IC2.1", "IC2.2", "IC2.6", "IC3.1"]
DATA_PINS = {
    "pc": [f"CN1.{n}" for n in range(2, 10)],
    "pi": [f"HDR.{n}" for n in (29, 31, 32, 33, 35, 36, 37, 38)],
}
# The 74LS47's segment outputs, a to g.
SEGMENT_OUTPUTS = dict(zip("abcdefg", (13, 12, 11, 10, 9, 15, 14)))
DECODERS = (("IC1", "DS1", "RP1"), ("IC2", "DS2", "RP2"))

# The Raspberry Pi's 40-pin header, by pin number.
HEADER = {
    1: "3V3", 2: "5V", 3: "GPIO2", 4: "5V", 5: "GPIO3", 6: "GND", 7: "GPIO4", 8: "GPIO14",
    9: "GND", 10: "GPIO15", 11: "GPIO17", 12: "GPIO18", 13: "GPIO27", 14: "GND", 15: "GPIO22",
    16: "GPIO23", 17: "3V3", 18: "GPIO24", 19: "GPIO10", 20: "GND", 21: "GPIO9", 22: "GPIO25",
    23: "GPIO11", 24: "GPIO8", 25: "GND", 26: "GPIO7", 27: "GPIO0", 28: "GPIO1", 29: "GPIO5",
    30: "GND", 31: "GPIO6", 32: "GPIO12", 33: "GPIO13", 34: "GND", 35: "GPIO19", 36: "GPIO16",
    37: "GPIO26", 38: "GPIO20", 39: "GND", 40: "GPIO21",
}
HEADER_5V = ["HDR.2"]
HEADER_GROUNDS = ["HDR.30", "HDR.34", "HDR.39"]


def nets(source):
    """Net name -> the pins it joins, for source "pc" (DB-25, 9 V adapter) or "pi" (the header)."""
    result = {}
    for bit, (line, target) in enumerate(zip(DATA_PINS[source], DECODER_INPUTS)):
        result["hour line" if bit == 7 else f"data bit {bit}"] = [line, target]
    for ic, ds, rp in DECODERS:
        for segment, number in SEGMENT_OUTPUTS.items():
            result[f"{ic} {segment}"] = [f"{ic}.{number}", f"{rp}{segment}.1"]
            result[f"{ds} {segment}"] = [f"{rp}{segment}.2", f"{ds}.{segment}"]
    result["hour out"] = ["IC3.2", "R1.1"]
    result["DS1 dp"] = ["R1.2", "DS1.dp"]
    plus = ["IC1.16", "IC1.3", "IC1.4", "IC1.5", "C1.1", "IC2.16", "IC2.3", "IC2.4", "IC2.5", "C2.1",
            "IC3.14", "C3.1", "IC3.3", "IC3.5", "IC3.9", "IC3.11", "IC3.13", "DS1.CA", "DS2.CA", "C6.1"]
    ground = ["IC1.6", "IC1.8", "C1.2", "IC2.8", "C2.2", "IC3.7", "C3.2", "C6.2"]
    if source == "pc":
        result["9 V in"] = ["J1.+", "D1.1"]
        result["9 V after D1"] = ["D1.2", "U1.1", "C4.1"]
        plus += ["U1.3", "C5.1"]
        ground += [f"CN1.{n}" for n in range(18, 26)] + ["J1.-", "C4.2", "U1.2", "C5.2"]
    else:
        plus += HEADER_5V
        ground += HEADER_GROUNDS
    result["+5V"] = plus
    result["GND"] = ground
    return result


def free(source):
    """The pins that stay unconnected."""
    pins = [f"IC3.{n}" for n in (4, 6, 8, 10, 12)] + ["DS2.dp"]
    if source == "pc":
        return [f"CN1.{n}" for n in (1, *range(10, 18))] + pins
    used = {pin for joined in nets("pi").values() for pin in joined}
    return [f"HDR.{n}" for n in HEADER if f"HDR.{n}" not in used] + pins
