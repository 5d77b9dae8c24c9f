// SPDX-License-Identifier: GPL-2.0-or-later
// A black and white picture in half and full blocks.
#include "graphics/blocks.h"

namespace graphics {

namespace {

// Turns each pair of pixel rows into one row of characters, picking one of four by which of the
// two pixels are black.
constexpr char32_t Blank = U' ';
constexpr char32_t UpperHalf = U'\u2580';
constexpr char32_t LowerHalf = U'\u2584';
constexpr char32_t FullBlock = U'\u2588';

// The bounds come first, so IsBlack is not asked about a pixel past the right or bottom edge.
bool BlackAt(const MonochromeBitmap& picture, int x, int y) {
  return x < picture.width && y < picture.height && picture.IsBlack(x, y);
}

}  // namespace

std::vector<std::u32string> BlockCells(const MonochromeBitmap& picture) {
  // Rounded up: a height of 5 gives 3 rows, the last with a white lower half.
  const int rows = (picture.height + BlockCellHeight - 1) / BlockCellHeight;
  std::vector<std::u32string> cells(static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    std::u32string& line = cells[static_cast<std::size_t>(row)];
    for (int x = 0; x < picture.width; ++x) {
      const bool upper = BlackAt(picture, x, row * 2);
      const bool lower = BlackAt(picture, x, row * 2 + 1);
      line += upper ? (lower ? FullBlock : UpperHalf) : (lower ? LowerHalf : Blank);
    }
  }
  return cells;
}

}  // namespace graphics
