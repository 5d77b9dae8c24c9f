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
/// line ends or trailing blanks.
std::vector<std::string> DisplayPicture(const PortState& state, int columns, int rows);

/// The byte's eight bits, high bit first, in two groups of four: "1100 1000".
std::string BinaryText(unsigned byte);

}  // namespace simulator
