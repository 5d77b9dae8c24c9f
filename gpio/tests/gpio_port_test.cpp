// SPDX-License-Identifier: GPL-2.0-or-later
// The GPIO port library's request of its eight lines and its error paths, on a fake libgpiod.
#include "gpio/gpio_port.h"
#include "ports/take_over.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace gpio {

// The fake's handles: a chip by its index among the fake's chips, the one request of the lines.
struct GpioChip {
  // An index lets a test change the chip behind an open handle: once gone is set on it, the next
  // call through the handle meets the change.
  std::size_t index;
};
struct GpioRequest {
  std::vector<unsigned> offsets;
  std::size_t chip;
};

namespace {

// The tables below fill this by position (path, label, lines, openErrno, holders), so a new field
// belongs at the end, with a default.
struct FakeChip {
  std::string path;
  std::string label;
  unsigned lines = 54;
  int openErrno = 0;                        // not 0: opening fails with it
  std::map<unsigned, std::string> holders;  // lines held by other programs
  bool gone = false;                        // unplugged, its driver unbound: open and line calls fail
};

// What the fake system answers, the levels of its lines, and the log of every call that reached it.
// The seam's functions cannot capture, so they reach the fake through one pointer that each test sets.
struct FakeSystem {
  std::vector<FakeChip> chips;
  // Null stands for a variable that is not set.
  const char* setting = nullptr;
  int requestErrno = 0;  // not 0: the request fails with it (EBUSY comes from the holders)
  int setErrno = 0;
  int getErrno = 0;
  std::map<unsigned, int> levels;  // every line's level as the chip drives it
  std::vector<std::string> log;
  std::vector<std::string> reports;
  // Raised by each open that succeeds and lowered by each close, so a chip left open on an error
  // path shows as a number above 0.
  int openChips = 0;
  std::int64_t now = 0;              // the monotonic clock, in milliseconds: only sleeps move it
  std::int64_t holdersLeaveAt = -1;  // from then on, the holders of every chip's lines let go
  // Requests granted and not yet released, counted apart from the chips because a backend could
  // free one and forget the other.
  int heldRequests = 0;
};

// Null outside a running test, so a call made before SetUp or after TearDown would go through a
// null pointer.
FakeSystem* fake = nullptr;

// Writes the lines as the expected logs spell them: offsets 5 and 6 with levels 0 and 1 give
// "5=0,6=1".
std::string Levels(const std::vector<unsigned>& offsets, const int* levels) {
  std::string text;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    text += (i == 0 ? "" : ",") + std::to_string(offsets[i]) + "=" + std::to_string(levels[i]);
  }
  return text;
}

