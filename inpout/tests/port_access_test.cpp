// SPDX-License-Identifier: GPL-2.0-or-later
// The port library's choice of port, its error paths, its wait for a port in use and its return to a
// lost port, on a fake libieee1284 and a fake clock.
#include "inpout/port_access.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace inpout {
namespace {

struct FakePort {
  const char* name;
  unsigned long base;
  const char* filename;  // "/dev/parportN" through ppdev, "/dev/port" for direct access
};

// What the fake system answers, and the log of every call that reached it. The seam's functions
// cannot capture, so they reach the fake through one pointer that each test sets.
struct FakeSystem {
  std::vector<parport> ports;
  std::vector<parport*> portv;
  int findResult = E1284_OK;
  int exclusiveOpenResult = E1284_OK;
  int sharedOpenResult = E1284_OK;
  int openErrno = 0;
  int capabilities = CAP1284_RAW | CAP1284_COMPAT;
  int claimResult = E1284_OK;
  int claimErrno = 0;
  int dataDirResult = E1284_OK;
  int dataDirErrno = 0;
  int readResult = E1284_OK;  // below 0: every read fails with it
  int readErrno = 0;
  int deviceAccessResult = 0;
  // The kernel's list of the devices on each port: `holders` until the fake clock reaches
  // `holdersLeaveAt`, then nobody. While someone holds it, libieee1284's open finds no modes and a
  // claim is refused, as ppdev does. A holder that has let go of its claim is no longer listed, but
  // still refuses others until it closes the port, at `holdersCloseAt` where that is later.
  // `devicesErrno` other than 0: the list cannot be read.
  std::string holders;
  std::int64_t holdersLeaveAt = std::numeric_limits<std::int64_t>::max();
  std::int64_t holdersCloseAt = 0;
  int devicesErrno = 0;
  std::set<std::string> gone;  // ports that the kernel no longer has, nor lists
  std::vector<parport*> listed;
  std::int64_t now = 0;
  int sleeps = 0;
  unsigned char dataRegister = 0;
  std::vector<std::string> log;
  std::vector<std::string> reports;

  void SetPorts(const std::vector<FakePort>& list) {
    ports.clear();
    for (const FakePort& port : list) ports.push_back(parport{port.name, port.base, 0, nullptr, port.filename});
    portv.clear();
    for (parport& port : ports) portv.push_back(&port);
  }

