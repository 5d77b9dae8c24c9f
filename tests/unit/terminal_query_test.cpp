// SPDX-License-Identifier: GPL-2.0-or-later
// What the viewer makes of the terminal's answers, and the graphics it chooses from them.
#include "terminal/terminal_query.h"

#include <gtest/gtest.h>

namespace terminal {
namespace {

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
  EXPECT_EQ(answers.complete, expected.complete);
  EXPECT_EQ(answers.kittyGraphics, expected.kittyGraphics);
  EXPECT_EQ(answers.sixel, expected.sixel);
  EXPECT_EQ(answers.textArea, expected.textArea);
  EXPECT_EQ(answers.cell, expected.cell);
  EXPECT_EQ(answers.sixelLimit, expected.sixelLimit);
  EXPECT_EQ(ChooseGraphics(answers), GetParam().graphics);
}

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

TEST(ForcedGraphicsTest, NamesOneOfTheThreeOrNone) {
  EXPECT_EQ(ForcedGraphics("sixel"), Graphics::Sixel);
  EXPECT_EQ(ForcedGraphics("kitty"), Graphics::Kitty);
  EXPECT_EQ(ForcedGraphics("braille"), Graphics::Braille);
  EXPECT_EQ(ForcedGraphics("blocks"), Graphics::Blocks);
  EXPECT_EQ(ForcedGraphics(nullptr), std::nullopt);
  EXPECT_EQ(ForcedGraphics(""), std::nullopt);
  EXPECT_EQ(ForcedGraphics("SIXEL"), std::nullopt);
}

TEST(TerminalAnswersTest, ReadsTheTerminalsName) {
  EXPECT_EQ(ParseTerminalAnswers("\033P>|XTerm(379)\033\\\033[?63;4c").name, "XTerm(379)");
  EXPECT_EQ(ParseTerminalAnswers("\033P>|kitty(0.26.5)\033\\\033[?62;c").name, "kitty(0.26.5)");
  EXPECT_EQ(ParseTerminalAnswers("\033P>|cut off").name, "");
}

TEST(TerminalSettingTest, TellsAMultiplexerAndTheLinuxConsoleFromTheEnvironment) {
  EXPECT_TRUE(SettingFrom("xterm-256color", "/tmp/tmux-0/default,1,0").multiplexer);
  EXPECT_TRUE(SettingFrom("tmux-256color", nullptr).multiplexer);
  EXPECT_TRUE(SettingFrom("screen", nullptr).multiplexer);
  EXPECT_FALSE(SettingFrom("xterm", "").multiplexer);
  EXPECT_TRUE(SettingFrom("linux", nullptr).linuxConsole);
  EXPECT_FALSE(SettingFrom("linuxish", nullptr).linuxConsole);
  EXPECT_FALSE(SettingFrom(nullptr, nullptr).linuxConsole);
}

TEST(FirstQuestionsTest, AskNoKittyGraphicsInsideAMultiplexer) {
  // tmux keeps an APC string as the pane's title.
  EXPECT_EQ(FirstQuestions({true, false}).find("\033_G"), std::string::npos);
  EXPECT_NE(FirstQuestions({false, false}).find("\033_G"), std::string::npos);
  EXPECT_TRUE(FirstQuestions({false, false}).ends_with("\033[c"));
}

struct DescribeCase {
  const char* name;
  TerminalSetting setting;
  std::string_view answers;  // "-" for not asked
  Graphics graphics;
  bool windowOperations;
  bool askSixelLimit;
};

class DescribeTest : public testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeTest, SendsEachTerminalOnlyWhatItUnderstands) {
  const DescribeCase& c = GetParam();
  const std::optional<TerminalAnswers> answers =
      c.answers == "-" ? std::nullopt : std::optional(ParseTerminalAnswers(c.answers));
  const TerminalDescription description = Describe(c.setting, std::nullopt, answers);
  EXPECT_EQ(description.graphics, c.graphics);
  EXPECT_EQ(description.windowOperations, c.windowOperations);
  EXPECT_EQ(description.alternateScreen, !c.setting.linuxConsole);
  EXPECT_EQ(answers && AskSixelLimit(*answers), c.askSixelLimit);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, DescribeTest,
    testing::Values(
        DescribeCase{"Xterm", {}, "\033P>|XTerm(379)\033\\\033[?63;1;2;4;6c", Graphics::Sixel, true, true},
        DescribeCase{"PlainXterm", {}, "\033P>|XTerm(379)\033\\\033[?64;1;2;6c", Graphics::Braille, true, false},
        DescribeCase{"MltermUnnamed", {}, "\033[?63;1;2;3;4;7;29c", Graphics::Sixel, true, true},
        DescribeCase{
            "Kitty", {}, "\033P>|kitty(0.26.5)\033\\\033_Gi=31;OK\033\\\033[?62;c", Graphics::Kitty, false, false},
        DescribeCase{"Tmux", {true, false}, "\033P>|tmux 3.3a\033\\\033[?1;2c", Graphics::Braille, false, false},
        DescribeCase{"Silent", {}, "", Graphics::Braille, false, false},
        DescribeCase{"LinuxConsole", {false, true}, "-", Graphics::Blocks, false, false}),
    [](const testing::TestParamInfo<DescribeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace terminal
