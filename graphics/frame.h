// SPDX-License-Identifier: GPL-2.0-or-later
// A whole screen's picture, ready to send to a terminal: a diagram stretched over every cell in
// characters with its texts written over it, or over the text area's pixels as one image.
#pragma once

#include <span>
#include <string>

#include "graphics/labels.h"
#include "graphics/monochrome_bitmap.h"

namespace graphics {

/// How a picture is drawn: in characters (braille, or the blocks that every font has), in the
/// terminal's own pixels (sixel, kitty graphics), or, for a terminal that takes no escape
/// sequence, as its texts alone in plain lines.
enum class Graphics { Braille, Blocks, Sixel, Kitty, PlainText };

/// A size in pixels; 0 where unknown.
struct PixelSize {
  int width = 0;
  int height = 0;
  bool Known() const { return width > 0 && height > 0; }
  bool operator==(const PixelSize&) const = default;
};

/// `text` in UTF-8.
std::string Utf8(std::u32string_view text);

/// The smallest screen, in cells, on which a diagram's texts are written over it.
inline constexpr PixelSize SmallestScreenForLabels{40, 12};

/// `picture` stretched over `columns` x `rows` cells in braille (black ink on white paper) or in
/// blocks (the terminal's own colours, its ink for black), with `labels` erased from the picture
/// and written over it as text. Each row is placed on its own, so that a row can never run into
/// the next one, and nothing is written past the last cell, which would scroll the screen.
std::string TextFrame(const MonochromeBitmap& picture, std::span<const Label> labels, Graphics graphics, int columns,
                      int rows);

/// The texts that TextFrame writes over the picture, at the same places, as plain lines of text
/// ending in CR LF and nothing else: no escape sequence, no blank line above or below them, no
/// blank at the end of a line. A size unknown (0) counts as 80 x 24 cells.
std::string PlainTextFrame(const MonochromeBitmap& picture, std::span<const Label> labels, int columns, int rows);

/// `picture` stretched over `pixels`, as one image from the top left corner; a sixel image no
/// larger than `sixelLimit` where that is known, so that the whole picture shows, if smaller.
std::string ImageFrame(const MonochromeBitmap& picture, Graphics graphics, PixelSize pixels, PixelSize sixelLimit);

/// The cursor to a row and column counted from 1.
void AppendCursorPosition(std::string& frame, int row, int column);

}  // namespace graphics
