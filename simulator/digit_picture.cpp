// SPDX-License-Identifier: GPL-2.0-or-later
// The display's text picture: a grid of cells for the digits, then the lines that explain the byte.
#include "simulator/digit_picture.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "simulator/seven_segment.h"

namespace simulator {

namespace {

enum class Cell { Blank, Dark, Lit };
using Grid = std::vector<std::vector<Cell>>;

// Rows of text around the digits: a title, a blank line above and below them, the byte's lines.
constexpr int TextRows = 10;
constexpr int SmallestDigitRows = 5;
constexpr int LargestDigitRows = 40;
constexpr int LeftMargin = 2;

struct Geometry {
  int width;                                  // columns of one digit
  int height;                                 // rows of one digit
  int stroke;                                 // columns of a vertical segment
  int thickness;                              // rows of a horizontal segment
  int Gap() const { return 1 + stroke + 2; }  // from the tens digit to the ones digit, the point between
  int Total() const { return LeftMargin + 2 * width + Gap(); }
};

// The largest digits that fit: a cell is about twice as tall as wide, so a digit of proper shape
// (a little more than half as wide as tall) is some 1.2 times as many columns wide as rows tall.
std::optional<Geometry> Fit(int columns, int rows) {
  for (int height = std::min(rows - TextRows, LargestDigitRows); height >= SmallestDigitRows; --height) {
    const int width = std::max(4, height * 6 / 5);
    Geometry geometry{width, height, std::max(1, width / 6), std::max(1, height / 10)};
    if (geometry.Total() <= columns) return geometry;
  }
  return std::nullopt;
}

void Fill(Grid& grid, int top, int left, int rows, int columns, bool lit) {
  for (int row = top; row < top + rows; ++row) {
    for (int column = left; column < left + columns; ++column) grid[row][column] = lit ? Cell::Lit : Cell::Dark;
  }
}

void DrawDigit(Grid& grid, const Geometry& g, int left, Segments lit) {
  const std::array<Box, 7> boxes = SegmentBoxes(g.width, g.height, g.stroke, g.thickness);
  for (std::size_t segment = 0; segment < boxes.size(); ++segment) {
    const Box& box = boxes[segment];
    Fill(grid, box.top, left + box.left, box.height, box.width, (lit >> segment & 1) != 0);
  }
}

std::string RowText(const std::vector<Cell>& row) {
  std::string text;
  for (const Cell cell : row) text += cell == Cell::Lit ? LitBlock : cell == Cell::Dark ? DarkBlock : " ";
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::vector<std::string> DigitRows(const Geometry& g, const Display& shown) {
  Grid grid(static_cast<std::size_t>(g.height), std::vector<Cell>(static_cast<std::size_t>(g.Total()), Cell::Blank));
  DrawDigit(grid, g, LeftMargin, shown.tens);
  Fill(grid, g.height - g.thickness, LeftMargin + g.width + 1, g.thickness, g.stroke, shown.point);
  DrawDigit(grid, g, LeftMargin + g.width + g.Gap(), shown.ones);
  std::vector<std::string> rows;
  for (const auto& row : grid) rows.push_back(RowText(row));
  return rows;
}

std::string Format(const char* format, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

std::vector<std::string> ByteLines(const PortState& state) {
  const unsigned byte = state.value;
  const bool hours = (byte & 0x80) != 0;
  std::string levels = "Level";
  for (int bit = 7; bit >= 0; --bit) levels += (byte >> bit & 1) != 0 ? "  H" : "  L";
  return {
      hours ? "Hours are up: pin 9 high, point dark" : "Minutes are up: pin 9 low, point lit",
      Format("Byte %02X hex = %s binary", byte, BinaryText(byte).c_str()),
      "Pin    9  8  7  6  5  4  3  2",
      "Bit    7  6  5  4  3  2  1  0",
      levels,
      Format("Decoder inputs: tens %u (D tied low), ones %u", TensInput(state.value), OnesInput(state.value)),
      "q quits",
  };
}

}  // namespace

std::array<Box, 7> SegmentBoxes(int width, int height, int stroke, int thickness) {
  const int middle = (height - thickness) / 2;
  const int across = width - 2 * stroke;
  const int upper = middle - thickness, lower = height - thickness - (middle + thickness);
  const int right = width - stroke;
  return {{
      {stroke, 0, across, thickness},                   // a
      {right, thickness, stroke, upper},                // b
      {right, middle + thickness, stroke, lower},       // c
      {stroke, height - thickness, across, thickness},  // d
      {0, middle + thickness, stroke, lower},           // e
      {0, thickness, stroke, upper},                    // f
      {stroke, middle, across, thickness},              // g
  }};
}

std::string BinaryText(unsigned byte) {
  std::string text;
  for (int bit = 7; bit >= 0; --bit) {
    text += (byte >> bit & 1) != 0 ? '1' : '0';
    if (bit == 4) text += ' ';
  }
  return text;
}

std::vector<std::string> DisplayPicture(const PortState& state, int columns, int rows) {
  const bool written = state.writes != 0;
  std::vector<std::string> lines;
  lines.push_back(written ? Format("Tessaline clock display: port %X, write %u", state.address, state.writes)
                          : "Tessaline clock display: nothing written yet, waiting for the port's first write");
  const std::optional<Geometry> geometry = Fit(columns, rows);
  if (!geometry) {
    lines.push_back("The terminal is too small for the digits.");
  } else {
    lines.emplace_back();
    // Before the first write the decoders have no input: every segment dark, as with the clock off.
    const Display shown = written ? DisplayFor(state.value) : Display{0, 0, false};
    for (std::string& row : DigitRows(*geometry, shown)) lines.push_back(std::move(row));
    lines.emplace_back();
  }
  if (written) {
    for (std::string& line : ByteLines(state)) lines.push_back(std::move(line));
  } else {
    lines.push_back("Start a clock on the simulator, e.g. tessaline-sim /o 378");
    lines.push_back("q quits");
  }
  // The text lines are plain ASCII; the digit rows fit by their geometry.
  const auto width = static_cast<std::size_t>(std::max(columns, 0));
  for (std::string& line : lines) {
    if (line.find('\xE2') == std::string::npos && line.size() > width) line.resize(width);
  }
  if (lines.size() > static_cast<std::size_t>(std::max(rows, 0)))
    lines.resize(static_cast<std::size_t>(std::max(rows, 0)));
  return lines;
}

}  // namespace simulator
