#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes the C++ table of the diagrams' texts and their places, read from the drawings from which
the diagram bitmaps are made, so that a picture drawn in character cells can show them as text.

    diagram_labels.py RESOURCE_SCRIPT OUTPUT.cpp

Each BITMAP of the resource script, diagrams/NAME.bmp, is drawn from diagrams/NAME.svg. A text's
place is its anchor on the baseline, as the drawing gives it; lines of running text set one under
the other in one style are joined into one paragraph.
"""
import re
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"


def translation(element):
    found = re.match(r"translate\(\s*([-\d.]+)[\s,]+([-\d.]+)\s*\)", element.get("transform", ""))
    return (float(found[1]), float(found[2])) if found else (0.0, 0.0)


def texts(element, style, offset, out):
    style = dict(style)
    for key in ("font-size", "font-weight", "text-anchor"):
        if element.get(key) is not None:
            style[key] = element.get(key)
    dx, dy = translation(element)
    offset = (offset[0] + dx, offset[1] + dy)
    if element.tag == SVG + "text":
        text = "".join(element.itertext()).strip()
        if text:
            out.append({"x": round(float(element.get("x", 0)) + offset[0]),
                        "y": round(float(element.get("y", 0)) + offset[1]),
                        "size": round(float(style["font-size"])), "bold": style["font-weight"] == "bold",
                        "anchor": {"start": "s", "middle": "m", "end": "e"}[style["text-anchor"]],
                        "paragraph": False, "text": " ".join(text.split())})
        return
    for child in element:
        texts(child, style, offset, out)


def joined(labels):
    """Running text: lines with blanks, in one style, each right under the one before."""
    out = []
    for label in labels:
        last = out[-1] if out else None
        if (last and " " in label["text"] and " " in last["text"]
                and all(last[k] == label[k] for k in ("x", "size", "bold", "anchor"))
                and 0 < label["y"] - last["last_y"] <= 2 * label["size"]):
            last["text"] += " " + label["text"]
            last["paragraph"] = True
            last["last_y"] = label["y"]
            continue
        out.append(dict(label, last_y=label["y"]))
    return out


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main(script, output):
    directory = script.rsplit("/", 1)[0]
    tables, entries = [], []
    with open(script, encoding="utf-8") as lines:
        for line in lines:
            found = re.match(r'^(\d+)\s+BITMAP\s+"([^"]+)\.bmp"', line)
            if not found:
                continue
            identifier, name = found[1], found[2]
            labels = []
            texts(ET.parse(f"{directory}/{name}.svg").getroot(),
                  {"font-size": "16", "font-weight": "normal", "text-anchor": "start"}, (0, 0), labels)
            rows = [f"    {{{l['x']}, {l['y']}, {l['size']}, {str(l['bold']).lower()}, '{l['anchor']}', "
                    f"{str(l['paragraph']).lower()}, {l['last_y']}, {c_string(l['text'])}}}," for l in joined(labels)]
            tables.append(f"const graphics::Label Labels{identifier}[] = {{\n" + "\n".join(rows) + "\n};\n")
            entries.append(f"    case {identifier}:\n      return Labels{identifier};\n")
    with open(output, "w", encoding="utf-8") as out:
        out.write("// Written by the build from the diagrams' drawings; do not edit.\n"
                  "#include \"platform/posix/embedded_resources.h\"\n\n"
                  "namespace platform::posix {\n\nnamespace {\n\n" + "\n".join(tables) +
                  "\n}  // namespace\n\n"
                  "std::span<const graphics::Label> EmbeddedLabels(int id) {\n  switch (id) {\n" +
                  "".join(entries) + "    default:\n      return {};\n  }\n}\n\n}  // namespace platform::posix\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