GpioChip* FakeOpenChip(const char* path) {
  // Logged before the outcome is known, so attempts that fail are in the log as well; the retry
  // test counts them.
  fake->log.push_back(std::string("open ") + path);
  for (std::size_t i = 0; i < fake->chips.size(); ++i) {
    // A chip that is gone is passed over as if its path did not exist, and the call ends in ENOENT
    // like any unknown path.
    if (fake->chips[i].path != path || fake->chips[i].gone) continue;
    if (fake->chips[i].openErrno != 0) {
      errno = fake->chips[i].openErrno;
      return nullptr;
    }
    ++fake->openChips;
    return new GpioChip{i};
  }
  errno = ENOENT;
  return nullptr;
}
void FakeCloseChip(GpioChip* chip) {
  fake->log.push_back("close " + fake->chips[chip->index].path);
  --fake->openChips;
  delete chip;
}
std::string FakeChipLabel(GpioChip* chip) { return fake->chips[chip->index].label; }
unsigned FakeLineCount(GpioChip* chip) { return fake->chips[chip->index].lines; }
// Logs the attempt, then refuses for a held line, then for requestErrno. The levels change just
// for a granted request, so whatever stands in them was really driven.
GpioRequest* FakeRequestOutputs(GpioChip* chip, const unsigned* offsets, const int* levels, unsigned count,
                                const char* consumer) {
  std::vector<unsigned> lines(offsets, offsets + count);
  fake->log.push_back("request " + std::string(consumer) + " " + Levels(lines, levels));
  const FakeChip& owner = fake->chips[chip->index];
  for (const unsigned line : lines) {
    if (owner.holders.count(line) != 0) {
      errno = EBUSY;
      return nullptr;
    }
  }
  if (fake->requestErrno != 0) {
    errno = fake->requestErrno;
    return nullptr;
  }
  for (unsigned i = 0; i < count; ++i) fake->levels[lines[i]] = levels[i];
  ++fake->heldRequests;
  return new GpioRequest{lines, chip->index};
}
int FakeSetLevels(GpioRequest* request, const int* levels) {
  fake->log.push_back("set " + Levels(request->offsets, levels));
  // The lost chip comes before setErrno and has an error of its own: with ENODEV the port is
  // expected to give up the lines and ask again, with EIO it is expected to keep them.
  if (fake->chips[request->chip].gone) {
    errno = ENODEV;
    return -1;
  }
  if (fake->setErrno != 0) {
    errno = fake->setErrno;
    return -1;
  }
  for (std::size_t i = 0; i < request->offsets.size(); ++i) fake->levels[request->offsets[i]] = levels[i];
  return 0;
}
int FakeGetLevels(GpioRequest* request, int* levels) {
  fake->log.push_back("get");
  if (fake->chips[request->chip].gone) {
    errno = ENODEV;
    return -1;
  }
  if (fake->getErrno != 0) {
    errno = fake->getErrno;
    return -1;
  }
  // Reads back what the request or the last successful set left in the levels, so a dropped write
  // shows as the older byte.
  for (std::size_t i = 0; i < request->offsets.size(); ++i) levels[i] = fake->levels[request->offsets[i]];
  return 0;
}
std::string FakeLineConsumer(GpioChip* chip, unsigned offset) {
  const auto& holders = fake->chips[chip->index].holders;
  const auto found = holders.find(offset);
  // An empty name means that no holder is known for the line.
  return found != holders.end() ? found->second : "";
}
std::vector<std::string> FakeChipFiles() {
  std::vector<std::string> files;
  // Chips that are gone or cannot be opened are listed too, in the test's order; the port finds
  // out by opening them.
  for (const FakeChip& chip : fake->chips) files.push_back(chip.path);
  return files;
}
const char* FakeSetting() { return fake->setting; }
// Stored as a string of its own, because the view may point to text that ends with the call.
void FakeReport(std::string_view line) { fake->reports.emplace_back(line); }
void FakeReleaseLines(GpioRequest* request) {
  fake->log.push_back("release");
  --fake->heldRequests;
  delete request;
}
std::int64_t FakeMonotonicMs() { return fake->now; }
// The wait takes no real time: it moves the clock, then lets the holders go if their time has
// come. A test that adds to now by itself does not pass here, so its holders stay until the next
// sleep.
void FakeSleepMs(int milliseconds) {
  fake->now += milliseconds;
  if (fake->holdersLeaveAt >= 0 && fake->now >= fake->holdersLeaveAt) {
    for (FakeChip& chip : fake->chips) chip.holders.clear();
  }
}

// Filled by position, so the order has to follow the members of GpioCalls.
const GpioCalls fakeCalls{FakeOpenChip,  FakeCloseChip,    FakeChipLabel,    FakeLineCount, FakeRequestOutputs,
                          FakeSetLevels, FakeGetLevels,    FakeLineConsumer, FakeChipFiles, FakeSetting,
                          FakeReport,    FakeReleaseLines, FakeMonotonicMs,  FakeSleepMs};

const FakeChip Pi3Chip{"/dev/gpiochip0", "pinctrl-bcm2835", 54, 0, {}};
// With 8 lines it lacks most of the default ones: 5 and 6 exist, 12 does not, which the case
// ALineBeyondTheChip relies on.
const FakeChip PiExpander{"/dev/gpiochip1", "raspberrypi-exp-gpio", 8, 0, {}};

// Starts with a blank because it is appended to a report that ends with its full stop.
const char* const Dropped = " Writes are dropped and reads give 0xFF.";

// Gives each test a fresh system and a fresh port, so that the first use of the port happens anew
// in each.
class GpioPortTest : public testing::Test {
 protected:
  void SetUp() override {
    fake = &system;
    system.chips = {Pi3Chip, PiExpander};
  }
  void TearDown() override { fake = nullptr; }

  FakeSystem system;
  // Built before SetUp points fake at the system and destroyed after TearDown clears it, so
  // neither the port's constructor nor its destructor may make one of the calls.
  GpioPort port{fakeCalls};
};

// --- Lines that can be had ------------------------------------------------------------------------

