// SPDX-License-Identifier: GPL-2.0-or-later
// Splitting the command line, finding switches and converting integer texts.
#include "program/command_line.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

// Checks how the program reads its command line, from raw text to numbers. SplitCommandLine and
// ArgumentsFromArgv must yield the same argument list for the same run, FindSwitchIn looks up a
// switch in such a list and hands back the argument after it, and ParseInt converts a text of that
// kind. IntegerParser takes its text in pieces through Feed and gives the answer in Result, which
// must equal ParseInt's for the whole text.
struct SplitCase {
  const char* line;
  ArgumentList expected;
  friend std::ostream& operator<<(std::ostream& out, const SplitCase& c) {
    // Printed through a std::string so that control codes and bytes above 127 show as escapes in a
    // failure message.
    return out << testing::PrintToString(std::string(c.line));
  }
};

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, FollowsTheProgramsOwnRule) {
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().expected);
}

// In the case with three quotes, the first two are a skipped pair and the third opens a stretch
// that runs to the end of the line, so the argument is " /v" with its blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    testing::Values(SplitCase{"tessaline.exe /v /d 100", {"tessaline.exe", "/v", "/d", "100"}}, SplitCase{"", {}},
                    SplitCase{"   \t ", {}},
                    // Every code from 1 to 32 separates; codes above 127 belong to the argument.
                    SplitCase{"a\x01"
                              "b\x1f"
                              "c\x7f"
                              "d\x80"
                              "e",
                              {"a", "b",
                               "c\x7f"
                               "d\x80"
                               "e"}},
                    SplitCase{"\"C:\\Program Files\\t.exe\" /o 3BC", {"C:\\Program Files\\t.exe", "/o", "3BC"}},
                    // Quotes inside an argument join stretches; no escape character.
                    SplitCase{"p /o\"3 B\"C", {"p", "/o3 BC"}}, SplitCase{"p \"a\\\" b", {"p", "a\\", "b"}},
                    // An unclosed quote runs to the end of the line.
                    SplitCase{"p \"/o 3BC", {"p", "/o 3BC"}},
                    // Pairs of quotes before an argument are skipped; an empty argument ends the list.
                    SplitCase{"p \"\" /v", {"p", "/v"}}, SplitCase{"p \"\"\"\" /v", {"p", "/v"}},
                    SplitCase{"p \"\"\" /v", {"p", " /v"}}, SplitCase{"p a\"\"b", {"p", "ab"}}));

// Empty entries are dropped except at index 0. If they were kept, FindSwitchIn could return an
// empty argument as a switch's value where the split line gives the next one.
TEST(ArgumentsFromArgvTest, SkipsEmptyArgumentsAsTheSplitSkipsAPairOfQuotes) {
  const char* argv[] = {"tessaline", "/v", "", "/12", "", nullptr};
  EXPECT_EQ(ArgumentsFromArgv(5, argv), (ArgumentList{"tessaline", "/v", "/12"}));
  // The same run on Windows, where the raw line carries the empty argument as a pair of quotes.
  EXPECT_EQ(ArgumentsFromArgv(5, argv), SplitCommandLine("tessaline /v \"\" /12 \"\""));
  // The count decides, not the array: with 0 the name in argv[0] is not taken either.
  EXPECT_EQ(ArgumentsFromArgv(0, argv), ArgumentList{});
  // The program's name is not an argument: an empty one keeps its place.
  const char* unnamed[] = {"", "", "/q", nullptr};
  // The empty name stays in front, because FindSwitchIn skips the first entry; without it "/q"
  // would be taken for the name and not be found.
  EXPECT_EQ(ArgumentsFromArgv(3, unnamed), (ArgumentList{"", "/q"}));
}

struct FindCase {
  ArgumentList arguments;
  const char* switchText;
  bool found;
  const char* value;  // what `value` holds afterwards; it starts as "unchanged"
  friend std::ostream& operator<<(std::ostream& out, const FindCase& c) {
    return out << c.switchText << " in " << testing::PrintToString(c.arguments);
  }
};

class FindSwitchTest : public testing::TestWithParam<FindCase> {};

