# SPDX-License-Identifier: GPL-2.0-or-later
"""What the display tests share: reading the digits off a picture of the display."""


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
