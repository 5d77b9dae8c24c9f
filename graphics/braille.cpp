// SPDX-License-Identifier: GPL-2.0-or-later
// A black and white picture as text: Unicode braille cells of 2 x 4 dots, a raised dot for black.
#include "graphics/braille.h"

#include "graphics/frame.h"

namespace graphics {

namespace {

constexpr char32_t BlankBrailleCell = 0x2800;

// The bit of each dot in a braille character: dots 1 to 3 run down the left column, 4 to 6 down
// the right one, and 7 and 8 were added below them later.
constexpr unsigned DotBit[BrailleCellHeight][BrailleCellWidth] = {
    {0x01, 0x08},
    {0x02, 0x10},
    {0x04, 0x20},
    {0x40, 0x80},
};

char32_t CellAt(const MonochromeBitmap& picture, int left, int top) {
  unsigned dots = 0;
  for (int dy = 0; dy < BrailleCellHeight; ++dy) {
    for (int dx = 0; dx < BrailleCellWidth; ++dx) {
      const int x = left + dx;
      const int y = top + dy;
      if (x < picture.width && y < picture.height && picture.IsBlack(x, y)) dots |= DotBit[dy][dx];
    }
  }
  return BlankBrailleCell + dots;
}

}  // namespace

std::vector<std::u32string> BrailleCells(const MonochromeBitmap& picture) {
  const int columns = (picture.width + BrailleCellWidth - 1) / BrailleCellWidth;
  const int rows = (picture.height + BrailleCellHeight - 1) / BrailleCellHeight;
  std::vector<std::u32string> cells(static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    std::u32string& line = cells[static_cast<std::size_t>(row)];
    for (int column = 0; column < columns; ++column) {
      line += CellAt(picture, column * BrailleCellWidth, row * BrailleCellHeight);
    }
  }
  return cells;
}

std::vector<std::string> BrailleRows(const MonochromeBitmap& picture) {
  std::vector<std::string> text;
  for (const std::u32string& row : BrailleCells(picture)) text.push_back(Utf8(row));
  return text;
}

}  // namespace graphics
