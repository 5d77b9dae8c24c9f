# SPDX-License-Identifier: GPL-2.0-or-later
"""What the display tests share: reading the digits off a picture of the display."""

# The 74LS47's glyphs for the numbers 0 to 9, as the data sheet's figure shows them, by the
# segments they light: 6 without its top bar, 9 without its bottom bar.
DECIMAL_GLYPHS = {0: "abcdef", 1: "bc", 2: "abdeg", 3: "abcdg", 4: "bcfg", 5: "acdfg", 6: "cdefg", 7: "abc",
                  8: "abcdefg", 9: "abcfg"}

# The Windows display window's segment colours, lit and unlit.
WINDOW_LIT, WINDOW_DARK = (255, 32, 32), (64, 0, 0)


def tens_point_ones(columns):
    """The columns that hold segments (sorted), split into runs of adjacent ones: the tens digit,
    the point and the ones digit, in that order."""
    groups = [[columns[0]]]
    for column in columns[1:]:
        if column == groups[-1][-1] + 1:
            groups[-1].append(column)
        else:
            groups.append([column])
    assert len(groups) == 3, f"expected tens digit, point, ones digit; got {len(groups)} groups"
    return groups


def read_window_digits(picture):
    """(tens segments, ones segments, point lit), read from the segment colours of a screenshot of
    the Windows display window (a PIL image in RGB)."""
    width, height = picture.size
    pixels = picture.load()
    segment = {(x, y) for x in range(width) for y in range(height) if pixels[x, y] in (WINDOW_LIT, WINDOW_DARK)}
    assert segment, "no digits on the screen"
    columns = sorted({x for x, _ in segment})
    rows = sorted({y for _, y in segment})
    top, bottom = rows[0], rows[-1]
    tens, point, ones = tens_point_ones(columns)
    tall = bottom - top + 1

    def segments(group):
        left, right = group[0], group[-1]
        middle = (left + right) // 2
        places = {"a": (top, middle), "b": (top + tall // 4, right), "c": (top + 3 * tall // 4, right),
                  "d": (bottom, middle), "e": (top + 3 * tall // 4, left), "f": (top + tall // 4, left),
                  "g": (top + (tall - 1) // 2, middle)}
        lit = ""
        for name, (y, x) in places.items():
            assert pixels[x, y] in (WINDOW_LIT, WINDOW_DARK), f"segment {name} is not where a segment belongs"
            lit += name if pixels[x, y] == WINDOW_LIT else ""
        return lit

    point_lit = any(pixels[x, y] == WINDOW_LIT for x in point for y in range(top, bottom + 1))
    return segments(tens), segments(ones), point_lit