// A switch that is not found must leave `value` alone, and one at the end of the list sets it to
// empty, which is why the start text is neither. The second call shows that a null pointer is
// allowed and does not change the answer.
TEST_P(FindSwitchTest, MatchesWholeArgumentsIgnoringAsciiCase) {
  const FindCase& c = GetParam();
  std::string value = "unchanged";
  EXPECT_EQ(FindSwitchIn(c.arguments, c.switchText, &value), c.found);
  EXPECT_EQ(value, c.value);
  EXPECT_EQ(FindSwitchIn(c.arguments, c.switchText, nullptr), c.found);
}

// The switch text is compared as a whole, its first character included, so "-xor" and "/xor:5" do
// not match "/xor". The bytes 0xC4 and 0xE4 differ by 0x20 just as 'A' and 'a' do, yet must stay
// different.
INSTANTIATE_TEST_SUITE_P(Cases, FindSwitchTest,
                         testing::Values(FindCase{{"p", "/xor", "5"}, "/xor", true, "5"},
                                         FindCase{{"p", "/XOR", "5"}, "/xor", true, "5"},
                                         FindCase{{"p", "-xor", "5"}, "/xor", false, "unchanged"},
                                         FindCase{{"p", "/xor:5"}, "/xor", false, "unchanged"},
                                         FindCase{{"p", " /xor"}, "/xor", false, "unchanged"},
                                         // The program's own name is not an argument.
                                         FindCase{{"/v"}, "/v", false, "unchanged"},
                                         // The value is whatever follows, another switch included, or empty at the end.
                                         FindCase{{"p", "/o", "/v"}, "/o", true, "/v"},
                                         FindCase{{"p", "/d"}, "/d", true, ""},
                                         // The first occurrence counts.
                                         FindCase{{"p", "/d", "100", "/d", "2000"}, "/d", true, "100"},
                                         // Only ASCII letters fold.
                                         FindCase{{"p", "/\xc4"}, "/\xe4", false, "unchanged"}));

struct ParseCase {
  const char* text;
  std::int32_t expected;
  friend std::ostream& operator<<(std::ostream& out, const ParseCase& c) { return out << '"' << c.text << '"'; }
};

class ParseIntTest : public testing::TestWithParam<ParseCase> {};

// -77 is the default handed in. No case's text spells that number, so getting it back means the
// text was refused.
TEST_P(ParseIntTest, ConvertsWholeNumbersOrGivesTheDefault) {
  EXPECT_EQ(ParseInt(GetParam().text, -77), GetParam().expected) << '"' << GetParam().text << '"';
}

// Leading spaces, one sign and any number of leading zeros are accepted. The range is that of a
// signed 32-bit integer, and one step beyond either end gives the default instead of wrapping or
// clamping.
INSTANTIATE_TEST_SUITE_P(Decimal, ParseIntTest,
                         testing::Values(ParseCase{"0", 0}, ParseCase{"255", 255}, ParseCase{"+7", 7},
                                         ParseCase{"-1", -1}, ParseCase{"  42", 42},
                                         ParseCase{"000000000000000012", 12}, ParseCase{"2147483647", 2147483647},
                                         ParseCase{"-2147483648", INT32_MIN}, ParseCase{"2147483648", -77},
                                         ParseCase{"-2147483649", -77}, ParseCase{"99999999999999999999", -77}));

// The digits are a 32-bit pattern, so $80000000 and $FFFFFFFF come out negative. Leading zeros do
// not count: the twelve digits of $000000000378 are fine, while nine significant ones are refused.
INSTANTIATE_TEST_SUITE_P(Hexadecimal, ParseIntTest,
                         testing::Values(ParseCase{"$FF", 255}, ParseCase{"xff", 255}, ParseCase{"X1f", 31},
                                         ParseCase{"0x7", 7}, ParseCase{"0X10", 16}, ParseCase{"  $10", 16},
                                         ParseCase{"$7FFFFFFF", 2147483647}, ParseCase{"$80000000", INT32_MIN},
                                         ParseCase{"$FFFFFFFF", -1}, ParseCase{"$000000000378", 0x378},
                                         ParseCase{"$1FFFFFFFF", -77}, ParseCase{"$123456789", -77}));

