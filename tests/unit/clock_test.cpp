// SPDX-License-Identifier: GPL-2.0-or-later
// The clock's byte layout, 12-hour form, status lines and delays.
#include <gtest/gtest.h>

#include "program/clock_worker.h"

namespace tessaline {
namespace {

// Checks the clock's pure functions against worked values, with no port and no waiting. An hour
// passes through TwelveHourForm if asked, then HourByte, and the byte goes on to StatusLine; a
// minute skips the first step. In these examples a byte is the units digit times 8 plus the tens
// digit, with bit 7 added for the hour, and the mask is then XORed in. So 23 gives 3 * 8 + 2 =
// 0x1A, and 0x9A with bit 7. The delay tests cover the text that sets the pause and the schedule
// kept with it.
struct HalfCase {
  unsigned hour;
  unsigned minute;
  bool twelveHour;
  std::int32_t mask;
  std::uint8_t hourByte;
  std::uint8_t minuteByte;
  const char* hourLine;
  const char* minuteLine;
  friend std::ostream& operator<<(std::ostream& out, const HalfCase& c) {
    return out << c.hour << ":" << c.minute << (c.twelveHour ? " /12" : "") << " mask " << c.mask;
  }
};

class ClockHalvesTest : public testing::TestWithParam<HalfCase> {};

// Each worked example for a port that reads back what was written.
TEST_P(ClockHalvesTest, EncodesBothHalvesAndTheirStatusLines) {
  const HalfCase& c = GetParam();
  // Converted before encoding, so the byte and the status line both show the 12-hour number: hour
  // 0 gives 12 and 0x91.
  const unsigned hour = c.twelveHour ? TwelveHourForm(c.hour) : c.hour;
  EXPECT_EQ(HourByte(hour, c.mask), c.hourByte);
  EXPECT_EQ(MinuteByte(c.minute, c.mask), c.minuteByte);
  EXPECT_EQ(StatusLine(hour, c.hourByte, true), c.hourLine);
  EXPECT_EQ(StatusLine(c.minute, c.minuteByte, true), c.minuteLine);
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, ClockHalvesTest,
                         testing::Values(HalfCase{0, 0, false, 0, 0x80, 0x00, "00 80 OK", "00 00 OK"},
                                         HalfCase{9, 5, false, 0, 0xC8, 0x28, "09 C8 OK", "05 28 OK"},
                                         HalfCase{23, 59, false, 0, 0x9A, 0x4D, "23 9A OK", "59 4D OK"},
                                         HalfCase{0, 30, true, 0, 0x91, 0x03, "12 91 OK", "30 03 OK"},
                                         HalfCase{13, 45, true, 0, 0x88, 0x2C, "01 88 OK", "45 2C OK"},
                                         HalfCase{9, 5, false, 255, 0x37, 0xD7, "09 37 OK", "05 D7 OK"},
                                         // A mask with bit 7 inverts the hour indicator alone.
                                         HalfCase{9, 5, false, 0x80, 0x48, 0xA8, "09 48 OK", "05 A8 OK"}));

// Hours 0 and 12 both map to 12; a plain remainder by 12 would give 0 for them.
TEST(TwelveHourFormTest, MapsEveryHour) {
  const unsigned expected[24] = {12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  for (unsigned hour = 0; hour < 24; ++hour) EXPECT_EQ(TwelveHourForm(hour), expected[hour]) << hour;
}

TEST(StatusLineTest, ShowsWhatThePortGaveBack) {
  // The flag alone chooses between OK and the warning; the byte is merely shown, in at least two
  // hexadecimal digits.
  EXPECT_EQ(StatusLine(9, 0xFF, false), "09 FF WARNING OUTPUT BYTE DOESN'T REMEMBER WHAT IT WAS SET TO!");
  // Bits above bit 7 widen the value shown.
  EXPECT_EQ(StatusLine(9, 0x1C8, false), "09 1C8 WARNING OUTPUT BYTE DOESN'T REMEMBER WHAT IT WAS SET TO!");
  EXPECT_EQ(StatusLine(0, 0x5, true), "00 05 OK");
  // A negative value shows its 32 bits as eight digits.
  EXPECT_EQ(StatusLine(0, -1, false).substr(0, 11), "00 FFFFFFFF");
}

struct DelayCase {
  const char* text;
  std::int32_t expected;
  friend std::ostream& operator<<(std::ostream& out, const DelayCase& c) { return out << '"' << c.text << '"'; }
};

class DelayTest : public testing::TestWithParam<DelayCase> {};

// 1024 is the default handed in, so it marks a text that was not accepted. "$FFFFFFFF" converts to
// -1 and is therefore refused like "-1", while 0 is a valid delay.
TEST_P(DelayTest, ConvertsTheDelayText) { EXPECT_EQ(DelayMilliseconds(GetParam().text, 1024), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, DelayTest,
                         testing::Values(DelayCase{"", 1024}, DelayCase{"0", 0}, DelayCase{"100", 100},
                                         DelayCase{"$10", 16}, DelayCase{"abc", 1024},
                                         // A negative delay would be a wait without end.
                                         DelayCase{"-1", 1024}, DelayCase{"$FFFFFFFF", 1024}));

// The next deadline is the previous one plus the delay, unless `now` is already past that; then it
// is `now` plus the delay. With 1000 and 100 the limit is 1100: at 1100 the schedule holds, at
// 1101 it restarts at 1201.
TEST(NextDeadlineTest, KeepsAnAbsoluteScheduleAndStartsAfreshAfterAStall) {
  struct Case {
    std::int64_t previous, delay, now, expected;
    const char* why;
  };
  const Case cases[] = {
      {1000, 100, 1003, 1100, "the work of a half does not push the schedule back"},
      {1000, 100, 1100, 1100, "a half that went out late by a whole delay still keeps its place"},
      {1000, 100, 1101, 1201, "later than a delay: afresh from now, no burst of overdue halves"},
      {1000, 100, 900000, 900100, "after a stopped process or a suspended machine"},
      {1000, 0, 1000, 1000, "no delay, no wait"},
      {1000, 0, 1005, 1005, "no delay: the next half at once"},
  };
  for (const Case& c : cases) EXPECT_EQ(NextDeadline(c.previous, c.delay, c.now), c.expected) << c.why;
}

}  // namespace
}  // namespace tessaline