TEST_F(GpioPortTest, TheFirstWriteRequestsTheDefaultLinesAsOutputsAtItsByteThenOneCallEachWrite) {
  port.Write(0x378, 0xC8);  // 09 with the hour line: bits 3, 6, 7
  EXPECT_EQ(port.Read(0x378), 0xC8);
  port.Write(0x378, 0x128);  // the low byte alone: bits 3, 5
  EXPECT_EQ(port.Read(0x378), 0x28);
  // There is no "set" for the first byte: the request carries it, so the lines never show another
  // value between becoming outputs and taking the byte.
  EXPECT_EQ(system.log, (std::vector<std::string>{
                            "open /dev/gpiochip0",
                            "request tessaline 5=0,6=0,12=0,13=1,19=0,16=0,26=1,20=1",
                            "get",
                            "set 5=0,6=0,12=0,13=1,19=0,16=1,26=0,20=0",
                            "get",
                        }));
  EXPECT_TRUE(system.reports.empty());
  EXPECT_EQ(system.openChips, 1);  // held for the rest of the run, never released
}

TEST_F(GpioPortTest, EveryAddressReachesTheSameLines) {
  port.Write(0x378, 0x01);
  port.Write(0x278, 0x02);
  EXPECT_EQ(port.Read(-1), 0x02);
  EXPECT_EQ(port.Read(0), 0x02);
  // The five entries are the open, the request with the first byte, one set and two gets.
  EXPECT_EQ(system.log.size(), 5u) << "one chip opened, one request";
}

TEST_F(GpioPortTest, AReadFirstRequestsTheLinesLow) {
  system.levels[5] = 1;  // what the line showed before: no matter, the clock's lines start low
  EXPECT_EQ(port.Read(0x378), 0x00);
  EXPECT_EQ(system.log, (std::vector<std::string>{"open /dev/gpiochip0",
                                                  "request tessaline 5=0,6=0,12=0,13=0,19=0,16=0,26=0,20=0", "get"}));
}

// The calls differ with the way the chip is named, while the request that follows is the same for
// all the cases.
struct ChipNameCase {
  const char* setting;
  std::vector<std::string> calls;  // up to the request
};

// Lets the test framework print a case by its setting when it fails; without it the case would
// show as raw bytes.
std::ostream& operator<<(std::ostream& out, const ChipNameCase& c) { return out << c.setting; }

class ChipNameTest : public GpioPortTest, public testing::WithParamInterface<ChipNameCase> {};

TEST_P(ChipNameTest, TheSettingNamesTheChipByNameNumberPathOrLabelAndTheLines) {
  system.setting = GetParam().setting;
  port.Write(0, 0x81);
  std::vector<std::string> expected = GetParam().calls;
  expected.push_back("request tessaline 0=1,1=0,2=0,3=0,4=0,5=0,6=0,7=1");
  EXPECT_EQ(system.log, expected);
  EXPECT_TRUE(system.reports.empty());
}

// A name, a number and a path each lead straight to one file. A label has to be looked for: the
// chips are opened in their listed order, and the first is closed again because its label differs.
INSTANTIATE_TEST_SUITE_P(Names, ChipNameTest,
                         testing::Values(ChipNameCase{"gpiochip1:0,1,2,3,4,5,6,7", {"open /dev/gpiochip1"}},
                                         ChipNameCase{"1:0,1,2,3,4,5,6,7", {"open /dev/gpiochip1"}},
                                         ChipNameCase{"/dev/gpiochip1:0,1,2,3,4,5,6,7", {"open /dev/gpiochip1"}},
                                         ChipNameCase{
                                             "raspberrypi-exp-gpio:0,1,2,3,4,5,6,7",
                                             {"open /dev/gpiochip0", "close /dev/gpiochip0", "open /dev/gpiochip1"}}));

// Without a setting, the header's chip by its label, wherever it stands among the chips.
struct BoardCase {
  const char* name;
  std::vector<FakeChip> chips;  // in the order that the system lists them
  std::string header;           // the chip whose lines are taken
};

std::ostream& operator<<(std::ostream& out, const BoardCase& c) { return out << c.name; }

// Shortens the tables of boards; 54 lines are enough for the highest default line, 26.
FakeChip Chip(const char* path, const char* label, unsigned lines = 54) { return FakeChip{path, label, lines, 0, {}}; }

class HeaderChipTest : public GpioPortTest, public testing::WithParamInterface<BoardCase> {};