// A sign and a hexadecimal prefix exclude each other, the prefix needs a digit after it and at
// most one zero in it, and nothing may follow the number, not even a blank. In front only spaces
// are skipped, so a tab is refused.
INSTANTIATE_TEST_SUITE_P(NotWhollyANumber, ParseIntTest,
                         testing::Values(ParseCase{"", -77}, ParseCase{"   ", -77}, ParseCase{"+", -77},
                                         ParseCase{"-", -77}, ParseCase{"$", -77}, ParseCase{"0x", -77},
                                         ParseCase{"x", -77}, ParseCase{"5 ", -77}, ParseCase{"\t5", -77},
                                         ParseCase{"5a", -77}, ParseCase{"abc", -77}, ParseCase{"-$5", -77},
                                         ParseCase{"$-5", -77}, ParseCase{"+0x5", -77}, ParseCase{"0x 5", -77},
                                         ParseCase{"1e3", -77}, ParseCase{"3BCh", -77}, ParseCase{"$3BCh", -77},
                                         ParseCase{"--1", -77}, ParseCase{"00x5", -77}, ParseCase{"0$5", -77},
                                         ParseCase{"0 ", -77}, ParseCase{"5\r", -77}));

// Every split of every case's text into two pieces gives ParseInt's own answer.
TEST(IntegerParserTest, AnswersAsParseIntWhereverThePiecesBreak) {
  // Chosen so that a cut can fall inside blanks, after a sign or within a prefix. "0x7" cut after
  // the first character ends its first piece with what looks like a complete zero, which the
  // parser must still be able to take as the start of a prefix.
  const char* texts[] = {"0",          "-2147483648", "2147483648", "  +42", "0x7",       "0X",  "$000000000378",
                         "$123456789", "00x5",        "--1",        "5 ",    "xFFFFFFFF", "   ", ""};
  for (std::string_view text : texts) {
    // Includes both ends, where one of the pieces is empty and must change nothing.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      // A fresh parser for each cut, since Feed builds on what was fed before.
      IntegerParser parser;
      parser.Feed(text.substr(0, cut));
      parser.Feed(text.substr(cut));
      EXPECT_EQ(parser.Result(-77), ParseInt(text, -77)) << '"' << text << "\" cut at " << cut;
    }
  }
}

// A line of many megabytes, as an endless input gives it, in the pieces a console read hands over.
TEST(IntegerParserTest, TakesAnyNumberOfLeadingBlanksAndZerosPieceByPiece) {
  struct LongCase {
    std::string blanks, prefix, zeros, digits;
    std::int32_t expected;
  };
  const std::string manyBlanks(3'000'000, ' ');
  const std::string manyZeros(5'000'000, '0');
  // The digits sit at the edges of the range: 2147483648 fits with a minus sign but not with a
  // plus, and FFFFFFFF fits while the nine digits of 100000000 do not. Blanks without a digit give
  // the default, as does a blank after the zeros.
  const LongCase cases[] = {
      {manyBlanks, "", manyZeros, "5", 5},     {manyBlanks, "-", manyZeros, "2147483648", INT32_MIN},
      {"", "+", manyZeros, "2147483648", -77}, {manyBlanks, "0x", manyZeros, "FFFFFFFF", -1},
      {"", "$", manyZeros, "100000000", -77},  {manyBlanks, "", "", "", -77},
      {manyBlanks, "", manyZeros, " ", -77},
  };
  for (const LongCase& c : cases) {
    const std::string text = c.blanks + c.prefix + c.zeros + c.digits;
    IntegerParser parser;
    // The last piece is shorter; substr stops at the end of the text.
    for (std::size_t at = 0; at < text.size(); at += 4096) parser.Feed(std::string_view(text).substr(at, 4096));
    EXPECT_EQ(parser.Result(-77), c.expected) << c.prefix << "..." << c.digits;
    EXPECT_EQ(ParseInt(text, -77), c.expected) << c.prefix << "..." << c.digits;
  }
}

}  // namespace
}  // namespace tessaline
