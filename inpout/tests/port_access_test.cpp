// SPDX-License-Identifier: GPL-2.0-or-later
// The port library's choice of port and its error paths, on a fake libieee1284.
#include "inpout/port_access.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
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
  unsigned char dataRegister = 0;
  std::vector<std::string> log;
  std::vector<std::string> reports;

  void SetPorts(const std::vector<FakePort>& list) {
    ports.clear();
    for (const FakePort& port : list) ports.push_back(parport{port.name, port.base, 0, nullptr, port.filename});
    portv.clear();
    for (parport& port : ports) portv.push_back(&port);
  }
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
  list->portc = static_cast<int>(fake->portv.size());
  list->portv = fake->portv.data();
  return E1284_OK;
}
void FakeFreePorts(parport_list* /*list*/) { fake->log.push_back("free"); }
int FakeOpen(parport* port, int flags, int* capabilities) {
  const bool exclusive = (flags & F1284_EXCL) != 0;
  fake->log.push_back(std::string("open ") + port->name + (exclusive ? " exclusive" : " shared"));
  const int result = exclusive ? fake->exclusiveOpenResult : fake->sharedOpenResult;
  if (result == E1284_OK) *capabilities = fake->capabilities;
  errno = fake->openErrno;
  return result;
}
int FakeClose(parport* port) {
  fake->log.push_back(std::string("close ") + port->name);
  return E1284_OK;
}
int FakeClaim(parport* port) {
  fake->log.push_back(std::string("claim ") + port->name);
  errno = fake->claimErrno;
  return fake->claimResult;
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
void FakeReport(std::string_view line) { fake->reports.emplace_back(line); }

const ParportCalls fakeCalls{FakeFindPorts, FakeFreePorts, FakeOpen,     FakeClose,        FakeClaim, FakeRelease,
                             FakeDataDir,   FakeWriteData, FakeReadData, FakeDeviceAccess, FakeReport};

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
    {"OpenRefusedWhileAnotherDriverHoldsIt", Parport0, [](FakeSystem& s) { s.exclusiveOpenResult = E1284_INIT; },
     "libinpout32: parallel port at 0x378 (/dev/parport0) is held by another driver; free it from the printer driver: "
     "sudo rmmod lp.",
     FailedOpen},
    {"OpenRefusedExclusiveUse", Parport0,
     [](FakeSystem& s) {
       s.exclusiveOpenResult = E1284_INIT;
       s.openErrno = ENXIO;
     },
     "libinpout32: parallel port at 0x378 (/dev/parport0) is held by another driver; free it from the printer driver: "
     "sudo rmmod lp.",
     FailedOpen},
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
    {"NoPinLevelAccess",
     Parport0,
     [](FakeSystem& s) { s.capabilities = CAP1284_COMPAT; },
     "libinpout32: parallel port at 0x378 (/dev/parport0) cannot be opened: it gives no access to its data lines; see "
     "dmesg for what the parport drivers say.",
     {"find", "open parport0 exclusive", "close parport0", "free"}},
    {"ClaimWhileBusy", Parport0,
     [](FakeSystem& s) {
       s.claimResult = E1284_SYS;
       s.claimErrno = EBUSY;
     },
     "libinpout32: parallel port at 0x378 (/dev/parport0) is held by another driver; free it from the printer driver: "
     "sudo rmmod lp.",
     FailedClaim},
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
  EXPECT_EQ(system.reports, (std::vector<std::string>{c.report + " Writes to 0x378 are dropped and reads give 0xFF."}));
}

INSTANTIATE_TEST_SUITE_P(Causes, PortFailureTest, testing::ValuesIn(FailureCases),
                         [](const testing::TestParamInfo<FailureCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace inpout
