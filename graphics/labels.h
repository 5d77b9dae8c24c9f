// SPDX-License-Identifier: GPL-2.0-or-later
// The texts of a diagram as real characters over a picture drawn in character cells, where a
// stretched bitmap's text would be too small to read: each label at its place, moved aside a
// little where another one stands, and a paragraph wrapped to the room it has.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "graphics/monochrome_bitmap.h"

namespace graphics {

/// One text of a diagram, in the diagram's pixels.
struct Label {
  int x = 0;  // where the text is anchored, on its baseline
  int y = 0;
  int size = 0;  // the font's size in pixels
  bool bold = false;
  char anchor = 's';       // 's' the text starts at x, 'm' its middle is there, 'e' it ends there
  bool paragraph = false;  // several lines joined, wrapped again to the room right of x
  int lastY = 0;           // the baseline of a paragraph's last line
  const char* text = "";
};

/// The pixels a label's text covers, about: from DejaVu Sans's widths, a little generous.
struct PixelBox {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom excluded
};
PixelBox TextBox(const Label& label);

/// The picture without the labels' texts, so that their pixels do not show as specks.
void EraseLabels(MonochromeBitmap& picture, std::span<const Label> labels);

/// A text placed on the screen, row and column counted from 0.
struct PlacedText {
  int row = 0;
  int column = 0;
  std::string text;
  bool operator==(const PlacedText&) const = default;
};

/// Where each label goes on a screen of `columns` x `rows` cells showing a `width` x `height`
/// picture: at the cell of its place, or the nearest free one, with a blank cell between any two
/// texts so that each reads as a word of its own. A paragraph is wrapped at the screen's right
/// edge, beginning at its own place. Texts wider than the screen are cut.
std::vector<PlacedText> PlaceLabels(std::span<const Label> labels, int width, int height, int columns, int rows);

}  // namespace graphics
