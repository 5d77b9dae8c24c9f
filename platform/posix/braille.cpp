// SPDX-License-Identifier: GPL-2.0-or-later
// A black and white picture as text: Unicode braille cells of 2 x 4 dots, a raised dot for black.
#include "platform/posix/braille.h"

namespace platform::posix {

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

void AppendUtf8(std::string& text, char32_t character) {
  // Every braille character takes three bytes.
  text += static_cast<char>(0xE0 | (character >> 12));
  text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
  text += static_cast<char>(0x80 | (character & 0x3F));
}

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

std::vector<std::string> BrailleRows(const MonochromeBitmap& picture) {
  const int columns = (picture.width + BrailleCellWidth - 1) / BrailleCellWidth;
  const int rows = (picture.height + BrailleCellHeight - 1) / BrailleCellHeight;
  std::vector<std::string> text(static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    std::string& line = text[static_cast<std::size_t>(row)];
    line.reserve(static_cast<std::size_t>(columns) * 3);
    for (int column = 0; column < columns; ++column) {
      AppendUtf8(line, CellAt(picture, column * BrailleCellWidth, row * BrailleCellHeight));
    }
  }
  return text;
}

}  // namespace platform::posix
