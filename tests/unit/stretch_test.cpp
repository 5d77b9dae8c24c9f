// SPDX-License-Identifier: GPL-2.0-or-later
// The stretched copy of a diagram: thin lines survive shrinking, enlarging repeats pixels.
#include "platform/posix/bitmap_stretch.h"

#include <gtest/gtest.h>

#include "picture_text.h"

namespace platform::posix {
namespace {

// Runs small pictures written as text rows through StretchBlackOnWhite and compares the result,
// turned back into rows, with the rows expected. A table of named cases covers shrinking,
// enlarging, both at once, equal size and an empty source. A second, unnamed table holds target
// sizes with a zero or negative side, for which the result must hold no pixels at all. In the rows
// '#' is black and '.' is white.
struct StretchCase {
  const char* name;
  PictureRows source;
  int width;
  int height;
  PictureRows expected;
};

class StretchBlackOnWhiteTest : public testing::TestWithParam<StretchCase> {};

TEST_P(StretchBlackOnWhiteTest, GivesTheExpectedPicture) {
  const StretchCase& c = GetParam();
  const MonochromeBitmap stretched = StretchBlackOnWhite(PictureFromRows(c.source), c.width, c.height);
  EXPECT_EQ(stretched.width, c.width);
  EXPECT_EQ(stretched.height, c.height);
  EXPECT_EQ(RowsOf(stretched), c.expected);
}

// The shrinking cases fit source pixel p landing on target pixel p * target / source, rounded
// down, with black winning wherever several meet. Eight columns onto three put column 5 on 15 / 8
// = 1, the middle, and column 7 on 21 / 8 = 2, the right edge. Enlarging goes the other way: of
// three target columns over two, column 1 reads source 2 / 3 = 0 and column 2 reads 4 / 3 = 1,
// hence "##.".
INSTANTIATE_TEST_SUITE_P(
    Cases, StretchBlackOnWhiteTest,
    testing::Values(
        StretchCase{"ShrinkKeepsAVerticalLine", {".....#..", ".....#..", ".....#..", ".....#.."}, 3, 2, {".#.", ".#."}},
        StretchCase{"ShrinkKeepsAVerticalLineAtTheRightEdge",
                    {".......#", ".......#", ".......#", ".......#"},
                    3,
                    2,
                    {"..#", "..#"}},
        StretchCase{"ShrinkKeepsAHorizontalLine",
                    {"....", "....", "....", "####", "....", "....", "....", "...."},
                    2,
                    3,
                    {"..", "##", ".."}},
        StretchCase{"ShrinkKeepsAHorizontalLineAtTheTopEdge",
                    {"####", "....", "....", "....", "....", "....", "....", "...."},
                    2,
                    3,
                    {"##", "..", ".."}},
        // Five pixels onto two: pixels 0 to 2 fall on the first, 3 and 4 on the second.
        StretchCase{"ShrinkPutsEachPixelOnOneTargetPixelOnly", {"..#.."}, 2, 1, {"#."}},
        StretchCase{"ShrinkPutsTheNextPixelOnTheNextTargetPixel", {"...#."}, 2, 1, {".#"}},
        StretchCase{"ShrinkKeepsAWhiteGapBetweenLines", {"#.....#"}, 3, 1, {"#.#"}},
        StretchCase{"EnlargeAcrossDoubles", {"#."}, 4, 1, {"##.."}},
        StretchCase{"EnlargeAcrossByAFraction", {"#."}, 3, 1, {"##."}},
        StretchCase{"EnlargeDownDoubles", {"#", "."}, 1, 4, {"#", "#", ".", "."}},
        StretchCase{"EnlargeAcrossWhileShrinkingDown", {"#.", "..", "..", ".#"}, 4, 2, {"##..", "..##"}},
        StretchCase{"ShrinkAcrossWhileEnlargingDown", {"#..#"}, 2, 2, {"##", "##"}},
        StretchCase{"SameSizeCopiesEveryPixel", {"#.#", ".#."}, 3, 2, {"#.#", ".#."}},
        StretchCase{"OneByOneIsBlackWithOneBlackPixel", {"...", "...", "..#"}, 1, 1, {"#"}},
        StretchCase{"OneByOneIsWhiteWithoutOne", {"...", "...", "..."}, 1, 1, {"."}},
        StretchCase{"EmptyPictureGivesWhite", {}, 3, 2, {"...", "..."}}),
    [](const testing::TestParamInfo<StretchCase>& info) { return info.param.name; });

struct EmptyTargetCase {
  int width;
  int height;
};

class StretchToNothingTest : public testing::TestWithParam<EmptyTargetCase> {};

// The source has black pixels, so an empty result can come only from the target size.
TEST_P(StretchToNothingTest, GivesAnEmptyPicture) {
  const MonochromeBitmap stretched =
      StretchBlackOnWhite(PictureFromRows({"#.", ".#"}), GetParam().width, GetParam().height);
  EXPECT_TRUE(stretched.Empty());
  // The pixel storage is checked as well as the size, since a negative side must not turn into an
  // allocation.
  EXPECT_TRUE(stretched.black.empty());
}

// One side of zero or less is enough, whichever it is and however large the other. No name
// generator is given, so the cases are told apart by index.
INSTANTIATE_TEST_SUITE_P(Cases, StretchToNothingTest,
                         testing::Values(EmptyTargetCase{0, 0}, EmptyTargetCase{0, 5}, EmptyTargetCase{5, 0},
                                         EmptyTargetCase{-1, 5}, EmptyTargetCase{5, -1}));

}  // namespace
}  // namespace platform::posix
