// SPDX-License-Identifier: GPL-2.0-or-later
// The FTDI port library's choice of device, its wait for a holder, its reports and its taking the
// device again, on a fake libftdi with a fake clock.
#include "ftdi/ftdi_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ftdi {

// The fake's handle: the open device by its index among the fake's devices.
struct FtdiDevice {
  // The fake's functions look the entry up by this index at each call, so a change that a test
  // makes to an open device, such as unplugging it, takes effect at once.
  std::size_t index;
};

namespace {

// The tests often give only `seen`; the defaults then make a device that is plugged in, free and
// willing to open.
struct FakeDevice {
  DeviceSeen seen;
  // When false, the device is left out of listings, and opening, writing and reading fail with
  // Gone; closing still works.
  bool plugged = true;
  Problem openProblem = Problem::None;  // not None: opening fails so
  // The default 0 lies before the fake clock's start at 1000, so a device is free unless a test
  // says otherwise.
  std::int64_t heldUntil = 0;           // another program holds it until this time
  // Holds the last byte written, which a read gives back; a test can also set it directly to
  // imitate a chip that comes back with other levels.
  std::uint8_t pins = 0;
};

// What the fake system answers, and the log of every call that reached a device. The seam's
// functions cannot capture, so they reach the fake through one pointer that each test sets.
struct FakeSystem {
  std::vector<FakeDevice> devices;
  const char* setting = nullptr;
  bool listFails = false;
  CallError writeError;  // problem not None: every write fails so
  // Moves only when FakeSleep is called or a test changes it, so the expected times are exact.
  std::int64_t now = 1000;
  // An open is entered even when it is refused, a write only when it succeeds. Listings and reads
  // leave no entry.
  std::vector<std::string> log;
  std::vector<std::string> reports;
  // Counts failed listings too; a test uses it to show that no second try was made.
  int lists = 0;
};

// Has to point at a living FakeSystem whenever a port makes a call, which includes the close in
// the port's destructor.
FakeSystem* fake = nullptr;

bool FakeList(std::vector<DeviceSeen>* devices, CallError* error) {
  ++fake->lists;
  if (fake->listFails) {
    *error = {Problem::Other, "LIBUSB_ERROR_IO"};
    return false;
  }
  for (const FakeDevice& device : fake->devices) {
    if (device.plugged) devices->push_back(device.seen);
  }
  return true;
}
// The entry is logged before anything is checked, so the tests can count refused tries. A set
// openProblem wins over a holder, and a path that is unknown or unplugged falls through to Gone.
FtdiDevice* FakeOpen(const char* busPath, CallError* error) {
  fake->log.push_back(std::string("open ") + busPath);
  for (std::size_t i = 0; i < fake->devices.size(); ++i) {
    const FakeDevice& device = fake->devices[i];
    if (device.seen.busPath != busPath || !device.plugged) continue;
    if (device.openProblem != Problem::None) {
      *error = {device.openProblem, "libusb_open() failed"};
      return nullptr;
    }
    // The comparison is strict: held until 3050, the device is refused at 3049 and opens at 3050.
    if (fake->now < device.heldUntil) {
      *error = {Problem::Busy, "unable to claim usb device"};
      return nullptr;
    }
    // The caller owns the handle, and FakeClose deletes it.
    return new FtdiDevice{i};
  }
  *error = {Problem::Gone, "not on the bus"};
  return nullptr;
}
void FakeClose(FtdiDevice* device) {
  fake->log.push_back("close " + fake->devices[device->index].seen.busPath);
  delete device;
}
// Fills in the error and returns true for an unplugged device, so that its callers only have to
// return false.
bool Gone(FtdiDevice* device, CallError* error) {
  if (fake->devices[device->index].plugged) return false;
  *error = {Problem::Gone, "usb bulk write failed"};
  return true;
}
bool FakeWrite(FtdiDevice* device, std::uint8_t value, CallError* error) {
  // The unplug check comes first, so a pulled device reports Gone even while writeError is set. On
  // either failure the pins and the log stay as they were.
  if (Gone(device, error)) return false;
  if (fake->writeError.problem != Problem::None) {
    *error = fake->writeError;
    return false;
  }
  fake->log.push_back("write " + fake->devices[device->index].seen.busPath + " " + std::to_string(value));
  fake->devices[device->index].pins = value;
  return true;
}
// Writes can be made to fail by writeError, but a read fails only when the device is unplugged.
bool FakeRead(FtdiDevice* device, std::uint8_t* value, CallError* error) {
  if (Gone(device, error)) return false;
  *value = fake->devices[device->index].pins;
  return true;
}
const char* FakeSetting() { return fake->setting; }
void FakeReport(std::string_view line) { fake->reports.emplace_back(line); }
std::int64_t FakeMonotonic() { return fake->now; }
// Moves the clock instead of blocking, so a wait of 5 s costs the test no real time.
void FakeSleep(int ms) { fake->now += ms; }

// The entries follow the order of the fields in FtdiCalls. FtdiPort keeps a reference to the
// table, so it has to outlive the ports built on it.
const FtdiCalls fakeCalls{FakeList,    FakeOpen,   FakeClose,     FakeWrite, FakeRead,
                          FakeSetting, FakeReport, FakeMonotonic, FakeSleep};

const DeviceSeen Clock{"1-1", "A50285BI", "FT232R USB UART", "/dev/bus/usb/001/002"};
// Has the same product text as Clock, so only the serial number and the bus path tell the two
// apart.
const DeviceSeen RouterCable{"1-2", "FT9XK2LM", "FT232R USB UART", "/dev/bus/usb/001/003"};

class FtdiPortTest : public testing::Test {
 protected:
  void SetUp() override {
    fake = &system;
    // The router's cable is listed first, so a port that simply took the first chip found would
    // fail these tests.
    system.devices = {{RouterCable}, {Clock}};
  }