TEST_P(HeaderChipTest, NoSettingTakesTheDefaultLinesOfTheHeadersChipFoundByItsLabel) {
  system.chips = GetParam().chips;
  port.Write(0, 0x01);
  std::string opened;
  // Keeps the last chip opened, however many were tried before it; the 5 skips the word "open" and
  // its blank.
  for (const std::string& call : system.log) {
    if (call.rfind("open ", 0) == 0) opened = call.substr(5);
  }
  EXPECT_EQ(opened, GetParam().header) << "the last chip opened before the request";
  EXPECT_EQ(system.log.back(), "request tessaline 5=1,6=0,12=0,13=0,19=0,16=0,26=0,20=0");
  // The search may open several chips, and each that is not taken must be closed before the first
  // write returns.
  EXPECT_EQ(system.openChips, 1) << "every other chip closed again";
  // The text after << is evaluated just when the check fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(system.reports.empty()) << system.reports.front();
}

// The header's chip stands last, first or in between its possible numbers, so a port that went by
// position or by gpiochip0 alone would fail here. The last board has none of the known labels and
// checks the fallback. The names become parts of the tests' names and must be unique, made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Boards, HeaderChipTest,
    testing::Values(
        BoardCase{"Pi5RecentKernelWithoutGpiochip0",
                  {Chip("/dev/gpiochip10", "gpio-brcmstb@107d508500", 32),
                   Chip("/dev/gpiochip11", "gpio-brcmstb@107d508520", 4),
                   Chip("/dev/gpiochip12", "gpio-brcmstb@107d517c00", 17),
                   Chip("/dev/gpiochip13", "gpio-brcmstb@107d517c20", 6), Chip("/dev/gpiochip14", "pinctrl-rp1")},
                  "/dev/gpiochip14"},
        BoardCase{"Pi5EarlyKernel",
                  {Chip("/dev/gpiochip0", "gpio-brcmstb@107d508500", 32),
                   Chip("/dev/gpiochip1", "gpio-brcmstb@107d508520", 4), Chip("/dev/gpiochip4", "pinctrl-rp1")},
                  "/dev/gpiochip4"},
        BoardCase{"Pi5After66Renumbering",
                  {Chip("/dev/gpiochip0", "pinctrl-rp1"), Chip("/dev/gpiochip10", "gpio-brcmstb@107d508500", 32)},
                  "/dev/gpiochip0"},
        BoardCase{"Pi4",
                  {Chip("/dev/gpiochip1", "raspberrypi-exp-gpio", 8), Chip("/dev/gpiochip0", "pinctrl-bcm2711", 58)},
                  "/dev/gpiochip0"},
        BoardCase{"Pi3HeaderListedLast",
                  {Chip("/dev/gpiochip1", "raspberrypi-exp-gpio", 8), Chip("/dev/gpiochip3", "pinctrl-bcm2835")},
                  "/dev/gpiochip3"},
        BoardCase{"OtherBoardFallsBackToGpiochip0",
                  {Chip("/dev/gpiochip2", "gpio-other"), Chip("/dev/gpiochip0", "30000000.gpio", 32)},
                  "/dev/gpiochip0"}),
    [](const testing::TestParamInfo<BoardCase>& each) { return std::string(each.param.name); });

