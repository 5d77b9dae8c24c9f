// SPDX-License-Identifier: GPL-2.0-or-later
// The display's picture as lines of text: the two digits and the point drawn large with block
// characters, scaled to the space given, and the byte spelled out below them. Plain C++.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "simulator/port_record.h"

namespace simulator {

/// Lit segments are drawn with this, dark ones (as a real unlit digit shows them) with DarkBlock.
inline constexpr const char* LitBlock = "\u2588";   // full block
inline constexpr const char* DarkBlock = "\u2591";  // light shade

/// One segment's place within a digit, in cells or pixels.
struct Box {
  int left, top, width, height;
};

/// Segments a to g of a digit `width` by `height` whose vertical segments are `stroke` wide and
/// horizontal ones `thickness` tall, with gaps at the corners, as a seven-segment digit looks.
std::array<Box, 7> SegmentBoxes(int width, int height, int stroke, int thickness);

/// The picture for `state` in at most `columns` by `rows` cells, one UTF-8 text per line, without
/// line ends or trailing blanks; the digits in the middle of the width. `alternating`: pin 9 has
/// changed at each of the last writes, as the clock's hours and minutes alternate.
std::vector<std::string> DisplayPicture(const PortState& state, int columns, int rows, bool alternating);

/// What pin 9 does for `byte`: the point's state, and, where pin 9 alternates as the clock makes
/// it, whether the clock shows hours (pin 9 high) or minutes. Nothing else tells them apart: the
/// pinout test, for one, leaves pin 9 low.
std::string PointLine(unsigned byte, bool alternating);

/// Whether pin 9 alternates, as the clock makes it, after the writes from `before` to `now`:
/// changed at a single write, or as an alternating pin would be over several (the display may
/// miss writes of a fast clock); `alternating` as it was, while nothing was written.
bool FollowAlternation(const PortState& before, const PortState& now, bool alternating);

/// The byte's eight bits, high bit first, in two groups of four: "1100 1000".
std::string BinaryText(unsigned byte);

}  // namespace simulator
