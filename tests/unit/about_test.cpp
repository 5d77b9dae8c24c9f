// SPDX-License-Identifier: GPL-2.0-or-later
// The About screen's texts: splitting, key look-up, and the shape of the built-in banner.
#include <gtest/gtest.h>

#include <set>

#include "about/quorvantine.h"
#include "platform/platform.h"

namespace quorvantine {
namespace {

using Lines = std::vector<std::string>;

// Two tables of cases pin down how text is split into lines and how a key's value is looked up in
// them. The last two tests then apply these functions to the built-in resources: the identity text
// goes through the splitter and then the look-up, the banner through the splitter alone. Each case
// type has a stream operator, so that a failing case is printed readably. The tests share no state
// and may run in any order.
struct SplitCase {
  const char* text;
  Lines expected;
  friend std::ostream& operator<<(std::ostream& out, const SplitCase& c) {
    return out << testing::PrintToString(std::string(c.text));
  }
};

class SplitLinesTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitLinesTest, SplitsAtEveryKindOfLineEnd) { EXPECT_EQ(SplitLines(GetParam().text), GetParam().expected); }

// CR LF counts as one line end but LF CR as two, so "a\n\rb" has an empty line in the middle. A
// line end closes a line and opens none after it: "\r\n" gives one empty line, "" gives none.
INSTANTIATE_TEST_SUITE_P(Cases, SplitLinesTest,
                         testing::Values(SplitCase{"", {}}, SplitCase{"a\r\nb\r\n", {"a", "b"}},
                                         SplitCase{"a\nb\n", {"a", "b"}}, SplitCase{"a\rb\r", {"a", "b"}},
                                         SplitCase{"a\r\nb", {"a", "b"}}, SplitCase{"\r\n", {""}},
                                         SplitCase{"a\n\rb", {"a", "", "b"}}, SplitCase{"a\r\n\r\nb", {"a", "", "b"}},
                                         SplitCase{"a\n\n", {"a", ""}}));

struct LookupCase {
  Lines lines;
  const char* key;
  const char* expected;
  friend std::ostream& operator<<(std::ostream& out, const LookupCase& c) {
    return out << c.key << " in " << testing::PrintToString(c.lines);
  }
};

class ValueOfTest : public testing::TestWithParam<LookupCase> {};

TEST_P(ValueOfTest, FindsTheFirstLineWithTheKey) {
  EXPECT_EQ(ValueOf(GetParam().lines, GetParam().key), GetParam().expected);
}

// The key is all that stands before the first '=', whatever its case, so "Name =x" does not match
// "Name". The value is the rest with its blanks kept. The first match wins even when its value is
// empty, which looks the same as a missing key.
INSTANTIATE_TEST_SUITE_P(Cases, ValueOfTest,
                         testing::Values(LookupCase{{"Name=Tessaline", "Version=1.0.0.0"}, "version", "1.0.0.0"},
                                         LookupCase{{"Name=Tessaline"}, "NAME", "Tessaline"},
                                         LookupCase{{"Comments=a=b = c "}, "Comments", "a=b = c "},
                                         LookupCase{{"Name=first", "name=second"}, "Name", "first"},
                                         LookupCase{{"Name"}, "Name", ""}, LookupCase{{"Name =x"}, "Name", ""},
                                         LookupCase{{"=x"}, "", "x"}, LookupCase{{}, "Name", ""},
                                         LookupCase{{"Version=", "Version=2"}, "Version", ""}));

TEST(AboutTextsTest, IdentityNamesTheProgramAndItsVersion) {
  const Lines identity = SplitLines(platform::FindResource("ABOUT", 1).value_or(""));
  EXPECT_EQ(ValueOf(identity, "Name"), "Tessaline");
  EXPECT_EQ(ValueOf(identity, "version"), "1.0.0.0");
  const std::string comments = ValueOf(identity, "Comments");
  // A dedication ending in the years of birth and death: "...Name(YYYY-YYYY)".
  ASSERT_GE(comments.size(), 12u);
  // The 11 characters of "(YYYY-YYYY)" put the brackets at 0 and 10 and the hyphen at 5; the size
  // check above keeps both subtractions from wrapping.
  const std::string years = comments.substr(comments.size() - 11);
  EXPECT_TRUE(years[0] == '(' && years[5] == '-' && years[10] == ')') << comments;
  EXPECT_NE(comments[comments.size() - 12], ' ') << comments;
}

TEST(AboutTextsTest, BannerIsA64By31PictureWithCaptionsWhereTheyBelong) {
  const std::string_view text = platform::FindResource("ABOUT", 2).value_or("");
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(text.ends_with("\r\n"));
  EXPECT_EQ(text.find_first_of('\n'), text.find("\r\n") + 1) << "every line ends with CR LF";
  const Lines banner = SplitLines(text);
  ASSERT_EQ(banner.size(), 31u);
  EXPECT_EQ(banner[0].substr(0, 64), std::string(64, '*'));
  // Line numbers counted from 1, as in the loop below.
  const std::set<std::size_t> captioned = {1, 2, 4, 5, 6, 9, 10, 11};
  for (std::size_t number = 1; number <= banner.size(); ++number) {
    const std::string& line = banner[number - 1];
    SCOPED_TRACE(number);
    // Must stop the test here: the unsigned subtraction below would wrap on a shorter line.
    ASSERT_GE(line.size(), 64u);
    EXPECT_EQ(line.substr(0, 64).find_first_not_of(" *,./(#%&@"), std::string::npos);
    // What follows the 64 picture columns is caption: a line of 75 characters has 11.
    const std::size_t caption = line.size() - 64;
    if (captioned.count(number) != 0) {
      EXPECT_GE(caption, 8u);
      EXPECT_LE(caption, 14u);
    } else {
      EXPECT_EQ(caption, 0u);
    }
  }
}

}  // namespace
}  // namespace quorvantine