  // Searches by the current bus path and returns the live entry. Once a test has changed the path,
  // the device has to be asked for by the new one.
  FakeDevice& Device(const std::string& busPath) {
    for (FakeDevice& device : system.devices) {
      if (device.seen.busPath == busPath) return device;
    }
    throw std::logic_error("no device " + busPath);
  }
  // What reached the devices, and what the user was told, since the last look.
  std::vector<std::string> Log() { return std::exchange(system.log, {}); }
  std::vector<std::string> Reports() { return std::exchange(system.reports, {}); }

  FakeSystem system;
  // Declared after `system`, so it is destroyed first: its destructor may still close a device
  // through the fake and write to the log there.
  FtdiPort port{fakeCalls};
};

// The devices stand in the order of the listing, the router's cable first, because the report
// joins them as they come.
const std::string Seen = "FTDI devices seen: FT9XK2LM at 1-2 (FT232R USB UART), A50285BI at 1-1 (FT232R USB UART)";
const std::string UntilThen = " Writes are dropped and reads give 0xFF until then.";

// The text is trimmed and then tested for the form of a bus path. In "1-1..2" the part after the
// dash splits into "1", an empty part and "2"; the empty part is not all digits, so the whole is
// taken as a serial number.
TEST(DeviceSetting, NamesADeviceBySerialNumberOrBusPath) {
  struct Case {
    const char* text;
    std::optional<DeviceSetting> expected;
  } cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"  \t ", std::nullopt},
      {"A50285BI", DeviceSetting{"A50285BI", false}},
      {" A50285BI ", DeviceSetting{"A50285BI", false}},
      {"1-1", DeviceSetting{"1-1", true}},
      {"3-1.4.2", DeviceSetting{"3-1.4.2", true}},
      {"12-10", DeviceSetting{"12-10", true}},
      // Not a bus path: a serial number, compared as it stands.
      {"1-", DeviceSetting{"1-", false}},
      {"-1", DeviceSetting{"-1", false}},
      {"1-1.", DeviceSetting{"1-1.", false}},
      {"1-1..2", DeviceSetting{"1-1..2", false}},
      {"1-a", DeviceSetting{"1-a", false}},
      {"1", DeviceSetting{"1", false}},
  };
  for (const Case& c : cases) {
    const std::optional<DeviceSetting> setting = ParseDeviceSetting(c.text);
    // The test stops here on a mismatch, so the expected value below is read only when there is
    // one. The null case is printed as "(null)" because a null pointer must not be streamed.
    ASSERT_EQ(setting.has_value(), c.expected.has_value()) << (c.text ? c.text : "(null)");
    if (setting) {
      EXPECT_EQ(setting->text, c.expected->text) << c.text;
      EXPECT_EQ(setting->byBusPath, c.expected->byBusPath) << c.text;
    }
  }
}

