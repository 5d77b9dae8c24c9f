// SPDX-License-Identifier: GPL-2.0-or-later
// The running-instance marker over the Linux table of global atoms.
#include "program/running_marker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace tessaline {
namespace {

// Each test gets a table of its own, in a private directory.
class RunningMarkerTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tessaline-marker-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    setenv("XDG_RUNTIME_DIR", pattern, 1);
    MarkerHandle = 0;
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(directory_);
  }
  std::string directory_;
};

TEST_F(RunningMarkerTest, RemovalTakesEveryReference) {
  platform::GlobalAddAtom(RunningMarker);
  platform::GlobalAddAtom("tessalinerunning");
  platform::GlobalAddAtom(RunningMarker);
  const std::uint16_t other = platform::GlobalAddAtom("SomethingElse");
  RemoveRunningMarkers();
  EXPECT_EQ(platform::GlobalFindAtom(RunningMarker), 0);
  EXPECT_EQ(platform::GlobalFindAtom("SomethingElse"), other);
  RemoveRunningMarkers();  // nothing to remove: ends at once
}

TEST_F(RunningMarkerTest, TheCheckGoesByHandleAndLength) {
  EXPECT_FALSE(RunningMarkerPresent());  // no marker added yet: handle 0
  AddRunningMarker();
  ASSERT_NE(MarkerHandle, 0);
  EXPECT_TRUE(RunningMarkerPresent());
  const std::uint16_t mine = MarkerHandle;
  RemoveRunningMarkers();
  EXPECT_FALSE(RunningMarkerPresent());
  // Another instance's marker under another handle does not keep this clock alive.
  AddRunningMarker();
  EXPECT_NE(MarkerHandle, mine);
  const std::uint16_t theirs = MarkerHandle;
  MarkerHandle = mine;
  EXPECT_FALSE(RunningMarkerPresent());
  // Any 16-character name behind the handle does; a name of another length does not.
  MarkerHandle = theirs;
  DeleteRunningMarker();
  const std::uint16_t sixteen = platform::GlobalAddAtom("ABCDEFGHIJKLMNOP");
  const std::uint16_t fifteen = platform::GlobalAddAtom("ABCDEFGHIJKLMNO");
  MarkerHandle = sixteen;
  EXPECT_TRUE(RunningMarkerPresent());
  MarkerHandle = fifteen;
  EXPECT_FALSE(RunningMarkerPresent());
}

TEST_F(RunningMarkerTest, TheNameBehindAHandleComesWholeOrNotAtAll) {
  const std::uint16_t handle = platform::GlobalAddAtom("TessalineRunning");
  char name[17];
  EXPECT_EQ(platform::GlobalGetAtomName(handle, name, sizeof name), 16);
  EXPECT_STREQ(name, "TessalineRunning");
  EXPECT_EQ(platform::GlobalGetAtomName(handle, name, 16), 0);  // no room for the NUL
  EXPECT_EQ(platform::GlobalGetAtomName(0, name, sizeof name), 0);
  EXPECT_EQ(platform::GlobalGetAtomName(0xBFFF, name, sizeof name), 0);
}

TEST_F(RunningMarkerTest, ADamagedTableFileIsRepaired) {
  const std::string table = directory_ + "/tessaline-atoms";
  FILE* file = fopen(table.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs("tessaline-atoms 1\nC000 1 54657373", file);  // cut off in the middle of a name
  fclose(file);
  EXPECT_EQ(platform::GlobalFindAtom(RunningMarker), 0);
  AddRunningMarker();
  EXPECT_TRUE(RunningMarkerPresent());
}

std::string Contents(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST_F(RunningMarkerTest, ATableFileWithAnotherNameIsNotWrittenOver) {
  // A hard link in the private directory would lead the table's writes to any file of the user's.
  const std::string victim = directory_ + "/notes.txt";
  std::ofstream(victim) << "the user's own notes\n";
  ASSERT_EQ(link(victim.c_str(), (directory_ + "/tessaline-atoms").c_str()), 0);
  AddRunningMarker();
  RemoveRunningMarkers();
  EXPECT_EQ(MarkerHandle, 0);
  EXPECT_EQ(Contents(victim), "the user's own notes\n");
}

TEST_F(RunningMarkerTest, AFailedWriteFailsTheAddAndKeepsTheTable) {
  const std::uint16_t kept = platform::GlobalAddAtom("kept");
  ASSERT_NE(kept, 0);
  const std::string table = directory_ + "/tessaline-atoms";
  const std::string before = Contents(table);
  // The file may grow no further, as on a full disk; the signal for it is ignored, as the error is
  // what counts.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const sighandler_t savedHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = before.size();
  setrlimit(RLIMIT_FSIZE, &small);
  const std::uint16_t added = platform::GlobalAddAtom(std::string(200, 'x'));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedHandler);
  EXPECT_EQ(added, 0) << "a handle that was never stored";
  EXPECT_EQ(platform::GlobalFindAtom("kept"), kept);
}

}  // namespace
}  // namespace tessaline
