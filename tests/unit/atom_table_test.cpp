// SPDX-License-Identifier: GPL-2.0-or-later
// The table behind the Linux stand-in for global atoms.
#include "platform/posix/atom_table.h"

#include <gtest/gtest.h>

#include "platform/atom_removal.h"

namespace platform::posix {
namespace {

TEST(AtomTableTest, CountsReferencesAndIgnoresAsciiCase) {
  AtomTable table;
  const std::uint16_t first = table.Add("TessalineRunning");
  EXPECT_EQ(first, AtomTable::FirstHandle);
  EXPECT_EQ(table.Add("tessalinerunning"), first);  // the same entry, now counted twice
  EXPECT_EQ(table.Find("TESSALINERUNNING"), first);
  ASSERT_NE(table.Name(first), nullptr);
  EXPECT_EQ(*table.Name(first), "TessalineRunning");  // the name as first added
  table.Delete(first);
  EXPECT_EQ(table.Find("TessalineRunning"), first);
  table.Delete(first);
  EXPECT_EQ(table.Find("TessalineRunning"), 0);
  EXPECT_EQ(table.Name(first), nullptr);
  table.Delete(first);  // deleting what is gone changes nothing
}

TEST(AtomTableTest, RefusesUnfitNames) {
  AtomTable table;
  EXPECT_EQ(table.Add(""), 0);
  EXPECT_EQ(table.Add(std::string(256, 'a')), 0);
  EXPECT_NE(table.Add(std::string(255, 'a')), 0);
  EXPECT_EQ(table.Add(std::string("a\0b", 3)), 0);
}

TEST(AtomTableTest, HandsOutHandlesRoundRobin) {
  AtomTable table;
  const std::uint16_t a = table.Add("a");
  table.Delete(a);
  // A freed handle is not given again while unused ones remain.
  const std::uint16_t b = table.Add("b");
  EXPECT_EQ(b, a + 1);
  // After the last handle the search wraps around to the first free one.
  AtomTable full;
  for (unsigned i = 0; i <= AtomTable::LastHandle - AtomTable::FirstHandle; ++i) {
    ASSERT_NE(full.Add("n" + std::to_string(i)), 0) << i;
  }
  EXPECT_EQ(full.Add("one more"), 0);
  full.Delete(0xC005);
  EXPECT_EQ(full.Add("one more"), 0xC005);
}

TEST(AtomTableTest, SurvivesItsFile) {
  AtomTable table;
  const std::uint16_t a = table.Add("TessalineRunning");
  table.Add("TessalineRunning");
  const std::uint16_t b = table.Add("line\nbreak and blank");
  table.Delete(table.Add("gone"));
  AtomTable read = AtomTable::Parse(table.Serialize());
  EXPECT_EQ(read.Serialize(), table.Serialize());
  EXPECT_EQ(read.Find("tessalinerunning"), a);
  EXPECT_EQ(read.Find("line\nbreak and blank"), b);
  EXPECT_EQ(read.Add("next"), b + 2);  // the round-robin position is kept too
}

struct DamagedCase {
  const char* text;
  std::uint16_t runningHandle;  // where "TessalineRunning" stands afterwards, 0 for nowhere
  friend std::ostream& operator<<(std::ostream& out, const DamagedCase& c) {
    return out << testing::PrintToString(std::string(c.text));
  }
};

class DamagedTableTest : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedTableTest, ReadsWhatItCanAndTakesTheRestAsAbsent) {
  AtomTable table = AtomTable::Parse(GetParam().text);
  EXPECT_EQ(table.Find("TessalineRunning"), GetParam().runningHandle);
  // Whatever was read, the table works on and writes itself out whole again.
  const std::uint16_t added = table.Add("another");
  EXPECT_NE(added, 0);
  EXPECT_EQ(AtomTable::Parse(table.Serialize()).Find("another"), added);
}

// "TessalineRunning" as hexadecimal bytes.
#define RUNNING "54657373616C696E6552756E6E696E67"

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedTableTest,
    testing::Values(DamagedCase{"", 0}, DamagedCase{"garbage\n", 0},
                    DamagedCase{"tessaline-atoms 1\nnext C001\nC000 1 " RUNNING "\n", 0xC000},
                    // Truncated in the middle of a record.
                    DamagedCase{"tessaline-atoms 1\nnext C001\nC000 1 54657373616C", 0},
                    DamagedCase{"tessaline-atoms 1\nC000 0 " RUNNING "\n", 0},    // count 0
                    DamagedCase{"tessaline-atoms 1\n1234 1 " RUNNING "\n", 0},    // handle out of range
                    DamagedCase{"tessaline-atoms 1\nC000 1 " RUNNING " x\n", 0},  // extra field
                    DamagedCase{"tessaline-atoms 1\nnext ZZZZ\nC002 2 " RUNNING "\n", 0xC002},
                    DamagedCase{"tessaline-atoms 1\nC002 1 " RUNNING "\nC003 1 " RUNNING "\n", 0xC002},
                    DamagedCase{"tessaline-atoms 2\nC000 1 " RUNNING "\n", 0},
                    // More references than there can ever be processes.
                    DamagedCase{"tessaline-atoms 1\nC000 FFFFFFFF " RUNNING "\n", 0},
                    DamagedCase{"tessaline-atoms 1\nC000 400001 " RUNNING "\n", 0},
                    DamagedCase{"tessaline-atoms 1\nC000 400000 " RUNNING "\n", 0xC000},
                    // Two blanks, a tab, a lower-case digit.
                    DamagedCase{"tessaline-atoms 1\nC000  1 " RUNNING "\n", 0},
                    DamagedCase{"tessaline-atoms 1\nC000\t1 " RUNNING "\n", 0},
                    DamagedCase{"tessaline-atoms 1\nc000 1 " RUNNING "\n", 0}));