  bool Listed() const { return !holders.empty() && now < holdersLeaveAt; }
  bool Held() const { return !holders.empty() && now < std::max(holdersLeaveAt, holdersCloseAt); }
};

FakeSystem* fake = nullptr;

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

int FakeFindPorts(parport_list* list, int /*flags*/) {
  fake->log.push_back("find");
  if (fake->findResult != E1284_OK) return fake->findResult;
  fake->listed.clear();
  for (parport* port : fake->portv) {
    if (fake->gone.count(port->name) == 0) fake->listed.push_back(port);
  }
  list->portc = static_cast<int>(fake->listed.size());
  list->portv = fake->listed.data();
  return E1284_OK;
}
void FakeFreePorts(parport_list* /*list*/) { fake->log.push_back("free"); }
int FakeOpen(parport* port, int flags, int* capabilities) {
  const bool exclusive = (flags & F1284_EXCL) != 0;
  fake->log.push_back(std::string("open ") + port->name + (exclusive ? " exclusive" : " shared"));
  const int result = exclusive ? fake->exclusiveOpenResult : fake->sharedOpenResult;
  if (result == E1284_OK) *capabilities = fake->Held() ? CAP1284_COMPAT : fake->capabilities;
  errno = fake->openErrno;
  return result;
}
int FakeClose(parport* port) {
  fake->log.push_back(std::string("close ") + port->name);
  return E1284_OK;
}
int FakeClaim(parport* port) {
  fake->log.push_back(std::string("claim ") + port->name);
  errno = fake->Held() ? ENXIO : fake->claimErrno;
  return fake->Held() ? E1284_SYS : fake->claimResult;
}
void FakeRelease(parport* port) { fake->log.push_back(std::string("release ") + port->name); }
int FakeDataDir(parport* /*port*/, int reverse) {
  fake->log.push_back(reverse != 0 ? "direction reverse" : "direction forward");
  errno = fake->dataDirErrno;
  return fake->dataDirResult;
}
void FakeWriteData(parport* /*port*/, unsigned char value) {
  fake->log.push_back("write " + Hex(value));
  fake->dataRegister = value;
}
int FakeReadData(parport* /*port*/) {
  fake->log.push_back("read");
  errno = fake->readErrno;
  return fake->readResult < 0 ? fake->readResult : fake->dataRegister;
}
int FakeDeviceAccess(const char* path) {
  fake->log.push_back(std::string("access ") + path);
  return fake->deviceAccessResult;
}
int FakePortDevices(const char* name, std::string* devices) {
  if (fake->gone.count(name) != 0) return ENOENT;
  if (fake->devicesErrno != 0) return fake->devicesErrno;
  *devices = fake->Listed() ? fake->holders : "";
  return 0;
}
std::int64_t FakeMonotonicMs() { return fake->now; }
void FakeSleepMs(int milliseconds) {
  fake->now += milliseconds;
  ++fake->sleeps;
}
void FakeReport(std::string_view line) { fake->reports.emplace_back(line); }

const ParportCalls fakeCalls{FakeFindPorts,   FakeFreePorts,   FakeOpen,      FakeClose,    FakeClaim,
                             FakeRelease,     FakeDataDir,     FakeWriteData, FakeReadData, FakeDeviceAccess,
                             FakePortDevices, FakeMonotonicMs, FakeSleepMs,   FakeReport};

const std::vector<FakePort> ThreePorts = {
    {"parport0", 0x378, "/dev/parport0"},
    {"parport1", 0x278, "/dev/parport1"},
    {"parport2", 0x3BC, "/dev/parport2"},
    {"parport3", 0, "/dev/parport3"},  // a port whose base address is not known
};

const std::vector<std::string> OpenParport0 = {"find", "open parport0 exclusive", "claim parport0", "direction forward",
                                               "free"};

std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

class PortAccessTest : public testing::Test {
 protected:
  void SetUp() override { fake = &system; }
  void TearDown() override { fake = nullptr; }