TEST_F(FtdiPortTest, WithNoDeviceNamedListsTheDevicesSeenOnceAndTouchesNone) {
  // The cast gives the list a single element type; a bare nullptr beside string literals would not
  // compile.
  for (const char* setting : {static_cast<const char*>(nullptr), "", "  "}) {
    FakeSystem fresh;
    fresh.devices = system.devices;
    fresh.setting = setting;
    fake = &fresh;
    // A new port for each setting, as a port that has already told its report would stay silent.
    // It is declared after `fresh` and so destroyed before it.
    FtdiPort unnamed(fakeCalls);
    unnamed.Write(0x378, 0xC8);
    EXPECT_EQ(unnamed.Read(0x378), 0xFF);
    // Ten seconds is far beyond the retry interval, yet nothing is tried again: TryTake marks a
    // missing setting as a refusal that does not pass by itself.
    fresh.now += 10000;
    unnamed.Write(0x378, 0x28);
    EXPECT_EQ(unnamed.Read(0x378), 0xFF);
    EXPECT_EQ(fresh.reports, std::vector<std::string>{
                                 "libinpout32: no FTDI device is named in TESSALINE_FTDI (" + Seen +
                                 "); set it to the serial number or the USB bus path of the one wired to the clock. "
                                 "Writes are dropped and reads give 0xFF."});
    EXPECT_EQ(fresh.log, std::vector<std::string>{});  // no device opened, not even looked at again
    // Four accesses, one listing.
    EXPECT_EQ(fresh.lists, 1);
  }
}

TEST_F(FtdiPortTest, DrivesOnlyTheNamedDevice) {
  for (const char* setting : {"A50285BI", " A50285BI", "1-1"}) {
    FakeSystem fresh;
    fresh.devices = system.devices;
    fresh.setting = setting;
    fake = &fresh;
    FtdiPort named(fakeCalls);
    // The first write opens the device, and Acquire puts the byte on the pins. Write does not send
    // it a second time, which is why the log shows a single "write 1-1 200".
    named.Write(0x378, 0xC8);
    EXPECT_EQ(named.Read(0x278), 0xC8);
    // Only the low 8 bits go out: 0x1228 becomes 0x28, logged as 40. The changing addresses make
    // no difference, as the port ignores them.
    named.Write(0x3BC, 0x1228);
    EXPECT_EQ(named.Read(0x378), 0x28);
    EXPECT_EQ(fresh.log, (std::vector<std::string>{"open 1-1", "write 1-1 200", "write 1-1 40"})) << setting;
    EXPECT_EQ(fresh.reports, std::vector<std::string>{}) << setting;
  }
}

TEST_F(FtdiPortTest, ADeviceNotThereIsToldWithTheOnesSeenAndTakenOncePluggedIn) {
  system.setting = "A50285BI";
  Device("1-1").plugged = false;
  port.Write(0, 0xC8);
  EXPECT_EQ(port.Read(0), 0xFF);
  EXPECT_EQ(Reports(), std::vector<std::string>{
                           "libinpout32: no FTDI device A50285BI (FTDI devices seen: FT9XK2LM at 1-2 (FT232R USB "
                           "UART)); plug it in, or name one of those in TESSALINE_FTDI, and it is taken at once." +
                           UntilThen});
  // The device was missing from the listing, so no open was tried.
  EXPECT_EQ(Log(), std::vector<std::string>{});
  Device("1-1").plugged = true;
  port.Write(0, 0x28);  // within the quarter second: not tried yet
  // Moves the clock to the moment when a new try is due, so the next write takes the device.
  system.now += ports::RETRY_MS;
  port.Write(0, 0x28);
  EXPECT_EQ(port.Read(0), 0x28);
  EXPECT_EQ(Log(), (std::vector<std::string>{"open 1-1", "write 1-1 40"}));
  EXPECT_EQ(Reports(),
            std::vector<std::string>{"libinpout32: the FTDI device A50285BI at 1-1 is taken now; writes reach it."});
}

TEST_F(FtdiPortTest, TwoDevicesWithOneSerialNumberAreNeitherTaken) {
  system.devices = {{Clock}, {Clock}};
  // The same serial number at another path, as with two chips that were programmed alike.
  system.devices[1].seen.busPath = "2-3.1";
  system.setting = "A50285BI";
  port.Write(0, 0xC8);
  // Past the retry interval, the port still opens neither device, because waiting does not settle
  // which one is meant.
  system.now += 10000;
  port.Write(0, 0x28);
  EXPECT_EQ(Log(), std::vector<std::string>{});
  EXPECT_EQ(Reports(), std::vector<std::string>{
                           "libinpout32: more than one FTDI device has the serial number A50285BI (at 1-1, 2-3.1); "
                           "name the one wired to the clock by its USB bus path in TESSALINE_FTDI. Writes are "
                           "dropped and reads give 0xFF."});
  // Named by its place, the same chip is taken.
  system.setting = "2-3.1";
  // A new port reads the changed setting; the first one has a refusal that was marked as not
  // passing.
  FtdiPort byPath(fakeCalls);
  byPath.Write(0, 0xC8);
  EXPECT_EQ(Log(), (std::vector<std::string>{"open 2-3.1", "write 2-3.1 200"}));
}

