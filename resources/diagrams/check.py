#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Check the headers of the committed diagram bitmaps.

    python3 check.py        (standard library only; exit status 1 on a mismatch)

The build drops the 14-byte file header and embeds the rest as a BITMAP
resource, so every field below must be exactly as the resource expects.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

EXPECTED = {
    # file, resource id: width, height, pixels per metre, row bytes, image bytes, resource bytes
    "pinout.bmp": dict(id=1, width=970, height=507, ppm=5906, stride=124, image=62868, resource=62916),
    "clock.bmp": dict(id=2, width=547, height=461, ppm=0, stride=72, image=33192, resource=33240),
}


def check(name, want):
    errors = []

    def expect(what, got, value):
        if got != value:
            errors.append("%s: %s is %r, expected %r" % (name, what, got, value))

    with open(os.path.join(HERE, name), "rb") as f:
        data = f.read()
    if len(data) < 62:
        return ["%s: only %d bytes" % (name, len(data))]

    magic, file_size, res1, res2, offset = struct.unpack_from("<2sIHHI", data, 0)
    expect("signature", magic, b"BM")
    expect("file size field", file_size, 14 + want["resource"])
    expect("actual file size", len(data), 14 + want["resource"])
    expect("reserved 1", res1, 0)
    expect("reserved 2", res2, 0)
    expect("pixel offset", offset, 62)

    (hdr, width, height, planes, bpp, compression, image, xppm, yppm,
     used, important) = struct.unpack_from("<IiiHHIIiiII", data, 14)
    expect("header size", hdr, 40)
    expect("width", width, want["width"])
    expect("height", height, want["height"])
    expect("planes", planes, 1)
    expect("bits per pixel", bpp, 1)
    expect("compression", compression, 0)
    expect("image size", image, want["image"])
    expect("horizontal resolution", xppm, want["ppm"])
    expect("vertical resolution", yppm, want["ppm"])
    expect("colours used", used, 0)
    expect("colours important", important, 0)
    expect("colour 0 (black)", data[54:58], bytes([0, 0, 0, 0]))
    expect("colour 1 (white)", data[58:62], bytes([255, 255, 255, 0]))

    stride = (want["width"] + 31) // 32 * 4
    expect("bytes per row", stride, want["stride"])
    expect("rows x bytes per row", stride * want["height"], want["image"])
    expect("resource size", len(data) - 14, 40 + 8 + want["image"])

    # bits past the last pixel of each row must be zero
    if not errors:
        used_bytes, spare = divmod(want["width"], 8)
        for r in range(want["height"]):
            row = data[62 + r * stride: 62 + (r + 1) * stride]
            tail = row[used_bytes + (1 if spare else 0):]
            if (spare and row[used_bytes] & (0xFF >> spare)) or any(tail):
                errors.append("%s: padding bits set in stored row %d" % (name, r))
                break
    return errors


def main():
    errors = []
    for name, want in EXPECTED.items():
        errors += check(name, want)
    for e in errors:
        print(e)
    if errors:
        sys.exit(1)
    print("diagram bitmaps ok")


if __name__ == "__main__":
    main()
