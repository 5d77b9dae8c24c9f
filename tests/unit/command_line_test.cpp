// Splitting the command line, finding switches and converting integer texts.
#include "program/command_line.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

struct SplitCase {
  const char* line;
  ArgumentList expected;
  friend std::ostream& operator<<(std::ostream& out, const SplitCase& c) {
    return out << testing::PrintToString(std::string(c.line));
  }
};

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, FollowsTheProgramsOwnRule) {
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().expected);
}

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

TEST(ArgumentsFromArgvTest, EndsAtTheFirstEmptyArgument) {
  const char* argv[] = {"tessaline", "/v", "", "/12", nullptr};
  EXPECT_EQ(ArgumentsFromArgv(4, argv), (ArgumentList{"tessaline", "/v"}));
  EXPECT_EQ(ArgumentsFromArgv(0, argv), ArgumentList{});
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

TEST_P(FindSwitchTest, MatchesWholeArgumentsIgnoringAsciiCase) {
  const FindCase& c = GetParam();
  std::string value = "unchanged";
  EXPECT_EQ(FindSwitchIn(c.arguments, c.switchText, &value), c.found);
  EXPECT_EQ(value, c.value);
  EXPECT_EQ(FindSwitchIn(c.arguments, c.switchText, nullptr), c.found);
}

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

TEST_P(ParseIntTest, ConvertsWholeNumbersOrGivesTheDefault) {
  EXPECT_EQ(ParseInt(GetParam().text, -77), GetParam().expected) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(Decimal, ParseIntTest,
                         testing::Values(ParseCase{"0", 0}, ParseCase{"255", 255}, ParseCase{"+7", 7},
                                         ParseCase{"-1", -1}, ParseCase{"  42", 42},
                                         ParseCase{"000000000000000012", 12}, ParseCase{"2147483647", 2147483647},
                                         ParseCase{"-2147483648", INT32_MIN}, ParseCase{"2147483648", -77},
                                         ParseCase{"-2147483649", -77}, ParseCase{"99999999999999999999", -77}));

INSTANTIATE_TEST_SUITE_P(Hexadecimal, ParseIntTest,
                         testing::Values(ParseCase{"$FF", 255}, ParseCase{"xff", 255}, ParseCase{"X1f", 31},
                                         ParseCase{"0x7", 7}, ParseCase{"0X10", 16}, ParseCase{"  $10", 16},
                                         ParseCase{"$7FFFFFFF", 2147483647}, ParseCase{"$80000000", INT32_MIN},
                                         ParseCase{"$FFFFFFFF", -1}, ParseCase{"$000000000378", 0x378},
                                         ParseCase{"$1FFFFFFFF", -77}, ParseCase{"$123456789", -77}));

INSTANTIATE_TEST_SUITE_P(NotWhollyANumber, ParseIntTest,
                         testing::Values(ParseCase{"", -77}, ParseCase{"   ", -77}, ParseCase{"+", -77},
                                         ParseCase{"-", -77}, ParseCase{"$", -77}, ParseCase{"0x", -77},
                                         ParseCase{"x", -77}, ParseCase{"5 ", -77}, ParseCase{"\t5", -77},
                                         ParseCase{"5a", -77}, ParseCase{"abc", -77}, ParseCase{"-$5", -77},
                                         ParseCase{"$-5", -77}, ParseCase{"+0x5", -77}, ParseCase{"0x 5", -77},
                                         ParseCase{"1e3", -77}, ParseCase{"3BCh", -77}, ParseCase{"$3BCh", -77},
                                         ParseCase{"--1", -77}));

}  // namespace
}  // namespace tessaline