// Covers the refusals that are not waited for; Busy, which is, has its own tests below.
TEST_F(FtdiPortTest, EachCauseIsToldOnceInWhatToDo) {
  struct Case {
    Problem problem;
    std::string report;
  } cases[] = {
      {Problem::NoPermission,
       "libinpout32: no permission to use the FTDI device A50285BI at 1-1 (/dev/bus/usb/001/002); give the FTDI "
       "devices to the plugdev group with a udev rule and join that group, as the reference describes, then log "
       "in again." +
           UntilThen},
      {Problem::Gone,
       "libinpout32: the FTDI device A50285BI at 1-1 is unplugged; plug it in again, and it is taken "
       "at once." +
           UntilThen},
      {Problem::Other,
       "libinpout32: the FTDI device A50285BI at 1-1 cannot be set to bit-bang mode: libusb_open() "
       "failed; check that it is an FTDI chip with bit-bang mode (FT232R, FT245R, FT2232, FT232H) "
       "and see dmesg for what the USB drivers say." +
           UntilThen},
  };
  for (const Case& c : cases) {
    FakeSystem fresh;
    fresh.devices = {{Clock}};
    // The device stays in the listing and only the open fails. For Gone this is a chip pulled out
    // between the listing and the open.
    fresh.devices[0].openProblem = c.problem;
    fresh.setting = "A50285BI";
    fake = &fresh;
    FtdiPort refused(fakeCalls);
    refused.Write(0, 0xC8);
    // No time has passed since the write, so this read gives 0xFF without another open.
    EXPECT_EQ(refused.Read(0), 0xFF);
    fresh.now += ports::RETRY_MS;
    refused.Write(0, 0x28);
    // The second try failed for the same cause, and it added no second report.
    EXPECT_EQ(fresh.reports, std::vector<std::string>{c.report});
    // Tried at once, not waited for, and again after a quarter of a second.
    EXPECT_EQ(fresh.log, (std::vector<std::string>{"open 1-1", "open 1-1"}));
    // The cause mended: taken, and told so.
    fresh.devices[0].openProblem = Problem::None;
    fresh.now += ports::RETRY_MS;
    refused.Write(0, 0x28);
    // Only the last report is compared, since the refusal is still in the list before it.
    EXPECT_EQ(fresh.reports.back(), "libinpout32: the FTDI device A50285BI at 1-1 is taken now; writes reach it.");
    EXPECT_EQ(fresh.log.back(), "write 1-1 40");
  }
}

TEST_F(FtdiPortTest, AListingThatFailsIsToldAndTriedAgain) {
  // Named by its path, the device appears in the report with the path first and the serial number
  // in brackets; the tests that name it by serial number expect the other order.
  system.setting = "1-1";
  system.listFails = true;
  port.Write(0, 0xC8);
  EXPECT_EQ(Reports(), std::vector<std::string>{
                           "libinpout32: the USB devices cannot be listed: LIBUSB_ERROR_IO; see dmesg for what the "
                           "USB drivers say." +
                           UntilThen});
  system.listFails = false;
  // A failed listing is marked as one that may pass, so it is tried again after the usual
  // interval.
  system.now += ports::RETRY_MS;
  port.Write(0, 0xC8);
  EXPECT_EQ(Log(), (std::vector<std::string>{"open 1-1", "write 1-1 200"}));
  EXPECT_EQ(Reports(),
            std::vector<std::string>{"libinpout32: the FTDI device at 1-1 (A50285BI) is taken now; writes reach it."});
}

TEST_F(FtdiPortTest, AHolderOnItsWayOutIsWaitedForAndTheFirstByteGoesOutOnceItLetsGo) {
  system.setting = "A50285BI";
  const std::int64_t started = system.now;
  Device("1-1").heldUntil = started + 2050;  // a replaced clock, ending at its next marker check
  // This one call does all the waiting: the fake sleeps move the clock on until an open succeeds.
  port.Write(0, 0xC8);
  EXPECT_EQ(Reports(), std::vector<std::string>{});
  const std::vector<std::string> log = Log();
  // The number of refused opens depends on the polling interval, so only a minimum is asked for:
  // one open and one write. It also guards the call of back() below.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.back(), "write 1-1 200");
  EXPECT_GE(system.now, started + 2050);
  // The device is free from 1000 + 2050 = 3050, and the port can notice that at most one poll
  // later.
  EXPECT_LE(system.now, started + 2050 + ports::DEVICE_POLL_MS);
}

