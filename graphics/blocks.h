// SPDX-License-Identifier: GPL-2.0-or-later
// A black and white picture as text in the characters that every console font has, the Linux
// console's included: the upper and lower half blocks and the full block, 1 x 2 pixels a cell.
#pragma once

#include <string>
#include <vector>

#include "graphics/monochrome_bitmap.h"

namespace graphics {

/// How many picture pixels one cell holds.
inline constexpr int BlockCellWidth = 1;
inline constexpr int BlockCellHeight = 2;

/// The picture as rows of characters, black as the ink (a blank, a half block or a full block);
/// pixels past the picture's edge count as white.
std::vector<std::u32string> BlockCells(const MonochromeBitmap& picture);

}  // namespace graphics
