// SPDX-License-Identifier: GPL-2.0-or-later
// The libgpiod backend of the seam on a fake libgpiod of its own generation: built once with the 1.x
// backend and once with the 2.x one, each against its generation's real header, the same cases for
// both.
#include <errno.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "gpio/libgpiod.h"
#include "gpio/tests/fake_libgpiod.h"

namespace gpio {
namespace {

// The clock's lines in the order of the data bits, not in the order of their numbers.
constexpr std::array<unsigned, 8> CLOCK_LINES{5, 6, 12, 13, 19, 16, 26, 20};

class LibgpiodBackendTest : public testing::Test {
 protected:
  void SetUp() override {
    fake_gpiod::Fake() = {};
    fake_gpiod::Fake().chips = {{"/dev/gpiochip0", "pinctrl-bcm2835", 54, {}},
                                {"/dev/gpiochip1", "raspberrypi-exp-gpio", 8, {}}};
  }

  fake_gpiod::Line& Line(unsigned offset) { return fake_gpiod::LineOf("/dev/gpiochip0", offset); }

  // The header's chip, opened, and the clock's lines requested at `levels`.
  GpioRequest* Request(GpioChip*& chip, const std::array<int, 8>& levels) {
    chip = libgpiod::OpenChip("/dev/gpiochip0");
    if (chip == nullptr) return nullptr;
    return libgpiod::RequestOutputs(chip, CLOCK_LINES.data(), levels.data(), 8, "tessaline");
  }
};

TEST_F(LibgpiodBackendTest, AChipOpensByItsPathWithItsLabelAndItsNumberOfLines) {
  GpioChip* header = libgpiod::OpenChip("/dev/gpiochip0");
  GpioChip* expander = libgpiod::OpenChip("/dev/gpiochip1");
  ASSERT_NE(header, nullptr);
  ASSERT_NE(expander, nullptr);
  EXPECT_EQ(libgpiod::ChipLabel(header), "pinctrl-bcm2835");
  EXPECT_EQ(libgpiod::LineCount(header), 54u);
  EXPECT_EQ(libgpiod::ChipLabel(expander), "raspberrypi-exp-gpio");
  EXPECT_EQ(libgpiod::LineCount(expander), 8u);
  libgpiod::CloseChip(header);
  libgpiod::CloseChip(expander);
  EXPECT_EQ(fake_gpiod::Fake().objects, 0) << "every object of libgpiod's freed";
}

TEST_F(LibgpiodBackendTest, APathWithoutAChipFailsWithTheSystemsReason) {
  errno = 0;
  EXPECT_EQ(libgpiod::OpenChip("/dev/gpiochip7"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(fake_gpiod::Fake().objects, 0);
}

TEST_F(LibgpiodBackendTest, OneRequestHoldsEveryLineAsAnOutputAtItsOwnLevel) {
  GpioChip* chip = nullptr;
  const std::array<int, 8> levels{1, 0, 0, 1, 0, 1, 1, 0};
  ASSERT_NE(Request(chip, levels), nullptr);
  EXPECT_EQ(fake_gpiod::Fake().requests, 1);
  for (std::size_t bit = 0; bit < CLOCK_LINES.size(); ++bit) {
    const fake_gpiod::Line& line = Line(CLOCK_LINES[bit]);
    EXPECT_TRUE(line.used && line.output) << "line " << CLOCK_LINES[bit];
    EXPECT_EQ(line.consumer, "tessaline") << "line " << CLOCK_LINES[bit];
    EXPECT_EQ(line.level, levels[bit]) << "line " << CLOCK_LINES[bit] << ", data bit " << bit;
  }
  EXPECT_EQ(fake_gpiod::Fake().chips[0].lines.count(21), 0u) << "no other line touched";
}

TEST_F(LibgpiodBackendTest, EachLevelReachesTheLineOfItsBitAndIsReadBackFromIt) {
  GpioChip* chip = nullptr;
  GpioRequest* request = Request(chip, {});
  ASSERT_NE(request, nullptr);
  const std::array<int, 8> written{0, 1, 1, 0, 1, 0, 0, 1};
  ASSERT_EQ(libgpiod::SetLevels(request, written.data()), 0);
  for (std::size_t bit = 0; bit < CLOCK_LINES.size(); ++bit) {
    EXPECT_EQ(Line(CLOCK_LINES[bit]).level, written[bit]) << "line " << CLOCK_LINES[bit] << ", data bit " << bit;
  }
  // The lines as the board carries them, say a short on line 26 (data bit 6).
  Line(26).level = 1;
  std::array<int, 8> read{};
  ASSERT_EQ(libgpiod::GetLevels(request, read.data()), 0);
  EXPECT_EQ(read, (std::array<int, 8>{0, 1, 1, 0, 1, 0, 1, 1}));
}

TEST_F(LibgpiodBackendTest, ALineThatAnotherProgramHoldsFailsTheRequestWithEbusyAndNoLineChanges) {
  Line(26) = {true, "sysfs", false, 0};
  GpioChip* chip = nullptr;
  errno = 0;
  EXPECT_EQ(Request(chip, {1, 1, 1, 1, 1, 1, 1, 1}), nullptr);
  EXPECT_EQ(errno, EBUSY) << "the reason survives whatever the backend frees";
  for (const unsigned offset : CLOCK_LINES) {
    if (offset == 26) continue;
    EXPECT_FALSE(Line(offset).used || Line(offset).output) << "line " << offset;
  }
  libgpiod::CloseChip(chip);
  EXPECT_EQ(fake_gpiod::Fake().objects, 0) << "every object of libgpiod's freed";
}

TEST_F(LibgpiodBackendTest, ARequestThatFailsOtherwiseKeepsItsReason) {
  fake_gpiod::Fake().requestErrno = EPERM;
  GpioChip* chip = nullptr;
  errno = 0;
  EXPECT_EQ(Request(chip, {}), nullptr);
  EXPECT_EQ(errno, EPERM);
  libgpiod::CloseChip(chip);
  EXPECT_EQ(fake_gpiod::Fake().objects, 0);
}

TEST_F(LibgpiodBackendTest, AFailedSetOrGetIsMinusOneWithTheSystemsReason) {
  GpioChip* chip = nullptr;
  GpioRequest* request = Request(chip, {});
  ASSERT_NE(request, nullptr);
  fake_gpiod::Fake().setErrno = EIO;
  fake_gpiod::Fake().getErrno = ENODEV;
  std::array<int, 8> levels{1, 1, 1, 1, 1, 1, 1, 1};
  errno = 0;
  EXPECT_EQ(libgpiod::SetLevels(request, levels.data()), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(Line(5).level, 0);
  errno = 0;
  EXPECT_EQ(libgpiod::GetLevels(request, levels.data()), -1);
  EXPECT_EQ(errno, ENODEV);
}

// A clock that lost its chip, or waits for lines another clock held, lets its request go and asks
// again: the lines must be free for that next request, and nothing of libgpiod's may stay behind.
TEST_F(LibgpiodBackendTest, ReleasedLinesAreFreeForTheNextRequest) {
  GpioChip* chip = nullptr;
  GpioRequest* first = Request(chip, {1, 0, 1, 0, 1, 0, 1, 0});
  ASSERT_NE(first, nullptr);
  libgpiod::ReleaseLines(first);
  for (unsigned offset : CLOCK_LINES) EXPECT_EQ(libgpiod::LineConsumer(chip, offset), "") << "line " << offset;
  const std::array<int, 8> levels{};
  GpioRequest* second = libgpiod::RequestOutputs(chip, CLOCK_LINES.data(), levels.data(), 8, "tessaline");
  ASSERT_NE(second, nullptr) << "the released lines could not be had again";
  EXPECT_EQ(libgpiod::LineConsumer(chip, CLOCK_LINES[0]), "tessaline");
  libgpiod::ReleaseLines(second);
  libgpiod::CloseChip(chip);
  EXPECT_EQ(fake_gpiod::Fake().objects, 0) << "every object of libgpiod's freed";
}

TEST_F(LibgpiodBackendTest, TheHolderOfALineIsItsNameUnnamedOrNobody) {
  Line(26) = {true, "sysfs", false, 0};
  Line(6) = {true, "", true, 1};
  GpioChip* chip = libgpiod::OpenChip("/dev/gpiochip0");
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(libgpiod::LineConsumer(chip, 26), "sysfs");
  EXPECT_EQ(libgpiod::LineConsumer(chip, 6), "unnamed");
  EXPECT_EQ(libgpiod::LineConsumer(chip, 5), "");
  // Asked again after the holder has gone: what the kernel says now, not what it said before.
  Line(26) = {};
  EXPECT_EQ(libgpiod::LineConsumer(chip, 26), "");
  libgpiod::CloseChip(chip);
  EXPECT_EQ(fake_gpiod::Fake().objects, 0) << "every object of libgpiod's freed";
}

}  // namespace
}  // namespace gpio