  FakeSystem system;
  PortAccess ports{fakeCalls};
};

// --- The choice of port ---------------------------------------------------------------------------

struct ChoiceCase {
  std::int32_t address;
  const char* opened;  // the port that must be opened, or nullptr for none
  const char* named;   // how a report names the address
};

std::ostream& operator<<(std::ostream& out, const ChoiceCase& c) { return out << "address " << c.named; }

class PortChoiceTest : public PortAccessTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(PortChoiceTest, OpensThePortWhoseBaseAddressIsTheWhole32BitAddress) {
  const ChoiceCase& c = GetParam();
  system.SetPorts(ThreePorts);
  ports.Write(c.address, 0xA5);
  if (c.opened != nullptr) {
    const std::string name = c.opened;
    EXPECT_EQ(system.log, (std::vector<std::string>{"find", "open " + name + " exclusive", "claim " + name,
                                                    "direction forward", "free", "write A5"}));
    EXPECT_TRUE(system.reports.empty());
  } else {
    EXPECT_EQ(system.log, (std::vector<std::string>{"find", "free"}));
    ASSERT_EQ(system.reports.size(), 1u);
    EXPECT_EQ(system.reports[0], "libinpout32: no parallel port at " + std::string(c.named) +
                                     " (ports found: 0x378, 0x278, 0x3BC); check the address given with /o, or "
                                     "load the port drivers: sudo modprobe parport_pc ppdev. Writes to " +
                                     c.named + " are dropped and reads give 0xFF.");
  }
}

INSTANTIATE_TEST_SUITE_P(Addresses, PortChoiceTest,
                         testing::Values(ChoiceCase{0x378, "parport0", "0x378"}, ChoiceCase{0x278, "parport1", "0x278"},
                                         ChoiceCase{0x3BC, "parport2", "0x3BC"}, ChoiceCase{0x379, nullptr, "0x379"},
                                         ChoiceCase{0, nullptr, "0x0"}, ChoiceCase{0x10378, nullptr, "0x10378"},
                                         ChoiceCase{-1, nullptr, "0xFFFFFFFF"},
                                         ChoiceCase{INT32_MIN | 0x378, nullptr, "0x80000378"}));

// --- A port that works ----------------------------------------------------------------------------

TEST_F(PortAccessTest, OpensOnFirstUseKeepsThePortAndDrivesTheLowByte) {
  system.SetPorts(ThreePorts);
  ports.Write(0x378, 0x1A5);
  EXPECT_EQ(ports.Read(0x378), 0xA5);
  ports.Write(0x378, 0x3C);
  EXPECT_EQ(ports.Read(0x378), 0x3C);
  EXPECT_EQ(system.log, Then(OpenParport0, {"write A5", "read", "write 3C", "read"}));
  EXPECT_TRUE(system.reports.empty());
}

TEST_F(PortAccessTest, AReadFirstOpensThePortToo) {
  system.SetPorts(ThreePorts);
  system.dataRegister = 0xC8;
  EXPECT_EQ(ports.Read(0x378), 0xC8);
  EXPECT_EQ(system.log, Then(OpenParport0, {"read"}));
}

TEST_F(PortAccessTest, DirectAccessWithoutExclusiveUseIsTakenAsItIs) {
  // Root without ppdev: libieee1284 reaches the port itself and refuses the exclusive flag.
  system.SetPorts({{"parport0", 0x378, "/dev/port"}});
  system.exclusiveOpenResult = E1284_NOTAVAIL;
  ports.Write(0x378, 0x80);
  EXPECT_EQ(system.log, (std::vector<std::string>{"find", "open parport0 exclusive", "open parport0 shared",
                                                  "claim parport0", "direction forward", "free", "write 80"}));
  EXPECT_TRUE(system.reports.empty());
}

TEST_F(PortAccessTest, EachAddressHasItsOwnPort) {
  system.SetPorts({{"parport1", 0x278, "/dev/parport1"}});
  ports.Write(0x378, 0x80);
  ports.Write(0x278, 0x81);
  EXPECT_EQ(ports.Read(0x378), 0xFF);
  EXPECT_EQ(ports.Read(0x278), 0x81);
  EXPECT_EQ(system.log, (std::vector<std::string>{"find", "free", "find", "open parport1 exclusive", "claim parport1",
                                                  "direction forward", "free", "write 81", "read"}));
  ASSERT_EQ(system.reports.size(), 1u);
  EXPECT_NE(system.reports[0].find("no parallel port at 0x378 (ports found: 0x278)"), std::string::npos);
}

TEST_F(PortAccessTest, FirstUseFromSeveralThreadsOpensThePortOnce) {
  system.SetPorts(ThreePorts);
  std::vector<std::thread> threads;
  for (int value = 0; value < 4; ++value) threads.emplace_back([this, value] { ports.Write(0x378, value); });
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> opening;
  for (const std::string& entry : system.log) {
    if (entry.rfind("write ", 0) != 0) opening.push_back(entry);
  }
  EXPECT_EQ(opening, OpenParport0);
}

TEST_F(PortAccessTest, AFailedReadGives0xFFAndIsToldOnceWhileWritesGoOn) {
  system.SetPorts(ThreePorts);
  system.readResult = E1284_NOTAVAIL;
  ports.Write(0x378, 0x80);
  EXPECT_EQ(ports.Read(0x378), 0xFF);
  ports.Write(0x378, 0x01);
  EXPECT_EQ(ports.Read(0x378), 0xFF);
  EXPECT_EQ(system.log, Then(OpenParport0, {"write 80", "read", "write 1", "read"}));
  EXPECT_EQ(system.reports,
            (std::vector<std::string>{"libinpout32: parallel port at 0x378 (/dev/parport0) cannot read back its data "
                                      "lines: not available on this system; set the port to a bidirectional mode "
                                      "(PS/2, EPP or ECP) in the firmware set-up. Reads from 0x378 give 0xFF."}));
}

// --- A port that cannot be had --------------------------------------------------------------------

struct FailureCase {
  const char* name;
  std::vector<FakePort> ports;
  void (*arrange)(FakeSystem&);
  std::string report;              // the whole line, but for the sentence every report ends with
  std::vector<std::string> calls;  // everything that reached the system, clean-up included
  bool takenLater = false;         // a port that is taken as soon as it is free: "... until then."
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

const std::vector<FakePort> Parport0 = {{"parport0", 0x378, "/dev/parport0"}};
const std::vector<FakePort> KernelPortWithoutPpdev = {{"parport0", 0x378, "/dev/port"}};
const std::vector<std::string> FailedOpen = {"find", "open parport0 exclusive", "free"};
const std::vector<std::string> FailedClaim = {"find", "open parport0 exclusive", "claim parport0", "close parport0",
                                              "free"};
const std::vector<std::string> FailedDirectOpen = {"find", "open parport0 exclusive", "open parport0 shared",
                                                   "access /dev/parport0", "free"};

void RefuseDirectAccess(FakeSystem& s) {
  s.exclusiveOpenResult = E1284_NOTAVAIL;
  s.sharedOpenResult = E1284_INIT;
  s.openErrno = EPERM;
}

const FailureCase FailureCases[] = {
    {"NoPortAtAll",
     {},
     [](FakeSystem&) {},
     "libinpout32: no parallel port at 0x378 (ports found: none); check the address given with /o, or load the port "
     "drivers: sudo modprobe parport_pc ppdev.",
     {"find", "free"}},
    {"PortsElsewhere",
     {{"parport1", 0x278, "/dev/parport1"}},
     [](FakeSystem&) {},
     "libinpout32: no parallel port at 0x378 (ports found: 0x278); check the address given with /o, or load the port "
     "drivers: sudo modprobe parport_pc ppdev.",
     {"find", "free"}},
    {"OnlyAGuessThatDirectAccessCannotReach",
     {{"0x378", 0x378, "/dev/port"}},
     [](FakeSystem& s) {
       s.exclusiveOpenResult = E1284_NOTAVAIL;
       s.sharedOpenResult = E1284_INIT;
     },
     "libinpout32: no parallel port at 0x378 (ports found: none); check the address given with /o, or load the port "
     "drivers: sudo modprobe parport_pc ppdev.",
     {"find", "open 0x378 exclusive", "open 0x378 shared", "free"}},
    {"OpenWithoutPermission", Parport0,
     [](FakeSystem& s) {
       s.exclusiveOpenResult = E1284_SYS;
       s.openErrno = EACCES;
     },
     "libinpout32: parallel port at 0x378 (/dev/parport0): no permission to use it; join the lp group: sudo adduser "
     "$USER lp, then log in again.",
     FailedOpen},
    {"HeldByThePrinterDriver",
     Parport0,
     [](FakeSystem& s) { s.holders = "lp0"; },
     "libinpout32: parallel port at 0x378 (/dev/parport0) is held by another driver; free it from the printer driver: "
     "sudo rmmod lp, and it is taken at once.",
     {"find", "free"},
     true},
    {"OpenWithoutPpdev", Parport0,
     [](FakeSystem& s) {
       s.exclusiveOpenResult = E1284_SYS;
       s.openErrno = ENODEV;
     },
     "libinpout32: parallel port at 0x378 (/dev/parport0) cannot be opened without the ppdev driver; load it: sudo "
     "modprobe ppdev.",
     FailedOpen},
    {"OpenOutOfMemory", Parport0, [](FakeSystem& s) { s.exclusiveOpenResult = E1284_NOMEM; },
     "libinpout32: parallel port at 0x378 (/dev/parport0) cannot be opened: not enough memory; see dmesg for what the "
     "parport drivers say.",
     FailedOpen},
    {"KernelPortWithoutPpdevDevice", KernelPortWithoutPpdev,
     [](FakeSystem& s) {
       RefuseDirectAccess(s);
       s.deviceAccessResult = ENOENT;
     },
     "libinpout32: parallel port at 0x378 (/dev/parport0) cannot be opened without the ppdev driver; load it: sudo "
     "modprobe ppdev.",
     FailedDirectOpen},
    {"KernelPortWhoseDeviceIsNotOurs", KernelPortWithoutPpdev,
     [](FakeSystem& s) {
       RefuseDirectAccess(s);
       s.deviceAccessResult = EACCES;
     },
     "libinpout32: parallel port at 0x378 (/dev/parport0): no permission to use it; join the lp group: sudo adduser "
     "$USER lp, then log in again.",
     FailedDirectOpen},
    {"KernelPortRefusedForAnotherReason", KernelPortWithoutPpdev,
     [](FakeSystem& s) {
       RefuseDirectAccess(s);
       s.deviceAccessResult = 0;
     },
     "libinpout32: parallel port at 0x378 (/dev/parport0) cannot be opened: error initialising the port: Operation not "
     "permitted; see dmesg for what the parport drivers say.",
     FailedDirectOpen},
    {"ClaimWithoutPermission", Parport0,
     [](FakeSystem& s) {
       s.claimResult = E1284_SYS;
       s.claimErrno = EPERM;
     },
     "libinpout32: parallel port at 0x378 (/dev/parport0): no permission to use it; join the lp group: sudo adduser "
     "$USER lp, then log in again.",
     FailedClaim},
    {"ClaimFailsOtherwise", Parport0,
     [](FakeSystem& s) {
       s.claimResult = E1284_SYS;
       s.claimErrno = EIO;
     },
     "libinpout32: parallel port at 0x378 (/dev/parport0) cannot be claimed: Input/output error; see dmesg for what "
     "the parport drivers say.",
     FailedClaim},
    {"DataLinesCannotBeDriven",
     Parport0,
     [](FakeSystem& s) { s.dataDirResult = E1284_NOTAVAIL; },
     "libinpout32: parallel port at 0x378 (/dev/parport0) cannot be set to drive its data lines: not available on "
     "this system; see dmesg for what the parport drivers say.",
     {"find", "open parport0 exclusive", "claim parport0", "direction forward", "release parport0", "close parport0",
      "free"}},
    {"PortsCannotBeListed",
     Parport0,
     [](FakeSystem& s) { s.findResult = E1284_NOMEM; },
     "libinpout32: the parallel ports cannot be listed to find 0x378: not enough memory; see dmesg for what the "
     "parport drivers say.",
     {"find"}},
};

class PortFailureTest : public PortAccessTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(PortFailureTest, ToldOnceThenWritesAreDroppedAndReadsGive0xFF) {
  const FailureCase& c = GetParam();
  system.SetPorts(c.ports);
  c.arrange(system);
  ports.Write(0x378, 0x80);
  EXPECT_EQ(ports.Read(0x378), 0xFF);
  ports.Write(0x378, 0x01);
  EXPECT_EQ(ports.Read(0x378), 0xFF);
  EXPECT_EQ(system.log, c.calls);
  EXPECT_EQ(system.reports, (std::vector<std::string>{c.report + " Writes to 0x378 are dropped and reads give 0xFF" +
                                                      (c.takenLater ? " until then." : ".")}));
  EXPECT_EQ(system.now, 0) << "waited for a port that nobody will let go";
}

INSTANTIATE_TEST_SUITE_P(Causes, PortFailureTest, testing::ValuesIn(FailureCases),
                         [](const testing::TestParamInfo<FailureCase>& param) {
                           return std::string(param.param.name);
                         });

// --- A port in use by another program: the clock that a new start replaces ------------------------

const std::string InUseReport =
    "libinpout32: parallel port at 0x378 (/dev/parport0) is in use by another program, still after 5 s of waiting; "
    "end that program, and it is taken at once. Writes to 0x378 are dropped and reads give 0xFF until then.";

std::vector<std::string> Only(const std::vector<std::string>& log, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& entry : log) {
    if (entry.rfind(prefix, 0) == 0) found.push_back(entry);
  }
  return found;
}

class PortInUseTest : public PortAccessTest, public testing::WithParamInterface<std::int64_t> {};

TEST_P(PortInUseTest, TheFirstWriteWaitsAndGoesOutAsSoonAsTheHolderLetsGo) {
  const std::int64_t leaveAt = GetParam();
  system.SetPorts(ThreePorts);
  system.holders = "ppdev0";
  system.holdersLeaveAt = leaveAt;
  ports.Write(0x378, 0xC8);
  // Never asked for while held, so the kernel logs no refusal; then opened once and written.
  const std::vector<std::string> opened = Then(OpenParport0, {"write C8"});
  EXPECT_EQ(system.log, leaveAt == 0 ? opened : Then({"find", "free"}, opened));
  EXPECT_TRUE(system.reports.empty());
  EXPECT_GE(system.now, leaveAt);
  EXPECT_LT(system.now, leaveAt + BUSY_PORT_POLL_MS + 1);
  EXPECT_EQ(ports.Read(0x378), 0xC8);
}

// Free at once; a clock at /d 100; at the default delay, its last cycle at worst; just inside the bound.
INSTANTIATE_TEST_SUITE_P(LetGoAt, PortInUseTest, testing::Values(0, 300, 2100, BUSY_PORT_WAIT_MS - 10));

TEST_F(PortAccessTest, APortStillHeldAfterTheBoundIsReportedInUseAndTakenOnceFree) {
  system.SetPorts(ThreePorts);
  system.holders = "ppdev1";
  system.holdersLeaveAt = 20000;  // a clock with a long delay, still at its last cycle
  ports.Write(0x378, 0xC8);
  EXPECT_GE(system.now, BUSY_PORT_WAIT_MS);
  EXPECT_LT(system.now, BUSY_PORT_WAIT_MS + BUSY_PORT_POLL_MS + 1);
  EXPECT_EQ(system.reports, std::vector<std::string>{InUseReport});
  EXPECT_EQ(ports.Read(0x378), 0xFF);

  // Later accesses never wait: one look now and then, and the writes meanwhile are dropped.
  const int sleeps = system.sleeps;
  for (system.now = 6000; system.now < 20000; system.now += 100) ports.Write(0x378, 0x28);
  EXPECT_EQ(system.sleeps, sleeps);
  EXPECT_TRUE(Only(system.log, "open").empty());
  EXPECT_TRUE(Only(system.log, "write").empty());
  EXPECT_LE(Only(system.log, "find").size(), 1 + 14000 / PORT_RETRY_MS + 1);

  // The holder has gone: the next access after the pause between looks takes the port.
  system.log.clear();
  system.now = 20000 + PORT_RETRY_MS;
  ports.Write(0x378, 0x28);
  EXPECT_EQ(system.log, Then(OpenParport0, {"write 28"}));
  EXPECT_EQ(ports.Read(0x378), 0x28);
  EXPECT_EQ(
      system.reports,
      (std::vector<std::string>{
          InUseReport, "libinpout32: parallel port at 0x378 (/dev/parport0) is taken now; writes to 0x378 reach it."}));
}

// Where the kernel's list names nobody, or cannot be read, a refusal is taken for another program's
// passing hold: waited for within the bound, then reported.
const std::string NoModesReport =
    "libinpout32: parallel port at 0x378 (/dev/parport0) cannot be opened: it gives no access to its data lines; see "
    "dmesg for what the parport drivers say. Writes to 0x378 are dropped and reads give 0xFF.";

struct RefusalCase {
  const char* name;
  void (*arrange)(FakeSystem&);
  std::string report;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class PortRefusalTest : public PortAccessTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(PortRefusalTest, IsWaitedForWithinTheBoundThenReported) {
  system.SetPorts(Parport0);
  GetParam().arrange(system);
  ports.Write(0x378, 0x80);
  EXPECT_GE(system.now, BUSY_PORT_WAIT_MS);
  EXPECT_LT(system.now, BUSY_PORT_WAIT_MS + BUSY_PORT_POLL_MS + 1);
  EXPECT_EQ(system.reports, std::vector<std::string>{GetParam().report});
  EXPECT_TRUE(Only(system.log, "write").empty());
  EXPECT_LE(Only(system.log, "open").size(), 2 * (BUSY_PORT_WAIT_MS / BUSY_PORT_RETRY_MS + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PortRefusalTest,
    testing::Values(
        RefusalCase{"OpenRefusedWithoutASystemError", [](FakeSystem& s) { s.exclusiveOpenResult = E1284_INIT; },
                    InUseReport},
        RefusalCase{"OpenRefusedExclusiveUse",
                    [](FakeSystem& s) {
                      s.exclusiveOpenResult = E1284_INIT;
                      s.openErrno = ENXIO;
                    },
                    InUseReport},
        RefusalCase{"ClaimRefusedBusy",
                    [](FakeSystem& s) {
                      s.claimResult = E1284_SYS;
                      s.claimErrno = EBUSY;
                    },
                    InUseReport},
        RefusalCase{"HeldWhereTheKernelsListCannotBeRead",
                    [](FakeSystem& s) {
                      s.holders = "ppdev0";
                      s.devicesErrno = EACCES;
                    },
                    // libieee1284's open then finds no modes; the wait was not enough to tell more.
                    NoModesReport},
        // Its modes may have been looked for while a holder that the list no longer names was
        // letting it go: only the end of the wait tells that it truly has none.
        RefusalCase{"NoModesWithNobodyListed", [](FakeSystem& s) { s.capabilities = CAP1284_COMPAT; },
                    NoModesReport}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

TEST_F(PortAccessTest, AClockThatHasLetGoButNotClosedThePortIsWaitedForUnlisted) {
  // A clock ended by /q: its claim released at 1000 (the list names nobody from then on), the port
  // closed at 1600, the two apart as long as a busy machine keeps it from running.
  system.SetPorts(Parport0);
  system.holders = "ppdev0";
  system.holdersLeaveAt = 1000;
  system.holdersCloseAt = 1600;
  ports.Write(0x378, 0x80);
  EXPECT_TRUE(system.reports.empty());
  EXPECT_GE(system.now, 1600);
  EXPECT_LT(system.now, 1600 + BUSY_PORT_RETRY_MS + 1);
  EXPECT_EQ(Only(system.log, "write"), std::vector<std::string>{"write 80"});
}

TEST_F(PortAccessTest, APortWhoseModesWereLookedForWhileHeldIsTakenOnceFree) {
  // Without the kernel's list: the open of a held port finds no modes, which is not the port's fault.
  system.SetPorts(Parport0);
  system.holders = "ppdev0";
  system.holdersLeaveAt = 1500;
  system.devicesErrno = EACCES;
  ports.Write(0x378, 0x80);
  EXPECT_TRUE(system.reports.empty());
  EXPECT_GE(system.now, 1500);
  EXPECT_LT(system.now, 1500 + BUSY_PORT_POLL_MS + 1);
  EXPECT_EQ(Only(system.log, "write"), std::vector<std::string>{"write 80"});
}

// --- A port lost while in use ------------------------------------------------------------------------

TEST_F(PortAccessTest, ALostPortIsToldOnceThenTakenAgainWhenItComesBack) {
  system.SetPorts(Parport0);
  ports.Write(0x378, 0xC8);
  system.gone.insert("parport0");  // the port's driver unbound: ppdev itself says nothing

  system.now = PORT_RETRY_MS;
  ports.Write(0x378, 0x28);
  EXPECT_EQ(system.log, Then(OpenParport0, {"write C8", "release parport0", "close parport0"}));
  ASSERT_EQ(system.reports.size(), 1u);
  EXPECT_EQ(system.reports[0],
            "libinpout32: parallel port at 0x378 (/dev/parport0) is lost: the port or its driver has gone; plug it in "
            "again or load its drivers (sudo modprobe parport_pc ppdev), and it is taken again at once. Writes to "
            "0x378 are dropped and reads give 0xFF until then.");
  EXPECT_EQ(ports.Read(0x378), 0xFF);

  // While it stays away: a look now and then, silent, no access held up.
  system.log.clear();
  for (system.now = 300; system.now < 2300; system.now += 100) ports.Write(0x378, 0x28);
  EXPECT_EQ(system.sleeps, 0);
  EXPECT_EQ(system.log.size(), 2 * Only(system.log, "find").size());  // each look: find, free
  EXPECT_LE(Only(system.log, "find").size(), 2000 / PORT_RETRY_MS + 1);
  EXPECT_EQ(system.reports.size(), 1u);

  // It comes back under a new name, as the kernel numbers ports anew.
  system.log.clear();
  system.SetPorts({{"parport1", 0x378, "/dev/parport1"}});
  system.now = 2300 + PORT_RETRY_MS;
  ports.Write(0x378, 0x29);
  EXPECT_EQ(system.log, (std::vector<std::string>{"find", "open parport1 exclusive", "claim parport1",
                                                  "direction forward", "free", "write 29"}));
  EXPECT_EQ(ports.Read(0x378), 0x29);
  ASSERT_EQ(system.reports.size(), 2u);
  EXPECT_EQ(system.reports[1],
            "libinpout32: parallel port at 0x378 (/dev/parport1) is taken now; writes to 0x378 reach it.");
}

TEST_F(PortAccessTest, APortThatIsNotThereYetIsTakenWhenItComes) {
  // A clock started at boot before the port's drivers: told once, then taken without a word more.
  ports.Write(0x378, 0xC8);
  ASSERT_EQ(system.reports.size(), 1u);
  for (system.now = 100; system.now < 1000; system.now += 100) ports.Write(0x378, 0x28);
  EXPECT_EQ(system.reports.size(), 1u);
  EXPECT_TRUE(Only(system.log, "open").empty());
  system.SetPorts(Parport0);
  system.now = 1000 + PORT_RETRY_MS;
  ports.Write(0x378, 0xC8);
  EXPECT_EQ(ports.Read(0x378), 0xC8);
  EXPECT_EQ(system.reports.back(),
            "libinpout32: parallel port at 0x378 (/dev/parport0) is taken now; writes to 0x378 reach it.");
}

TEST_F(PortAccessTest, APortInUseIsLookedAtOnlyNowAndThen) {
  system.SetPorts(Parport0);
  ports.Write(0x378, 0xC8);
  system.gone.insert("parport0");
  // Accesses within the pause between two looks go to the port as they are.
  system.now = PORT_RETRY_MS - 1;
  ports.Write(0x378, 0x28);
  EXPECT_EQ(ports.Read(0x378), 0x28);
  EXPECT_TRUE(system.reports.empty());
}

}  // namespace
}  // namespace inpout