TEST_F(GpioPortTest, FirstUseFromSeveralThreadsRequestsTheLinesOnce) {
  std::vector<std::thread> threads;
  // The fake has no lock of its own: the log stays whole because the port is expected to let one
  // thread at a time through to the calls.
  for (int value = 0; value < 4; ++value) threads.emplace_back([this, value] { port.Write(0x378, value); });
  for (std::thread& thread : threads) thread.join();
  int requests = 0;
  for (const std::string& entry : system.log) requests += entry.rfind("request ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(requests, 1);
  // Whichever thread comes first has its byte carried by the request, so four writes leave three
  // sets.
  EXPECT_EQ(system.log.size(), 5u);  // open, request, three sets
}

TEST_F(GpioPortTest, AFailedReadGives0xFFAndIsToldOnceWhileWritesGoOn) {
  system.getErrno = EIO;
  port.Write(0x378, 0x80);
  EXPECT_EQ(port.Read(0x378), 0xFF);
  port.Write(0x378, 0x01);
  EXPECT_EQ(port.Read(0x378), 0xFF);
  EXPECT_EQ(system.levels[5], 1);
  EXPECT_EQ(system.reports, (std::vector<std::string>{
                                "libinpout32: the lines 5,6,12,13,19,16,26,20 of gpiochip0 [pinctrl-bcm2835] cannot "
                                "be read back: Input/output error; see dmesg for what the GPIO driver says. Reads "
                                "give 0xFF."}));
}

TEST_F(GpioPortTest, AFailedWriteIsToldOnceAndTheReadShowsWhatTheLinesCarry) {
  // The fault strikes set calls, not the request, so the first byte still goes out with the
  // request and the two later ones are lost. That is why the read gives 0x80 and not 0x02.
  system.setErrno = EIO;
  port.Write(0x378, 0x80);
  port.Write(0x378, 0x01);
  port.Write(0x378, 0x02);
  EXPECT_EQ(port.Read(0x378), 0x80);
  EXPECT_EQ(system.reports, (std::vector<std::string>{
                                "libinpout32: the lines 5,6,12,13,19,16,26,20 of gpiochip0 [pinctrl-bcm2835] cannot "
                                "be set: Input/output error; see dmesg for what the GPIO driver says. Writes that "
                                "fail are dropped."}));
}

// --- Lines that cannot be had ---------------------------------------------------------------------

struct FailureCase {
  const char* name;
  const char* setting;
  // A plain function pointer, which the lambdas in the table convert to because they capture
  // nothing; all they need comes in through the argument.
  void (*arrange)(FakeSystem&);
  std::string report;  // the whole line, but for the sentence every report ends with
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

// Each case breaks one step on the way to the lines: understanding the setting, finding the chip,
// opening it, checking the line numbers, finding the holder, requesting. The expected texts are
// compared whole, so a change of wording in the port needs the same change here.
const FailureCase FailureCases[] = {
    {"NoSuchChip", "gpiochip7", [](FakeSystem&) {},
     "libinpout32: no GPIO chip gpiochip7 (chips found: gpiochip0 [pinctrl-bcm2835], gpiochip1 "
     "[raspberrypi-exp-gpio]); name one of them in TESSALINE_GPIO, as described in the builder's guide."},
    {"NoSuchChipNumber", "3:0,1,2,3,4,5,6,7", [](FakeSystem&) {},
     "libinpout32: no GPIO chip 3 (chips found: gpiochip0 [pinctrl-bcm2835], gpiochip1 [raspberrypi-exp-gpio]); name "
     "one of them in TESSALINE_GPIO, as described in the builder's guide."},
    {"NoSuchLabel", "pinctrl-rp1", [](FakeSystem&) {},
     "libinpout32: no GPIO chip pinctrl-rp1 (chips found: gpiochip0 [pinctrl-bcm2835], gpiochip1 "
     "[raspberrypi-exp-gpio]); name one of them in TESSALINE_GPIO, as described in the builder's guide."},
    {"NoChipsAtAll", nullptr, [](FakeSystem& s) { s.chips.clear(); },
     "libinpout32: no GPIO chip labelled pinctrl-rp1, pinctrl-bcm2711, pinctrl-bcm2835, nor gpiochip0 (chips found: "
     "none); name one of them in TESSALINE_GPIO, as described in the builder's guide."},
    {"NoHeaderChipNorGpiochip0", nullptr,
     [](FakeSystem& s) {
       // Neither chip has a known label or the fallback's name, so the report has to list what was
       // found instead.
       s.chips = {Chip("/dev/gpiochip3", "gpio-a", 16), Chip("/dev/gpiochip7", "gpio-b", 8)};
     },
     "libinpout32: no GPIO chip labelled pinctrl-rp1, pinctrl-bcm2711, pinctrl-bcm2835, nor gpiochip0 (chips found: "
     "gpiochip3 [gpio-a], gpiochip7 [gpio-b]); name one of them in TESSALINE_GPIO, as described in the builder's "
     "guide."},
    {"NoPermissionOnTheHeadersChip", nullptr,
     [](FakeSystem& s) {
       // The first chip opens and is not the header's; the second is refused. The report must name
       // the one that was refused, not the last one that could be read.
       s.chips = {Chip("/dev/gpiochip10", "gpio-brcmstb@107d508500", 32), Chip("/dev/gpiochip14", "pinctrl-rp1")};
       s.chips[1].openErrno = EACCES;
     },
     "libinpout32: no permission to use /dev/gpiochip14; join the gpio group (sudo adduser $USER gpio; on Debian "
     "first let that group use /dev/gpiochip*, see the builder's guide), then log in again."},
    {"NotAChip", "/dev/null", [](FakeSystem&) {},
     "libinpout32: no GPIO chip /dev/null (chips found: gpiochip0 [pinctrl-bcm2835], gpiochip1 "
     "[raspberrypi-exp-gpio]); name one of them in TESSALINE_GPIO, as described in the builder's guide."},
    {"NoPermission", nullptr,
     [](FakeSystem& s) {
       for (FakeChip& chip : s.chips) chip.openErrno = EACCES;
     },
     "libinpout32: no permission to use /dev/gpiochip0; join the gpio group (sudo adduser $USER gpio; on Debian "
     "first let that group use /dev/gpiochip*, see the builder's guide), then log in again."},
    {"NoPermissionToFindTheLabel", "pinctrl-bcm2835",
     [](FakeSystem& s) {
       // A label can be read from an open chip alone, so when no chip opens, the report is about
       // the permission and not about a chip that was not found.
       for (FakeChip& chip : s.chips) chip.openErrno = EACCES;
     },
     "libinpout32: no permission to use /dev/gpiochip0; join the gpio group (sudo adduser $USER gpio; on Debian "
     "first let that group use /dev/gpiochip*, see the builder's guide), then log in again."},
    {"ChipFailsOtherwise", nullptr, [](FakeSystem& s) { s.chips[0].openErrno = EIO; },
     "libinpout32: /dev/gpiochip0 cannot be opened: Input/output error; see dmesg for what the GPIO driver says."},
    {"ALineBeyondTheChip", "gpiochip1", [](FakeSystem&) {},
     "libinpout32: gpiochip1 [raspberrypi-exp-gpio] has 8 lines, 0 to 7: no line 12 for data bit 2; choose lines "
     "that it has in TESSALINE_GPIO."},
    {"ALineHeldByAnotherProgram", nullptr, [](FakeSystem& s) { s.chips[0].holders[26] = "sysfs"; },
     "libinpout32: line 26 of gpiochip0 [pinctrl-bcm2835] (data bit 6) is held by another program (\"sysfs\"); stop "
     "that program, or choose other lines in TESSALINE_GPIO."},
    {"ALineHeldWithoutAName", nullptr,
     [](FakeSystem& s) {
       s.requestErrno = EBUSY;  // the holder gone or unnamed by the time it is asked
     },
     "libinpout32: a line among 5,6,12,13,19,16,26,20 of gpiochip0 [pinctrl-bcm2835] is held by another program; "
     "stop that program, or choose other lines in TESSALINE_GPIO."},
    {"RequestFailsOtherwise", nullptr, [](FakeSystem& s) { s.requestErrno = EINVAL; },
     "libinpout32: the lines 5,6,12,13,19,16,26,20 of gpiochip0 [pinctrl-bcm2835] cannot be set as outputs: Invalid "
     "argument; see dmesg for what the GPIO driver says."},
    {"SettingNotUnderstood", "gpiochip0:5,6,12", [](FakeSystem&) {},
     "libinpout32: TESSALINE_GPIO=\"gpiochip0:5,6,12\" names no chip and eight lines; write it as CHIP or "
     "CHIP:L0,L1,L2,L3,L4,L5,L6,L7 (eight different line numbers, data bit 0 first), for example "
     "gpiochip0:5,6,12,13,19,16,26,20, or unset it."},
};

class GpioFailureTest : public GpioPortTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(GpioFailureTest, ToldOnceThenWritesAreDroppedAndReadsGive0xFF) {
  const FailureCase& c = GetParam();
  system.setting = c.setting;
  // Comes before the first write, since that write is what makes the port look for its lines.
  c.arrange(system);
  port.Write(0x378, 0x80);
  EXPECT_EQ(port.Read(0x378), 0xFF);
  // Longer than the time between two attempts, so the next write really tries again instead of
  // being dropped at once.
  system.now += 1000;  // asked for again, and told no more
  port.Write(0x378, 0x01);
  EXPECT_EQ(port.Read(0x378), 0xFF);
  // One report after four calls and at least two attempts: the same cause is not repeated.
  EXPECT_EQ(system.reports, (std::vector<std::string>{c.report + Dropped}));
  for (const std::string& call : system.log) {
    EXPECT_TRUE(call.rfind("set ", 0) != 0 && call != "get") << call;
    // A line held elsewhere is found before any line is set as an output.
    if (std::string(c.name) == "ALineHeldByAnotherProgram") {
      EXPECT_NE(call.rfind("request ", 0), 0u) << call;
    }
  }
  EXPECT_EQ(system.openChips, 0) << "a chip whose lines are not held is closed again";
  // The fake stores levels just for granted requests, so a high line here would mean that a byte
  // went out although the port reported failure.
  for (const auto& [line, level] : system.levels) EXPECT_EQ(level, 0) << "line " << line;
}

INSTANTIATE_TEST_SUITE_P(Causes, GpioFailureTest, testing::ValuesIn(FailureCases),
                         [](const testing::TestParamInfo<FailureCase>& each) { return std::string(each.param.name); });

// --- Lines handed from one clock to the next, and lines lost -------------------------------------

const unsigned ClockLines[] = {5, 6, 12, 13, 19, 16, 26, 20};

// Holds the default lines on the first chip, so the tests that use it leave the setting unset.
void HoldEveryLine(FakeSystem& system, const std::string& holder) {
  for (const unsigned line : ClockLines) system.chips[0].holders[line] = holder;
}

// Counts the entries that begin with the prefix. The blank in prefixes such as "set " keeps a
// longer word from matching.
int Count(const std::vector<std::string>& log, const std::string& prefix) {
  int count = 0;
  for (const std::string& entry : log) count += entry.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

// The parameter is the time in milliseconds at which the old clock lets go, counted from the first
// write.
class ReplacedClockTest : public GpioPortTest, public testing::WithParamInterface<int> {};

// A new clock's first write comes while the clock it replaces still holds the lines: that one lets
// them go at its next check, up to two delays later.
TEST_P(ReplacedClockTest, TheNewClocksFirstByteGoesOutOnceTheOldOneLetsGo) {
  HoldEveryLine(system, "tessaline");
  // The holders go during a sleep of the port, so this test passes just if the port waits within
  // the write itself.
  system.holdersLeaveAt = GetParam();
  port.Write(0x378, 0xC8);
  EXPECT_GE(system.now, GetParam());
  // The port may notice the free lines one poll late and no more: let go at 300, they must be
  // taken before 300 plus one poll and a millisecond.
  EXPECT_LT(system.now, GetParam() + ports::HOLDER_POLL_MS + 1);
  EXPECT_EQ(port.Read(0x378), 0xC8);
  port.Write(0x378, 0x28);
  EXPECT_EQ(port.Read(0x378), 0x28);
  EXPECT_TRUE(system.reports.empty()) << system.reports.front();
  EXPECT_EQ(system.openChips, 1);
}

// With 0 the lines come free in the very first sleep. The last value lies 10 ms before the wait
// ends, so it checks that the port does not give up early.
INSTANTIATE_TEST_SUITE_P(LetGoAt, ReplacedClockTest, testing::Values(0, 300, 2100, ports::HOLDER_WAIT_MS - 10));

// The holder's name decides the wait: "tessaline", the name that the port itself requests under,
// is waited for, and another program's name is reported without a wait.
struct LateHolderCase {
  const char* holder;
  int waited;  // how long the first write waits for it
};

std::ostream& operator<<(std::ostream& out, const LateHolderCase& c) { return out << c.holder; }

class LateHolderTest : public GpioPortTest, public testing::WithParamInterface<LateHolderCase> {};

// Lines held past the wait (an old clock with a long delay, or a program that stays): told once,
// asked for again at most every RETRY_MS on later writes, and taken with the byte of the write that
// finds them free, which is told too.
TEST_P(LateHolderTest, LinesHeldPastTheWaitAreTakenByALaterWrite) {
  HoldEveryLine(system, GetParam().holder);
  port.Write(0x378, 0xC8);
  EXPECT_GE(system.now, GetParam().waited);
  // The upper bound also proves the 0 of "sysfs": at most one poll may pass before the write gives
  // up.
  EXPECT_LT(system.now, GetParam().waited + ports::HOLDER_POLL_MS + 1);
  EXPECT_EQ(port.Read(0x378), 0xFF);
  const std::string lines = "of gpiochip0 [pinctrl-bcm2835]";
  ASSERT_EQ(system.reports.size(), 1u);
  EXPECT_EQ(system.reports[0], "libinpout32: line 5 " + lines + " (data bit 0) is held by another program (\"" +
                                   GetParam().holder +
                                   "\"); stop that program, or choose other lines in TESSALINE_GPIO." + Dropped);
  // The first write may have opened the chip several times while it waited, so just the opens
  // after this point are counted.
  const int opensBefore = Count(system.log, "open ");
  const std::int64_t letGo = system.now + 3000;
  std::uint8_t byte = 0;
  // About thirty writes, 100 ms apart by the test's own steps. The lines are held through all of
  // them, so each read must give 0xFF and no byte may be kept for later.
  while (system.now < letGo) {
    system.now += 100;
    port.Write(0x378, ++byte);
    EXPECT_EQ(port.Read(0x378), 0xFF);
  }
  // With 250 ms between attempts, 3000 ms allow 12, and one more for an attempt that falls on the
  // edge.
  EXPECT_LE(Count(system.log, "open ") - opensBefore, 3000 / ports::RETRY_MS + 1) << "asked for at most every 250 ms";
  EXPECT_EQ(Count(system.log, "set "), 0);
  // Cleared by hand, since holdersLeaveAt is not set here and no sleep would free the lines.
  system.chips[0].holders.clear();
  // Three writes cover 300 ms, more than one retry interval, so at least one of them asks for the
  // lines. Whichever does, the last byte is 0x80 | 2 and the read must give 0x82.
  for (int write = 0; write < 3; ++write) {
    system.now += 100;
    port.Write(0x378, 0x80 | write);
  }
  EXPECT_EQ(port.Read(0x378), 0x82);
  EXPECT_EQ(system.reports.size(), 2u);
  EXPECT_EQ(system.reports.back(),
            "libinpout32: the lines 5,6,12,13,19,16,26,20 " + lines + " are taken now; writes reach them.");
  EXPECT_EQ(system.openChips, 1);
  // The attempts that failed must leave nothing behind: one chip and one request are held, as
  // after an untroubled first write.
  EXPECT_EQ(system.heldRequests, 1);
}

INSTANTIATE_TEST_SUITE_P(Holders, LateHolderTest,
                         testing::Values(LateHolderCase{"tessaline", ports::HOLDER_WAIT_MS},
                                         LateHolderCase{"sysfs", 0}),
                         [](const testing::TestParamInfo<LateHolderCase>& each) {
                           // The holder's name serves as the case's name, so a new case needs a
                           // holder written in letters, digits or underscores.
                           return std::string(each.param.holder);
                         });

// A USB GPIO expander unplugged and plugged in again, a driver unloaded and loaded: its lines are
// taken again with the byte of the first write that finds the chip back.
TEST_F(GpioPortTest, AChipGoneAndBackIsTakenAgain) {
  system.setting = "gpiochip1:0,1,2,3,4,5,6,7";
  port.Write(0x378, 0xC8);
  // The handle and the request stay open over this change; the port learns of it from the ENODEV
  // of its next set.
  system.chips[1].gone = true;
  port.Write(0x378, 0x28);
  EXPECT_EQ(port.Read(0x378), 0xFF);
  // Both handles are given up as soon as the loss is noticed, so that a later attempt starts from
  // a new open.
  EXPECT_EQ(system.openChips, 0);
  EXPECT_EQ(system.heldRequests, 0);
  // These writes span 1000 ms, enough for several attempts, and each finds no such file. They must
  // add no report to the one about the loss.
  for (int write = 0; write < 10; ++write) {
    system.now += 100;
    port.Write(0x378, write);
  }
  system.chips[1].gone = false;
  // Moves past the retry interval, so the very next write asks for the lines and its byte goes out
  // with the new request.
  system.now += 300;
  port.Write(0x378, 0x05);
  EXPECT_EQ(port.Read(0x378), 0x05);
  // A second byte shows that the new request also takes ordinary sets, not just the byte that it
  // was made with.
  port.Write(0x378, 0x06);
  EXPECT_EQ(port.Read(0x378), 0x06);
  const std::string lines = "libinpout32: the lines 0,1,2,3,4,5,6,7 of gpiochip1 [raspberrypi-exp-gpio]";
  // The order counts: the loss is told first and the recovery second, each once, although many
  // writes were dropped between them.
  EXPECT_EQ(system.reports,
            (std::vector<std::string>{
                lines + " are lost: the chip or its driver has gone; plug it in again or load its driver, and they "
                        "are taken again at once. Writes are dropped and reads give 0xFF until then.",
                lines + " are taken now; writes reach them."}));
  EXPECT_EQ(system.openChips, 1);
  EXPECT_EQ(system.heldRequests, 1);
}

}  // namespace
}  // namespace gpio
