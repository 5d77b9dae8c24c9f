// SPDX-License-Identifier: GPL-2.0-or-later
// The TESSALINE_GPIO setting: what is taken, and what is refused as a whole.
#include "gpio/line_setting.h"

#include <gtest/gtest.h>

#include <ostream>

namespace gpio {
namespace {

// Feeds setting texts to ParseLineSetting and compares the whole result with an expected value,
// nullopt standing for a refusal. Each SettingCase becomes a test of its own through the
// parameterized fixture, and a separate test holds DEFAULT_LINES, which several of the cases
// expect back, to its own rules.
struct SettingCase {
  // Null stands for an unset variable and is passed on as it is, so unset and empty are separate
  // cases.
  const char* text;
  std::optional<LineSetting> expected;
};

// GoogleTest prints a case's parameter with this; streaming a null const char* would be undefined,
// hence the check.
std::ostream& operator<<(std::ostream& out, const SettingCase& c) {
  return out << '"' << (c.text != nullptr ? c.text : "(unset)") << '"';
}

class LineSettingTest : public testing::TestWithParam<SettingCase> {};

TEST_P(LineSettingTest, ReadsTheChipAndEightLinesOrNothing) {
  EXPECT_EQ(ParseLineSetting(GetParam().text), GetParam().expected);
}

// Expected for a text that names only a chip: the default offsets stay.
const LineSetting Pi5{"gpiochip4", DEFAULT_LINES.offsets};
const LineSetting Others{"gpiochip0", {17, 18, 27, 22, 23, 24, 25, 4}};

// 9999 and 10000 pin the largest offset from both sides, and the twenty-digit number must be
// refused, not wrapped into range.
INSTANTIATE_TEST_SUITE_P(
    Texts, LineSettingTest,
    testing::Values(
        SettingCase{nullptr, DEFAULT_LINES}, SettingCase{"", DEFAULT_LINES}, SettingCase{"  ", DEFAULT_LINES},
        SettingCase{"gpiochip4", Pi5}, SettingCase{" gpiochip4 ", Pi5},
        SettingCase{"gpiochip0:17,18,27,22,23,24,25,4", Others},
        SettingCase{"gpiochip0: 17, 18 ,27,22,23,24,25, 4 ", Others},
        SettingCase{"pinctrl-bcm2835:0,1,2,3,4,5,6,7", LineSetting{"pinctrl-bcm2835", {0, 1, 2, 3, 4, 5, 6, 7}}},
        SettingCase{"/dev/gpiochip1:9999,1,2,3,4,5,6,7", LineSetting{"/dev/gpiochip1", {9999, 1, 2, 3, 4, 5, 6, 7}}},
        // Refused: every one names no chip or not eight different lines.
        SettingCase{":5,6,12,13,19,16,26,20", std::nullopt}, SettingCase{"gpiochip0:", std::nullopt},
        SettingCase{"gpiochip0:1,2,3,4,5,6,7", std::nullopt}, SettingCase{"gpiochip0:1,2,3,4,5,6,7,8,9", std::nullopt},
        SettingCase{"gpiochip0:1,2,3,4,5,6,7,", std::nullopt}, SettingCase{"gpiochip0:1,2,3,4,5,6,7,7", std::nullopt},
        SettingCase{"gpiochip0:1,2,,4,5,6,7,8", std::nullopt}, SettingCase{"gpiochip0:-1,2,3,4,5,6,7,8", std::nullopt},
        SettingCase{"gpiochip0:+1,2,3,4,5,6,7,8", std::nullopt},
        SettingCase{"gpiochip0:0x1,2,3,4,5,6,7,8", std::nullopt},
        SettingCase{"gpiochip0:10000,2,3,4,5,6,7,8", std::nullopt},
        SettingCase{"gpiochip0:99999999999999999999,2,3,4,5,6,7,8", std::nullopt},
        SettingCase{"gpiochip0:1 2,3,4,5,6,7,8,9", std::nullopt},
        SettingCase{"gpiochip0;1,2,3,4,5,6,7,8", std::nullopt}));

TEST(DefaultLines, AreEightDifferentLinesClearOfI2cSpiUartIdAndOneWire) {
  for (const unsigned offset : DEFAULT_LINES.offsets) {
    EXPECT_FALSE(offset <= 4 || (offset >= 7 && offset <= 11) || offset == 14 || offset == 15) << offset;
    EXPECT_LE(offset, 27u) << "not on the 40-pin header";
  }
  // The order counts too: 19 stands before 16 and 26 before 20, so a sorted list would fail.
  EXPECT_EQ(ParseLineSetting("gpiochip0:5,6,12,13,19,16,26,20"), (LineSetting{"gpiochip0", DEFAULT_LINES.offsets}));
}

}  // namespace
}  // namespace gpio
