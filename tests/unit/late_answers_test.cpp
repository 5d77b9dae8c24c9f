// SPDX-License-Identifier: GPL-2.0-or-later
// Answers that come after the wait picked out of the keys around them, and what a dumb terminal gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/frame.h"
#include "terminal/terminal_query.h"

namespace terminal {
namespace {

// What is left of `reads` for the program once the answers are taken out, and whether the last
// answer was among them.
struct Filtered {
  std::string kept;
  bool lastAnswer = false;
};

Filtered Filter(const std::vector<std::string_view>& reads) {
  AnswerStream stream;
  Filtered result;
  for (const std::string_view read : reads) {
    for (const char byte : read) {
      if (!stream.Take(byte)) result.kept += byte;
    }
  }
  result.lastAnswer = stream.LastAnswerTaken();
  return result;
}

struct StreamCase {
  const char* name;
  std::vector<std::string_view> reads;
  std::string_view kept;
  bool lastAnswer;
};

class AnswerStreamTest : public testing::TestWithParam<StreamCase> {};

TEST_P(AnswerStreamTest, TakesTheAnswersAndLeavesTheKeys) {
  const Filtered filtered = Filter(GetParam().reads);
  EXPECT_EQ(filtered.kept, GetParam().kept);
  EXPECT_EQ(filtered.lastAnswer, GetParam().lastAnswer);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, AnswerStreamTest,
    testing::Values(
        // xterm over a slow link: its name, then the device attributes, after the user's Enter.
        StreamCase{"XtermAfterTheWait", {"\033P>|XTerm(379)\033\\\033[?62;22c"}, "", true},
        StreamCase{"KeysAround", {"ab\033[6;18;9t\r\033[?62;4cxy\n"}, "ab\rxy\n", true},
        // A read may end anywhere in an answer; the rest comes with the next one.
        StreamCase{"CutAcrossReads", {"\033P>|XTe", "rm(379)\033", "\\\033[?6", "2;22c", "\n"}, "\n", true},
        StreamCase{"KittyGraphics", {"\033_Gi=31;OK\033\\"}, "", false},
        // Only the device attributes' answer is the last one: the text area's is not.
        StreamCase{"NotTheLastYet", {"\033[4;600;1000t"}, "", false},
        // An Enter is never lost to an answer cut off.
        StreamCase{"EnterEndsACutOffAnswer", {"\033[?62;", "\r"}, "\r", false},
        StreamCase{"PlainKeys", {"hello\r"}, "hello\r", false}),
    [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(TerminalSettingTest, TellsADumbTerminalAndGivesItPlainText) {
  EXPECT_TRUE(SettingFrom("dumb", nullptr).dumb);
  EXPECT_TRUE(SettingFrom(nullptr, nullptr).dumb);
  EXPECT_TRUE(SettingFrom("", nullptr).dumb);
  EXPECT_FALSE(SettingFrom("xterm", nullptr).dumb);
  const TerminalDescription dumb = Describe(SettingFrom("dumb", nullptr), Graphics::Sixel, std::nullopt);
  EXPECT_EQ(dumb.graphics, Graphics::PlainText);  // whatever is forced
  EXPECT_FALSE(dumb.windowOperations);
  EXPECT_FALSE(dumb.alternateScreen);
}

TEST(PlainTextFrameTest, WritesTheTextsAtTheirPlacesAndNothingElse) {
  graphics::MonochromeBitmap picture(400, 300);
  const graphics::Label labels[] = {{10, 40, 10, false, 's', false, 40, "P1"},
                                    {200, 150, 10, false, 's', false, 150, "74LS47"},
                                    {10, 280, 10, false, 's', false, 280, "CN1"}};
  const std::string frame = graphics::PlainTextFrame(picture, labels, 80, 24);
  EXPECT_EQ(frame.find('\033'), std::string::npos);
  // The texts in their order from the top, the first and the last line each holding one, every
  // line ending in CR LF without a blank before it.
  ASSERT_TRUE(frame.starts_with("  P1\r\n")) << frame;
  ASSERT_TRUE(frame.ends_with("CN1\r\n"));
  const std::size_t middle = frame.find("74LS47");
  ASSERT_NE(middle, std::string::npos);
  EXPECT_EQ(frame.find(" \r\n"), std::string::npos);
  const std::size_t column = middle - (frame.rfind("\r\n", middle) + 2);
  EXPECT_NEAR(static_cast<double>(column), 40, 2);  // in the middle of the line, as in the picture
  // A size unknown counts as 80 x 24.
  EXPECT_EQ(graphics::PlainTextFrame(picture, labels, 0, 0), frame);
}

}  // namespace
}  // namespace terminal