TEST(AtomTableTest, WhatStandsAfterTheEndLineIsNoPartOfTheTable) {
  // A write killed before the file was cut to the new length leaves the old tail behind.
  AtomTable table =
      AtomTable::Parse("tessaline-atoms 1\nnext C001\nC000 1 " RUNNING "\nend\nC001 3 " RUNNING "\nC002 1 6F6C64\n");
  EXPECT_EQ(table.Find("TessalineRunning"), 0xC000);
  EXPECT_EQ(table.Find("old"), 0);
  table.Delete(0xC000);
  EXPECT_EQ(table.Find("TessalineRunning"), 0);
}

TEST(AtomTableTest, RemovesEveryReferenceAtOnceAndTellsWhatChanged) {
  AtomTable table = AtomTable::Parse("tessaline-atoms 1\nC000 400000 " RUNNING "\nC001 1 6F74686572\n");
  EXPECT_FALSE(table.Changed());
  EXPECT_EQ(table.Find("other"), 0xC001);
  table.Name(0xC000);
  EXPECT_FALSE(table.Changed()) << "a look-up writes nothing back";
  table.Remove("tessalinerunning");
  EXPECT_TRUE(table.Changed());
  EXPECT_EQ(table.Find("TessalineRunning"), 0);
  EXPECT_EQ(table.Find("other"), 0xC001);
  // The last reference a name can have is refused, not wrapped around.
  AtomTable crowded = AtomTable::Parse("tessaline-atoms 1\nC000 400000 " RUNNING "\n");
  EXPECT_EQ(crowded.Add("TessalineRunning"), 0);
}

TEST(AtomTableTest, CountsStartsFromAFreshNumberAndKeepsTheCountInItsFile) {
  AtomTable table;
  EXPECT_EQ(table.LatestStart(), 0);
  table.CountStart(0x123456789ABCDEF0);
  EXPECT_TRUE(table.Changed());
  EXPECT_EQ(table.LatestStart(), 0x123456789ABCDEF0);
  AtomTable read = AtomTable::Parse(table.Serialize());
  read.CountStart(7);  // the fresh number is for a table that has counted none
  EXPECT_EQ(read.LatestStart(), 0x123456789ABCDEF1);
  AtomTable last = AtomTable::Parse("tessaline-atoms 1\nstart FFFFFFFFFFFFFFFF\n");
  last.CountStart(7);
  EXPECT_NE(last.LatestStart(), 0) << "0 stands for no start";
  // A damaged count is no count: the next start begins afresh.
  for (const char* damaged : {"tessaline-atoms 1\nstart 1FFFFFFFFFFFFFFFF\n", "tessaline-atoms 1\nstart 12ab\n",
                              "tessaline-atoms 1\nstart\n", "tessaline-atoms 1\nend\nstart 5\n"}) {
    AtomTable table = AtomTable::Parse(damaged);
    EXPECT_EQ(table.LatestStart(), 0) << damaged;
    table.CountStart(7);
    EXPECT_EQ(table.LatestStart(), 7) << damaged;
  }
}

// Windows' table takes one reference away a pass, and never the last of a pinned atom.
TEST(AtomRemovalTest, TakesEveryReferenceAndGivesUpOnAPinnedAtom) {
  for (const bool pinned : {false, true}) {
    std::uint32_t references = pinned ? 0xFFFF : 3;
    int deletes = 0;
    RemoveEveryReference([&] { return references == 0 ? 0 : 0xC000; },
                         [&](std::uint16_t atom) {
                           EXPECT_EQ(atom, 0xC000);
                           ++deletes;
                           if (!pinned) --references;
                         });
    EXPECT_EQ(references, pinned ? 0xFFFFU : 0U);
    EXPECT_EQ(deletes, pinned ? MostAtomReferences : 3);
  }
}

}  // namespace
}  // namespace platform::posix
