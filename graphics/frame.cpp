// SPDX-License-Identifier: GPL-2.0-or-later
// A whole screen's picture as the bytes to send.
#include "graphics/frame.h"

#include <algorithm>
#include <vector>

#include "graphics/bitmap_stretch.h"
#include "graphics/blocks.h"
#include "graphics/braille.h"
#include "graphics/kitty_graphics.h"
#include "graphics/sixel.h"
#include "terminal/sequences.h"

namespace graphics {

// Builds the string for one full screen as character cells with labels over them, as label text
// alone, or as a single image. TextFrame and PlainTextFrame both take their text positions from
// PlaceLabels. The cell and image paths stretch the picture to their target's pixels before
// converting it. Utf8 encodes the finished cell rows in one to three bytes a character, which
// covers code points up to U+FFFF.
std::string Utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void AppendCursorPosition(std::string& frame, int row, int column) {
  frame += terminal::CursorPositionStart;
  frame += std::to_string(row);
  frame += terminal::CursorPositionSeparator;
  frame += std::to_string(column);
  frame += terminal::CursorPositionEnd;
}

std::string TextFrame(const MonochromeBitmap& picture, std::span<const Label> labels, Graphics graphics, int columns,
                      int rows) {
  // Every value other than Blocks is drawn in braille here.
  const bool braille = graphics != Graphics::Blocks;
  const int cellWidth = braille ? BrailleCellWidth : BlockCellWidth;
  const int cellHeight = braille ? BrailleCellHeight : BlockCellHeight;
  // On a screen too small for them the texts would cover the whole picture: it is drawn as it is.
  if (columns < SmallestScreenForLabels.width || rows < SmallestScreenForLabels.height) labels = {};
  // Labels are erased from a copy, and before the stretch, because their boxes are measured in the
  // original picture's pixels.
  MonochromeBitmap lines = picture;
  EraseLabels(lines, labels);
  const MonochromeBitmap stretched = StretchBlackOnWhite(lines, columns * cellWidth, rows * cellHeight);
  std::vector<std::u32string> cells = braille ? BrailleCells(stretched) : BlockCells(stretched);
  for (const PlacedText& text : PlaceLabels(labels, picture.width, picture.height, columns, rows)) {
    std::u32string& row = cells[static_cast<std::size_t>(text.row)];
    for (std::size_t i = 0; i < text.text.size(); ++i) {
      // Without the cast to unsigned char, a byte above 0x7F would be sign-extended into a huge
      // char32_t where char is signed.
      row[static_cast<std::size_t>(text.column) + i] = static_cast<unsigned char>(text.text[i]);
    }
  }
  std::string frame(braille ? terminal::BlackOnWhite : terminal::DefaultColours);
  for (std::size_t row = 0; row < cells.size(); ++row) {
    AppendCursorPosition(frame, static_cast<int>(row) + 1, 1);
    frame += Utf8(cells[row]);
  }
  frame += terminal::DefaultColours;
  return frame;
}

std::string PlainTextFrame(const MonochromeBitmap& picture, std::span<const Label> labels, int columns, int rows) {
  // One unknown side replaces both: 100 x 0 becomes 80 x 24, not 100 x 24.
  if (columns <= 0 || rows <= 0) {
    columns = 80;
    rows = 24;
  }
  columns = std::max(columns, SmallestScreenForLabels.width);
  rows = std::max(rows, SmallestScreenForLabels.height);
  std::vector<std::string> lines(static_cast<std::size_t>(rows), std::string(static_cast<std::size_t>(columns), ' '));
  for (const PlacedText& text : PlaceLabels(labels, picture.width, picture.height, columns, rows)) {
    lines[static_cast<std::size_t>(text.row)].replace(static_cast<std::size_t>(text.column), text.text.size(),
                                                      text.text);
  }
  // On a blank line the search returns npos, and npos + 1 wraps to 0, so the whole line is erased.
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return !line.empty(); });
  const auto last = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) { return !line.empty(); });
  std::string frame;
  // last.base() is one past the last line with text. With no text at all, first is end() and
  // last.base() is begin(), so the loop needs < to stop at once; != would run past the end.
  for (auto line = first; line < last.base(); ++line) frame.append(*line).append("\r\n");
  return frame;
}

std::string ImageFrame(const MonochromeBitmap& picture, Graphics graphics, PixelSize pixels, PixelSize sixelLimit) {
  if (graphics == Graphics::Sixel && sixelLimit.Known()) {
    // Each side is capped on its own, so the proportions may change: 1000 x 600 under a limit of
    // 800 x 800 becomes 800 x 600.
    pixels = {std::min(pixels.width, sixelLimit.width), std::min(pixels.height, sixelLimit.height)};
  }
  const MonochromeBitmap stretched = StretchBlackOnWhite(picture, pixels.width, pixels.height);
  std::string frame(terminal::EraseDisplay);
  frame += terminal::CursorHome;
  // Any value but Kitty yields a sixel image.
  frame += graphics == Graphics::Kitty ? KittyImage(stretched) : SixelImage(stretched);
  return frame;
}

}  // namespace graphics
