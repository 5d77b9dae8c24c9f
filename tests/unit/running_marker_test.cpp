// SPDX-License-Identifier: GPL-2.0-or-later
// The running-instance marker over the Linux table of global atoms.
#include "program/running_marker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "platform/posix/private_directory.h"

namespace tessaline {
namespace {

// Each test gets a table of its own, in a private directory.
class RunningMarkerTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tessaline-marker-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    setenv("TESSALINE_STATE_DIR", pattern, 1);
    MarkerHandle = 0;
    MarkerRemoval = 0;
  }
  void TearDown() override {
    unsetenv("TESSALINE_STATE_DIR");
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

std::string Contents(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// What one instance keeps of its marker, to stand in for several instances in one process.
struct Instance {
  std::uint16_t handle = MarkerHandle;
  std::uint64_t removal = MarkerRemoval;
  bool Running() const {
    MarkerHandle = handle;
    MarkerRemoval = removal;
    return RunningMarkerPresent();
  }
};

Instance StartClock() {
  ReplaceRunningMarkers();
  return Instance{};
}

TEST_F(RunningMarkerTest, TheCheckGoesByHandleAndLength) {
  EXPECT_FALSE(RunningMarkerPresent());  // no marker added yet: handle 0
  const Instance mine = StartClock();
  ASSERT_NE(mine.handle, 0);
  EXPECT_TRUE(mine.Running());
  RemoveRunningMarkers();
  EXPECT_FALSE(mine.Running());
  // Another instance's marker under another handle does not keep this clock alive.
  const Instance theirs = StartClock();
  EXPECT_NE(theirs.handle, mine.handle);
  EXPECT_FALSE(mine.Running());
  EXPECT_TRUE(theirs.Running());
  // Any 16-character name behind the handle does; a name of another length does not.
  DeleteRunningMarker();
  const Instance sixteen{platform::GlobalAddAtom("ABCDEFGHIJKLMNOP"), theirs.removal};
  const Instance fifteen{platform::GlobalAddAtom("ABCDEFGHIJKLMNO"), theirs.removal};
  EXPECT_TRUE(sixteen.Running());
  EXPECT_FALSE(fifteen.Running());
}

TEST_F(RunningMarkerTest, ANewStartEndsTheClockWhoseHandleItIsGiven) {
  // Windows gives a freed handle out again at once; here the table is made to do the same.
  const std::string table = directory_ + "/tessaline-atoms";
  const Instance old = StartClock();
  std::string text = Contents(table);
  const std::size_t next = text.find("next ");
  ASSERT_NE(next, std::string::npos);
  text.replace(next, 9, "next C000");
  std::ofstream(table) << text;
  const Instance replacing = StartClock();
  ASSERT_EQ(replacing.handle, old.handle);
  EXPECT_FALSE(old.Running());
  EXPECT_TRUE(replacing.Running());
}

TEST_F(RunningMarkerTest, AClockNeverTakesAMarkerAddedAfterItsTableWasLost) {
  // Each new table hands out the old one's first handle again.
  const std::string table = directory_ + "/tessaline-atoms";
  Instance earlier = StartClock();
  for (int lost = 0; lost < 20; ++lost) {
    ASSERT_EQ(unlink(table.c_str()), 0);
    const Instance later = StartClock();
    EXPECT_EQ(later.handle, earlier.handle);
    EXPECT_FALSE(earlier.Running()) << "after the table was lost " << lost + 1 << " times";
    EXPECT_TRUE(later.Running());
    earlier = later;
  }
}

// An old clock on its way out (its output failed, its input ended) deletes its marker. The new
// clock that replaced it may hold the very same handle: that marker is not the old clock's to delete.
TEST_F(RunningMarkerTest, AnEndingClockDeletesItsOwnMarkerAndNeverTheOneThatReplacedIt) {
  const std::string table = directory_ + "/tessaline-atoms";
  const Instance alone = StartClock();
  DeleteRunningMarker();
  EXPECT_EQ(platform::GlobalFindAtom(RunningMarker), 0) << "a clock that nobody replaced takes its marker away";

  const struct {
    const char* how;
    void (*sameHandleNext)(const std::string& table, std::uint16_t handle);
  } replacements[] = {
      {"the handle given out again at once, as Windows does",
       [](const std::string& path, std::uint16_t handle) {
         std::string text = Contents(path);
         char next[16];
         std::snprintf(next, sizeof next, "next %04X", handle);
         text.replace(text.find("next "), 9, next);
         std::ofstream(path) << text;
       }},
      {"the table lost", [](const std::string& path, std::uint16_t) { ASSERT_EQ(unlink(path.c_str()), 0); }},
  };
  for (const auto& replacement : replacements) {
    unlink(table.c_str());  // a fresh table: the old clock's handle is the first one
    const Instance old = StartClock();
    replacement.sameHandleNext(table, old.handle);
    const Instance replacing = StartClock();
    ASSERT_EQ(replacing.handle, old.handle) << replacement.how;
    MarkerHandle = old.handle;
    MarkerRemoval = old.removal;
    DeleteRunningMarker();
    EXPECT_TRUE(replacing.Running()) << replacement.how;
    EXPECT_EQ(platform::GlobalFindAtom(RunningMarker), replacing.handle) << replacement.how;
  }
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
  ReplaceRunningMarkers();
  EXPECT_TRUE(RunningMarkerPresent());
}

TEST_F(RunningMarkerTest, ATableFileWithAnotherNameIsNotWrittenOver) {
  // A hard link in the private directory would lead the table's writes to any file of the user's.
  const std::string victim = directory_ + "/notes.txt";
  std::ofstream(victim) << "the user's own notes\n";
  ASSERT_EQ(link(victim.c_str(), (directory_ + "/tessaline-atoms").c_str()), 0);
  ReplaceRunningMarkers();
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

// The place of the table: the user's runtime directory where it is the user's own, whatever the
// environment says, else the private fallback; the setting only when it is an absolute path.
TEST_F(RunningMarkerTest, TheTableHasOnePlaceForTheUser) {
  const std::string runtime = directory_ + "/run-user";
  const std::string mine = runtime + "/" + std::to_string(geteuid());
  const std::string fallback = directory_ + "/tmp/tessaline-" + std::to_string(geteuid());
  ASSERT_EQ(mkdir(runtime.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((directory_ + "/tmp").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((directory_ + "/elsewhere").c_str(), 0700), 0);
  const struct {
    const char* runtimeDirectory;  // how the user's runtime directory stands
    const char* setting;
    std::string place;
  } cases[] = {
      {"missing", nullptr, fallback},
      {"private", nullptr, mine},
      {"private", "elsewhere", mine},  // not an absolute path: no setting at all
      {"private", directory_.c_str(), directory_},
      {"open to others", nullptr, fallback},
      {"a link to a private directory", nullptr, fallback},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(mine);
    const std::string how = c.runtimeDirectory;
    if (how == "private" || how == "open to others") ASSERT_EQ(mkdir(mine.c_str(), how == "private" ? 0700 : 0755), 0);
    if (how == "a link to a private directory")
      ASSERT_EQ(symlink((directory_ + "/elsewhere").c_str(), mine.c_str()), 0);
    std::string why;
    const std::optional<std::string> place =
        platform::posix::UserStateDirectoryIn(runtime, directory_ + "/tmp", c.setting, why);
    EXPECT_EQ(place.value_or("none: " + why), c.place) << how << ", setting " << (c.setting ? c.setting : "unset");
  }
  struct stat made {};
  ASSERT_EQ(stat(fallback.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace tessaline
