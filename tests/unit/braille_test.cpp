// SPDX-License-Identifier: GPL-2.0-or-later
// The diagram as braille text: which dot stands for which pixel of a 2 x 4 cell.
#include "platform/posix/braille.h"

#include <gtest/gtest.h>

#include "picture_text.h"

namespace platform::posix {
namespace {

// Turns small pictures drawn with '#' and '.' into braille text and compares the rows of
// characters. PictureFromRows builds the bitmap and BrailleRows cuts it into cells 2 pixels wide
// and 4 high. A cell's character is U+2800 plus the values of its black pixels: 1, 2, 4, 64 down
// the left column and 8, 16, 32, 128 down the right.
struct BrailleCase {
  const char* name;
  PictureRows picture;
  std::vector<std::string> expected;
};

class BrailleTest : public testing::TestWithParam<BrailleCase> {};

TEST_P(BrailleTest, GivesOneCharacterPerCell) {
  EXPECT_EQ(BrailleRows(PictureFromRows(GetParam().picture)), GetParam().expected);
}

// The 3 x 5 picture needs two cells across and two down. Its top right cell has just the left
// column black, 1 + 2 + 4 + 64 = 0x47, and the bottom left one just its top row, 1 + 8 = 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrailleTest,
    testing::Values(
        BrailleCase{"WhiteCellIsTheBlankPattern", {"..", "..", "..", ".."}, {"\u2800"}},
        BrailleCase{"BlackCellRaisesEveryDot", {"##", "##", "##", "##"}, {"\u28FF"}},
        BrailleCase{"Dot1", {"#.", "..", "..", ".."}, {"\u2801"}},
        BrailleCase{"Dot2", {"..", "#.", "..", ".."}, {"\u2802"}},
        BrailleCase{"Dot3", {"..", "..", "#.", ".."}, {"\u2804"}},
        BrailleCase{"Dot4", {".#", "..", "..", ".."}, {"\u2808"}},
        BrailleCase{"Dot5", {"..", ".#", "..", ".."}, {"\u2810"}},
        BrailleCase{"Dot6", {"..", "..", ".#", ".."}, {"\u2820"}},
        BrailleCase{"Dot7", {"..", "..", "..", "#."}, {"\u2840"}},
        BrailleCase{"Dot8", {"..", "..", "..", ".#"}, {"\u2880"}},
        BrailleCase{"CellsSideBySideAndBelow",
                    {"#..#", "....", "....", "....", "....", "....", "....", "##.#"},
                    {"\u2801\u2808", "\u28C0\u2880"}},
        BrailleCase{"PixelsPastTheEdgeAreWhite", {"###", "###", "###", "###", "###"}, {"\u28FF\u2847", "\u2809\u2801"}},
        BrailleCase{"EmptyPictureHasNoRows", {}, {}}),
    [](const testing::TestParamInfo<BrailleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace platform::posix
