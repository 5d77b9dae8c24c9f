// SPDX-License-Identifier: GPL-2.0-or-later
// The clock's decoders and point: every input of each 74LS47 against its function table, and the
// wiring of the data bits to the two decoders and the point.
#include <gtest/gtest.h>

#include <string>

#include "simulator/seven_segment.h"

namespace simulator {
namespace {

// Segment letters of a set, in the order a..g: the form in which the data sheet's figure is read.
std::string Letters(Segments segments) {
  std::string letters;
  for (int segment = 0; segment < 7; ++segment) {
    if ((segments >> segment & 1) != 0) letters += static_cast<char>('a' + segment);
  }
  return letters;
}

struct DecoderCase {
  unsigned input;
  const char* lit;  // the segments that the 74LS47 function table drives low (lit)
  friend std::ostream& operator<<(std::ostream& out, const DecoderCase& c) { return out << "input " << c.input; }
};

// The 74LS47 function table, read from the data sheet's table of outputs (L = segment on).
constexpr DecoderCase FunctionTable[] = {
    {0, "abcdef"},  {1, "bc"},    {2, "abdeg"}, {3, "abcdg"}, {4, "bcfg"}, {5, "acdfg"}, {6, "cdefg"}, {7, "abc"},
    {8, "abcdefg"}, {9, "abcfg"}, {10, "deg"},  {11, "cdg"},  {12, "bfg"}, {13, "adfg"}, {14, "defg"}, {15, ""},
};

class DecoderTest : public testing::TestWithParam<DecoderCase> {};

TEST_P(DecoderTest, LightsTheSegmentsOfTheFunctionTable) {
  EXPECT_EQ(Letters(DecoderSegments(GetParam().input)), GetParam().lit);
}

// The ones decoder takes A..D from data bits 3..6: each input, whatever the other lines carry.
TEST_P(DecoderTest, OnesDigitShowsItsInputFromBits3To6) {
  const unsigned input = GetParam().input;
  for (const unsigned others : {0x00u, 0x87u}) {
    const auto byte = static_cast<std::uint8_t>(input << 3 | others);
    EXPECT_EQ(Letters(DisplayFor(byte).ones), GetParam().lit) << "byte " << unsigned{byte};
  }
}

// The tens decoder takes A..C from data bits 0..2 and has D tied low: inputs 8..15 never reach
// it, so a byte carrying the low three bits of such an input shows input - 8.
TEST_P(DecoderTest, TensDigitShowsBits0To2WithDLow) {
  const unsigned input = GetParam().input;
  for (const unsigned others : {0x00u, 0xF8u}) {
    const auto byte = static_cast<std::uint8_t>((input & 7) | others);
    const Display shown = DisplayFor(byte);
    EXPECT_EQ(Letters(shown.tens), FunctionTable[input & 7].lit) << "byte " << unsigned{byte};
  }
}

INSTANTIATE_TEST_SUITE_P(AllSixteenInputs, DecoderTest, testing::ValuesIn(FunctionTable));

// The 74LS47's own shapes, which a decoder of another make draws differently.
TEST(DecoderShapes, SixHasNoTopBarAndNineNoBottomBar) {
  EXPECT_EQ(DecoderSegments(6) & (1 << 0), 0);
  EXPECT_EQ(DecoderSegments(9) & (1 << 3), 0);
}

struct PointCase {
  std::uint8_t byte;
  bool lit;
};

class PointTest : public testing::TestWithParam<PointCase> {};

// Pin 9 sinks the point's current through R1: lit while bit 7 is low (minutes), dark while high.
TEST_P(PointTest, LightsWhileBit7IsLow) { EXPECT_EQ(DisplayFor(GetParam().byte).point, GetParam().lit); }

INSTANTIATE_TEST_SUITE_P(HoursAndMinutes, PointTest,
                         testing::Values(PointCase{0xC8, false},  // 09 hours
                                         PointCase{0x28, true},   // 05 minutes
                                         PointCase{0x80, false}, PointCase{0x00, true}, PointCase{0x7F, true},
                                         PointCase{0xFF, false}, PointCase{0x37, true},  // 09 hours under /xor 255
                                         PointCase{0xD7, false}));                       // 05 minutes under /xor 255

// The clock's bytes at 09:05, plain and inverted, as a person would read the digits.
TEST(ClockBytes, ShowTheDigitsThatTheWiringLights) {
  EXPECT_EQ(Letters(DisplayFor(0xC8).tens), "abcdef");  // 0
  EXPECT_EQ(Letters(DisplayFor(0xC8).ones), "abcfg");   // 9
  EXPECT_EQ(Letters(DisplayFor(0x28).ones), "acdfg");   // 5
  // Inverted: tens input 7, ones input 6 (hours) and 10 (minutes).
  EXPECT_EQ(Letters(DisplayFor(0x37).tens), "abc");
  EXPECT_EQ(Letters(DisplayFor(0x37).ones), "cdefg");
  EXPECT_EQ(Letters(DisplayFor(0xD7).ones), "deg");
}

}  // namespace
}  // namespace simulator
