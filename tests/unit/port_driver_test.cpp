// SPDX-License-Identifier: GPL-2.0-or-later
// The port address rule and the virtual port.
#include <gtest/gtest.h>

#include "program/port_driver.h"
#include "program/settings.h"

namespace tessaline {
namespace {

struct AddressCase {
  const char* text;
  std::int32_t expected;
  // GoogleTest prints a failing case's parameter through this, so a report shows the quoted text,
  // blanks included, rather than raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const AddressCase& c) { return out << '"' << c.text << '"'; }
};

class PortAddressTest : public testing::TestWithParam<AddressCase> {
 protected:
  // The text is a global that outlives the test; cleared, it gives later tests the default 0x378,
  // as the empty case does.
  void TearDown() override { PortAddressText.clear(); }
};

TEST_P(PortAddressTest, TakesTheTextAsHexadecimalDigitsOnly) {
  PortAddressText = GetParam().text;
  EXPECT_EQ(PortAddress(), GetParam().expected) << '"' << GetParam().text << '"';
}

// The value's size counts, not the number of digits: nine digits in 000000278 still give 0x278,
// while 1FFFFFFFF needs 33 bits and falls back to 0x378. Eight digits with the top bit set wrap to
// a negative address, so FFFFFFFF is -1.
INSTANTIATE_TEST_SUITE_P(Cases, PortAddressTest,
                         testing::Values(AddressCase{"", 0x378}, AddressCase{"3BC", 0x3BC}, AddressCase{"3bc", 0x3BC},
                                         AddressCase{"000000278", 0x278}, AddressCase{"0x3BC", 0x378},
                                         AddressCase{"$3BC", 0x378}, AddressCase{"3BCh", 0x378},
                                         AddressCase{"-3BC", 0x378}, AddressCase{" 3BC", 0x378},
                                         AddressCase{"3BC ", 0x378}, AddressCase{"1FFFFFFFF", 0x378},
                                         AddressCase{"FFFFFFFF", -1}, AddressCase{"80000000", INT32_MIN},
                                         AddressCase{"/v", 0x378}));

TEST(VirtualPortTest, OneByteForEveryAddress) {
  VirtualPortWrite(0, 0);
  EXPECT_EQ(VirtualPortRead(0x378), 0);
  // Only the low eight bits stay: 0x1A5 reads back as 0xA5, also through 0x3BC, which was never
  // written.
  VirtualPortWrite(0x378, 0x1A5);
  EXPECT_EQ(VirtualPortRead(0x378), 0xA5);
  EXPECT_EQ(VirtualPortRead(0x3BC), 0xA5);
  VirtualPortWrite(-1, 0xFFFFFF80);
  EXPECT_EQ(VirtualPortRead(0), 0x80);  // zero-extended, never sign-extended
}

}  // namespace
}  // namespace tessaline
