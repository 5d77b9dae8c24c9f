// SPDX-License-Identifier: GPL-2.0-or-later
// The diagrams' texts as characters: where they go on a screen of cells, and the blocks beneath.
#include "graphics/labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/blocks.h"
#include "graphics/frame.h"

namespace graphics {
namespace {

TEST(PlaceLabelsTest, PutsEachTextAtTheCellOfItsPlace) {
  // A 100 x 100 picture on 10 x 10 cells: ten pixels a cell either way.
  const Label labels[] = {{20, 58, 10, false, 's', false, 58, "AB"},   // starts at x 20
                          {90, 38, 10, false, 'e', false, 38, "END"},  // ends at x 90
                          {50, 18, 10, true, 'm', false, 18, "MID"}};  // centred on x 50
  const std::vector<PlacedText> placed = PlaceLabels(labels, 100, 100, 10, 10);
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0], (PlacedText{1, 4, "MID"}));  // the bold name first
  EXPECT_EQ(placed[1], (PlacedText{5, 2, "AB"}));
  EXPECT_EQ(placed[2], (PlacedText{3, 6, "END"}));
}

TEST(PlaceLabelsTest, MovesATextAsideRatherThanRunIntoAnother) {
  // Five numbers a few pixels apart, as the pins of a connector at a small size: each gets a cell
  // of its own, none touching another, so that each reads as a number of its own.
  const Label pins[] = {{10, 50, 8, false, 's', false, 50, "10"},
                        {14, 50, 8, false, 's', false, 50, "11"},
                        {18, 50, 8, false, 's', false, 50, "12"},
                        {22, 50, 8, false, 's', false, 50, "13"},
                        {26, 50, 8, false, 's', false, 50, "14"}};
  const std::vector<PlacedText> placed = PlaceLabels(pins, 100, 100, 20, 10);
  ASSERT_EQ(placed.size(), 5u);
  std::vector<std::string> screen(10, std::string(20, ' '));
  for (const PlacedText& text : placed) {
    for (int row = 0; row < 10; ++row) {
      if (row != text.row) continue;
      const std::string around = screen[static_cast<std::size_t>(row)].substr(
          static_cast<std::size_t>(std::max(0, text.column - 1)), text.text.size() + 2);
      EXPECT_EQ(around.find_first_not_of(' '), std::string::npos) << text.text << " runs into another";
    }
    screen[static_cast<std::size_t>(text.row)].replace(static_cast<std::size_t>(text.column), text.text.size(),
                                                       text.text);
    EXPECT_LE(std::abs(text.row - 4), 2) << text.text << " far from its place";
  }
}

TEST(PlaceLabelsTest, WrapsAParagraphToTheRoomRightOfIt) {
  const Label paragraph[] = {{50, 20, 10, false, 's', true, 40, "one two three four five six"}};
  const std::vector<PlacedText> placed = PlaceLabels(paragraph, 100, 100, 30, 10);
  // Column 15 of 30 leaves 15 cells, fewer than the smallest room a paragraph is given.
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0], (PlacedText{1, 10, "one two three four"}));
  EXPECT_EQ(placed[1], (PlacedText{2, 10, "five six"}));
}

TEST(PlaceLabelsTest, CutsATextWiderThanTheScreenAndPlacesNothingWithoutOne) {
  const Label wide[] = {{0, 50, 10, false, 's', false, 50, "ABCDEFGHIJ"}};
  const std::vector<PlacedText> placed = PlaceLabels(wide, 100, 100, 4, 4);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].text, "ABCD");
  EXPECT_TRUE(PlaceLabels(wide, 100, 100, 0, 0).empty());
}

TEST(EraseLabelsTest, ClearsTheTextsPixelsAndLeavesTheRest) {
  MonochromeBitmap picture(60, 30);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 60; ++x) picture.SetBlack(x, y);
  }
  const Label label{10, 20, 10, false, 's', false, 20, "AB"};
  EraseLabels(picture, {&label, 1});
  EXPECT_FALSE(picture.IsBlack(12, 15));  // inside the text
  EXPECT_TRUE(picture.IsBlack(50, 15));   // right of it
  EXPECT_TRUE(picture.IsBlack(12, 2));    // above it
}

TEST(BlockCellsTest, DrawsTwoPixelsACellInTheBlocksEveryConsoleFontHas) {
  MonochromeBitmap picture(4, 3);
  picture.SetBlack(0, 0);  // upper only
  picture.SetBlack(1, 1);  // lower only
  picture.SetBlack(2, 0);  // both
  picture.SetBlack(2, 1);
  picture.SetBlack(3, 2);  // past the last row: its lower half is white
  const std::vector<std::u32string> cells = BlockCells(picture);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0], U"\u2580\u2584\u2588 ");
  EXPECT_EQ(cells[1], U"   \u2580");
}

TEST(TextFrameTest, WritesTheLabelsAsTextAndNoneOnATinyScreen) {
  MonochromeBitmap picture(100, 100);
  const Label label{10, 50, 10, false, 's', false, 50, "P1"};
  const std::string big = TextFrame(picture, {&label, 1}, Graphics::Blocks, 40, 12);
  EXPECT_NE(big.find("P1"), std::string::npos);
  EXPECT_EQ(big.find("\xE2\xA0"), std::string::npos);  // no braille on a screen drawn in blocks
  const std::string tiny = TextFrame(picture, {&label, 1}, Graphics::Braille, 10, 4);
  EXPECT_EQ(tiny.find("P1"), std::string::npos);
}

}  // namespace
}  // namespace graphics
