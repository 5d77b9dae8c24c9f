// SPDX-License-Identifier: GPL-2.0-or-later
// A diagram's texts placed on a screen of character cells.
#include "graphics/labels.h"

#include <algorithm>
#include <cmath>

namespace graphics {

namespace {

// DejaVu Sans's advance widths in parts of the font size, taken by class of character; bold is
// wider. Rounded up: a box too wide erases a speck of line, one too narrow leaves a speck of text.
double Advance(char c, bool bold) {
  double advance = 0.64;
  if (c == ' ')
    advance = 0.33;
  else if (c == 'i' || c == 'l' || c == 'I' || c == '.' || c == ',')
    advance = 0.3;
  else if ((c >= 'A' && c <= 'Z') || c == '_')
    advance = 0.72;
  else if (c >= '0' && c <= '9')
    advance = 0.64;
  else if (c == 'm' || c == 'w')
    advance = 0.9;
  return bold ? advance * 1.12 : advance;
}

// A row of the screen and which of its cells a text took.
using Taken = std::vector<std::vector<bool>>;

bool Free(const Taken& taken, int row, int column, int length) {
  const int columns = static_cast<int>(taken[0].size());
  // One blank cell on either side, so that two texts never run together.
  for (int c = std::max(0, column - 1); c < std::min(columns, column + length + 1); ++c) {
    if (taken[static_cast<std::size_t>(row)][static_cast<std::size_t>(c)]) return false;
  }
  return true;
}

void Take(Taken& taken, std::vector<PlacedText>& placed, int row, int column, std::string text) {
  for (int c = column; c < column + static_cast<int>(text.size()); ++c) {
    taken[static_cast<std::size_t>(row)][static_cast<std::size_t>(c)] = true;
  }
  placed.push_back({row, column, std::move(text)});
}

// The lines of a paragraph wrapped at `width` characters, words cut only when longer than a line.
std::vector<std::string> Wrap(const std::string& text, int width) {
  std::vector<std::string> lines{""};
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    std::string word = text.substr(at, end - at);
    at = end + 1;
    while (static_cast<int>(word.size()) > width) {
      if (!lines.back().empty()) lines.emplace_back();
      lines.back() = word.substr(0, static_cast<std::size_t>(width));
      word.erase(0, static_cast<std::size_t>(width));
      lines.emplace_back();
    }
    if (word.empty()) continue;
    std::string& line = lines.back();
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width)
      lines.push_back(word);
    else
      line += (line.empty() ? "" : " ") + word;
  }
  if (lines.back().empty() && lines.size() > 1) lines.pop_back();
  return lines;
}

// The places tried for a text, nearest first: the same row a few cells either way, then the rows
// above and below.
std::vector<std::pair<int, int>> Nearby() {
  std::vector<std::pair<int, int>> offsets;
  for (int dr = -2; dr <= 2; ++dr) {
    for (int dc = -4; dc <= 4; ++dc) offsets.emplace_back(dr, dc);
  }
  std::stable_sort(offsets.begin(), offsets.end(), [](auto a, auto b) {
    return 3 * std::abs(a.first) + std::abs(a.second) < 3 * std::abs(b.first) + std::abs(b.second);
  });
  return offsets;
}

}  // namespace

PixelBox TextBox(const Label& label) {
  double width = 0;
  for (const char* c = label.text; *c != '\0'; ++c) width += Advance(*c, label.bold) * label.size;
  int left = label.x;
  if (label.anchor == 'm') left = label.x - static_cast<int>(width / 2);
  if (label.anchor == 'e') left = label.x - static_cast<int>(width);
  return {left - 1, label.y - label.size * 4 / 5 - 1, left + static_cast<int>(std::ceil(width)) + 1,
          label.y + label.size / 4 + 1};
}

void EraseLabels(MonochromeBitmap& picture, std::span<const Label> labels) {
  for (const Label& label : labels) {
    // A paragraph's box runs to the picture's edge: its lines are wrapped anew.
    PixelBox box = TextBox(label);
    if (label.paragraph) {
      box.right = picture.width;
      box.bottom += label.lastY - label.y;
    }
    for (int y = std::max(0, box.top); y < std::min(picture.height, box.bottom); ++y) {
      for (int x = std::max(0, box.left); x < std::min(picture.width, box.right); ++x) picture.SetBlack(x, y, false);
    }
  }
}

std::vector<PlacedText> PlaceLabels(std::span<const Label> labels, int width, int height, int columns, int rows) {
  std::vector<PlacedText> placed;
  if (columns <= 0 || rows <= 0 || width <= 0 || height <= 0) return placed;
  Taken taken(static_cast<std::size_t>(rows), std::vector<bool>(static_cast<std::size_t>(columns), false));
  auto rowOf = [&](int y) { return std::clamp(static_cast<int>(static_cast<long>(y) * rows / height), 0, rows - 1); };
  auto columnOf = [&](double x) { return static_cast<int>(std::floor(x * columns / width)); };

  // Paragraphs first, as they need whole rows; then the bold names; then the rest, in order.
  std::vector<const Label*> order;
  for (const Label& label : labels) order.push_back(&label);
  std::stable_sort(order.begin(), order.end(), [](const Label* a, const Label* b) {
    return (a->paragraph ? 0 : a->bold ? 1 : 2) < (b->paragraph ? 0 : b->bold ? 1 : 2);
  });
  for (const Label* label : order) {
    const PixelBox box = TextBox(*label);
    const int row = rowOf((box.top + box.bottom) / 2);
    if (label->paragraph) {
      const int column = std::clamp(columnOf(box.left), 0, std::max(0, columns - 20));
      const std::vector<std::string> lines = Wrap(label->text, columns - column);
      for (std::size_t i = 0; i < lines.size() && row + static_cast<int>(i) < rows; ++i) {
        Take(taken, placed, row + static_cast<int>(i), column, lines[i]);
      }
      continue;
    }
    std::string text = label->text;
    if (static_cast<int>(text.size()) > columns) text.resize(static_cast<std::size_t>(columns));
    const int length = static_cast<int>(text.size());
    // The text's own extent, without the box's margin of a pixel either way.
    const int left = box.left + 1, right = box.right - 1;
    int column = columnOf(left);
    if (label->anchor == 'm') column = columnOf((left + right) / 2.0) - length / 2;
    if (label->anchor == 'e') {
      // Rounded in integers: the program then needs no maths library loaded at every start.
      column = static_cast<int>((2L * right * columns + width) / (2L * width)) - length;
    }
    column = std::clamp(column, 0, columns - length);
    int bestRow = row, bestColumn = column;
    for (const auto& [dr, dc] : Nearby()) {
      const int r = row + dr, c = column + dc;
      if (r < 0 || r >= rows || c < 0 || c + length > columns || !Free(taken, r, c, length)) continue;
      bestRow = r;
      bestColumn = c;
      break;
    }
    Take(taken, placed, bestRow, bestColumn, std::move(text));
  }
  return placed;
}

}  // namespace graphics
