#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Redraw the wiring diagrams: render each SVG and write it as a 1-bit BMP,
and as a PNG at twice the size for the documents (doc/images/).

    /usr/bin/python3 redraw.py [--preview DIR]

Needs rsvg-convert (librsvg2-bin), Pillow (python3-pil) and the DejaVu fonts
(fonts-dejavu-core).  The BMPs are committed; the build only reads them.

Each BMP is a BITMAPFILEHEADER followed by what the resource compiler gets:
a 40-byte BITMAPINFOHEADER, a two-entry colour table (0 = black, 1 = white)
and bottom-up rows of 1 bit per pixel, padded with zero bits to 4 bytes.
"""
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(HERE, "..", "..", "doc", "images")

# name: (width, height, pixels per metre)
DIAGRAMS = {
    "pinout": (970, 507, 5906),
    "clock": (547, 461, 0),
}

# Grey levels at or above this become white.  Anti-aliased text edges below
# it turn black, which keeps small text solid.
THRESHOLD = 170


def render(svg, width, height):
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "out.png")
        subprocess.run(["rsvg-convert", "--background-color=white",
                        "-w", str(width), "-h", str(height),
                        "-o", png, svg], check=True)
        img = Image.open(png)
        img.load()
    if img.size != (width, height):
        sys.exit("%s: rendered %dx%d, expected %dx%d"
                 % (svg, img.size[0], img.size[1], width, height))
    bg = Image.new("RGBA", img.size, (255, 255, 255, 255))
    return Image.alpha_composite(bg, img.convert("RGBA")).convert("L")


def bmp_bytes(grey, ppm):
    width, height = grey.size
    stride = (width + 31) // 32 * 4
    px = grey.load()
    rows = []
    for y in range(height - 1, -1, -1):          # bottom row first
        row = bytearray(stride)                  # padding stays zero
        for x in range(width):
            if px[x, y] >= THRESHOLD:            # white -> bit 1
                row[x >> 3] |= 0x80 >> (x & 7)
        rows.append(bytes(row))
    bits = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 1, 0,
                       len(bits), ppm, ppm, 0, 0)
    palette = bytes([0, 0, 0, 0, 255, 255, 255, 0])
    offset = 14 + len(info) + len(palette)
    filehdr = struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset)
    return filehdr + info + palette + bits


def main():
    preview = None
    if len(sys.argv) == 3 and sys.argv[1] == "--preview":
        preview = sys.argv[2]
    elif len(sys.argv) != 1:
        sys.exit(__doc__)
    for name, (width, height, ppm) in DIAGRAMS.items():
        grey = render(os.path.join(HERE, name + ".svg"), width, height)
        data = bmp_bytes(grey, ppm)
        with open(os.path.join(HERE, name + ".bmp"), "wb") as f:
            f.write(data)
        if preview:
            os.makedirs(preview, exist_ok=True)
            grey.point(lambda v: 255 if v >= THRESHOLD else 0).save(
                os.path.join(preview, name + ".png"))
        print("%s.bmp: %d x %d, %d bytes" % (name, width, height, len(data)))
        # The documents' picture, grey-scale smoothed, large enough to print.
        subprocess.run(["rsvg-convert", "--background-color=white", "-z", "2",
                        "-o", os.path.join(IMAGES, name + ".png"),
                        os.path.join(HERE, name + ".svg")], check=True)


if __name__ == "__main__":
    main()
