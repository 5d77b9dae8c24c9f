// SPDX-License-Identifier: GPL-2.0-or-later
// The shared record: what goes in comes out, and a damaged record is refused, never misread.
#include <gtest/gtest.h>

#include <cstring>

#include "simulator/port_record.h"

namespace simulator {
namespace {

TEST(PortRecord, GivesBackWhatWasEncoded) {
  for (const PortState& state : {PortState{}, PortState{1, 0x378, 0xC8}, PortState{0xFFFFFFFF, 0xFFFFFFFF, 0xFF}}) {
    unsigned char record[RecordSize];
    EncodeRecord(state, record);
    ASSERT_TRUE(DecodeRecord(record).has_value());
    EXPECT_EQ(*DecodeRecord(record), state);
  }
}

// Every single flipped bit, anywhere in the record, is caught.
TEST(PortRecord, RefusesAnyFlippedBit) {
  unsigned char good[RecordSize];
  EncodeRecord(PortState{7, 0x378, 0x28}, good);
  for (std::size_t bit = 0; bit < RecordSize * 8; ++bit) {
    unsigned char record[RecordSize];
    std::memcpy(record, good, RecordSize);
    record[bit / 8] = static_cast<unsigned char>(record[bit / 8] ^ (1u << (bit % 8)));
    EXPECT_FALSE(DecodeRecord(record).has_value()) << "bit " << bit;
  }
}

TEST(PortRecord, RefusesZerosAndForeignBytes) {
  unsigned char record[RecordSize] = {};
  EXPECT_FALSE(DecodeRecord(record).has_value());
  std::memset(record, 'x', RecordSize);
  EXPECT_FALSE(DecodeRecord(record).has_value());
}

TEST(PortRecord, CountsWritesAndSkipsZeroWhenTheCountWraps) {
  EXPECT_EQ(AfterWrite(PortState{}, 0x378, 0xC8), (PortState{1, 0x378, 0xC8}));
  EXPECT_EQ(AfterWrite(PortState{41, 0x378, 0xC8}, 0x278, 0x28), (PortState{42, 0x278, 0x28}));
  EXPECT_EQ(AfterWrite(PortState{0xFFFFFFFF, 1, 2}, 3, 4), (PortState{1, 3, 4}));
}

}  // namespace
}  // namespace simulator