TEST_F(FtdiPortTest, AHolderPastTheWaitIsToldInUseAndTheDeviceTakenOnceFree) {
  system.setting = "A50285BI";
  const std::int64_t started = system.now;
  Device("1-1").heldUntil = started + 60000;  // a pinout test, which no clock start ends
  port.Write(0, 0xC8);
  // The clock stands exactly at the limit, so the last sleep did not run past it.
  EXPECT_EQ(system.now, started + ports::HOLDER_WAIT_MS);
  EXPECT_EQ(Reports(), std::vector<std::string>{
                           "libinpout32: the FTDI device A50285BI at 1-1 is in use by another program, still after 5 "
                           "s of waiting; end that program, and it is taken at once." +
                           UntilThen});
  // Later accesses never wait.
  system.now += ports::RETRY_MS;
  port.Write(0, 0x28);
  // The clock moved only by the test's own step, which shows that this write did not sleep.
  EXPECT_EQ(system.now, started + ports::HOLDER_WAIT_MS + ports::RETRY_MS);
  EXPECT_EQ(port.Read(0), 0xFF);
  // Exactly at heldUntil the fake lets the open through.
  system.now = started + 60000;
  port.Write(0, 0x28);
  // Many refused opens stand before it in the log, so only the last entry is checked.
  EXPECT_EQ(Log().back(), "write 1-1 40");
  EXPECT_EQ(Reports(),
            std::vector<std::string>{"libinpout32: the FTDI device A50285BI at 1-1 is taken now; writes reach it."});
}

TEST_F(FtdiPortTest, UnpluggedUnderTheClockIsToldOnceAndTakenAgainWhenBack) {
  system.setting = "A50285BI";
  port.Write(0, 0xC8);
  Device("1-1").plugged = false;
  // This write fails with Gone, upon which the port closes the device and reports it.
  port.Write(0, 0x28);
  EXPECT_EQ(port.Read(0), 0xFF);
  // Dropped, but remembered as the byte last wanted in place of 0x28; this is the one put on the
  // pins when the device returns.
  port.Write(0, 0xC8);
  EXPECT_EQ(Reports(), std::vector<std::string>{
                           "libinpout32: the FTDI device A50285BI at 1-1 is unplugged; plug it in again, and it is "
                           "taken again at once." +
                           UntilThen});
  // Closed once: the later read and write found no device and did not touch the old handle.
  EXPECT_EQ(Log(), (std::vector<std::string>{"open 1-1", "write 1-1 200", "close 1-1"}));
  // Plugged back into another port: found by its serial number there, and taken at a read, which
  // sees the byte that the clock wrote last, put on the pins at once.
  Device("1-1").seen.busPath = "1-4";
  Device("1-4").plugged = true;
  Device("1-4").pins = 0xFF;  // inputs, pulled high, as a chip comes back
  system.now += ports::RETRY_MS;
  // Without the byte put out on taking, this would read the 0xFF set above.
  EXPECT_EQ(port.Read(0), 0xC8);
  port.Write(0, 0x28);
  EXPECT_EQ(port.Read(0), 0x28);
  EXPECT_EQ(Log(), (std::vector<std::string>{"open 1-4", "write 1-4 200", "write 1-4 40"}));
  EXPECT_EQ(Reports(),
            std::vector<std::string>{"libinpout32: the FTDI device A50285BI at 1-4 is taken now; writes reach it."});
}

TEST_F(FtdiPortTest, AFailedWriteThatIsNoUnplugIsToldOnce) {
  system.setting = "A50285BI";
  port.Write(0, 0xC8);
  // Any problem other than Gone keeps the device open, so no close and no new open follow.
  system.writeError = {Problem::Other, "usb bulk write failed"};
  port.Write(0, 0x28);
  // The second failure is silent, because the port remembers that it has reported a failed write.
  port.Write(0, 0x28);
  EXPECT_EQ(Reports(), std::vector<std::string>{
                           "libinpout32: the FTDI device A50285BI at 1-1 cannot be written: usb bulk write failed; "
                           "see dmesg for what the USB drivers say. Writes that fail are dropped."});
  // An empty CallError holds Problem::None, so writes work again.
  system.writeError = {};
  port.Write(0, 0x28);
  // The same open device carries on without waiting for a retry interval.
  EXPECT_EQ(port.Read(0), 0x28);
}

}  // namespace
}  // namespace ftdi
