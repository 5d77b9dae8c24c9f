// SPDX-License-Identifier: GPL-2.0-or-later
// What the viewer makes of the terminal's answers, and the graphics it chooses from them.
#include "platform/posix/terminal_query.h"

#include <gtest/gtest.h>

namespace platform::posix {
namespace {

// Feeds recorded terminal replies to ParseTerminalAnswers, compares each parsed field with the
// expected one, then passes the parsed answers on to ChooseGraphics. The inputs range from full
// replies to refusals, silence, a reply cut short and replies mixed with typed keys. A separate
// test covers ForcedGraphics, which picks the graphics from a name instead.
struct AnswersCase {
  const char* name;
  std::string_view input;
  TerminalAnswers expected;
  Graphics graphics;
};

class TerminalAnswersTest : public testing::TestWithParam<AnswersCase> {};

TEST_P(TerminalAnswersTest, AreReadAndChosenFrom) {
  const TerminalAnswers answers = ParseTerminalAnswers(GetParam().input);
  const TerminalAnswers& expected = GetParam().expected;
  // Compared field by field, so that a failure tells which answer was misread.
  EXPECT_EQ(answers.complete, expected.complete);
  EXPECT_EQ(answers.kittyGraphics, expected.kittyGraphics);
  EXPECT_EQ(answers.sixel, expected.sixel);
  EXPECT_EQ(answers.textArea, expected.textArea);
  EXPECT_EQ(answers.cell, expected.cell);
  EXPECT_EQ(answers.sixelLimit, expected.sixelLimit);
  // Chosen from the parsed answers, not the expected ones, so parsing and choice are tested as one
  // chain.
  EXPECT_EQ(ChooseGraphics(answers), GetParam().graphics);
}

// The size reports ending in 't' give height before width, so "4;520;720t" is expected as {720,
// 520}. Sixel support is a 4 after the first parameter of the reply ending in 'c': "?62;4c" has
// it, "?64;1;2" does not. That same reply is what makes the answers complete, and a refused sixel
// limit leaves sixel itself available.
INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalAnswersTest,
    testing::Values(
        AnswersCase{"XtermVt340",
                    "\033[4;520;720t\033[6;13;6t\033[?2;0;1000;1000S\033[?63;1;2;4;6;9;15;16;22;28c",
                    {true, false, true, {720, 520}, {6, 13}, {1000, 1000}},
                    Graphics::Sixel},
        AnswersCase{"SixelLimitRefused", "\033[?2;3;0S\033[?62;4c", {true, false, true, {}, {}, {}}, Graphics::Sixel},
        AnswersCase{"Kitty",
                    "\033_Gi=31;OK\033\\\033[4;720;1080t\033[6;18;9t\033[?62;c",
                    {true, true, false, {1080, 720}, {9, 18}},
                    Graphics::Kitty},
        AnswersCase{"KittyAndSixelPrefersKitty",
                    "\033_Gi=31;OK\033\\\033[?62;4;22c",
                    {true, true, true, {}, {}},
                    Graphics::Kitty},
        AnswersCase{"KittyRefusal",
                    "\033_Gi=31;ENOTSUPPORTED:no\033\\\033[?62;4c",
                    {true, false, true, {}, {}},
                    Graphics::Sixel},
        AnswersCase{"Tmux", "\033[?1;2c", {true, false, false, {}, {}}, Graphics::Braille},
        AnswersCase{
            "FourOnlyAsAnAttribute", "\033[?64;1;2;6;9;15;18;21;22c", {true, false, false, {}, {}}, Graphics::Braille},
        AnswersCase{"Silent", "", {false, false, false, {}, {}}, Graphics::Braille},
        AnswersCase{"CutOffAnswer", "\033[4;52", {false, false, false, {}, {}}, Graphics::Braille},
        AnswersCase{
            "TypedKeysAround", "ab\033[6;18;9t\r\033[?62;4cxy", {true, false, true, {}, {9, 18}}, Graphics::Sixel}),
    [](const testing::TestParamInfo<AnswersCase>& info) { return info.param.name; });

// Names match exactly and in lower case; null, empty and "SIXEL" all give no choice rather than a
// fallback to one of the three.
TEST(ForcedGraphicsTest, NamesOneOfTheThreeOrNone) {
  EXPECT_EQ(ForcedGraphics("sixel"), Graphics::Sixel);
  EXPECT_EQ(ForcedGraphics("kitty"), Graphics::Kitty);
  EXPECT_EQ(ForcedGraphics("braille"), Graphics::Braille);
  EXPECT_EQ(ForcedGraphics(nullptr), std::nullopt);
  EXPECT_EQ(ForcedGraphics(""), std::nullopt);
  EXPECT_EQ(ForcedGraphics("SIXEL"), std::nullopt);
}

}  // namespace
}  // namespace platform::posix
