// SPDX-License-Identifier: GPL-2.0-or-later
// The parallel port at each address: the choice of port, its opening, the wait for a port that
// another program holds, the reports when it cannot be had or is lost, and taking it again.
#include "inpout/port_access.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <variant>

namespace inpout {

namespace {

// Busy: held by a driver of the kernel (the printer driver lp), which stays; InUse: held by another
// program through ppdev, most often the clock that this start replaces, which lets it go when it ends.
enum class Cause { NoPort, NoPermission, Busy, InUse, NoPpdev, ListFailed, Other };
enum class Stage { List, Open, Claim, Direction };

struct Failure {
  Cause cause = Cause::Other;
  Stage stage = Stage::Open;
  std::string device;      // the port's device file or name; empty where there is no port
  std::string detail;      // libieee1284's or the system's own word on what went wrong
  std::string portsFound;  // for Cause::NoPort: the addresses that do have a port
  std::string kernelName;  // the kernel's name of the port, where it has one: "parport0"
  bool mayPass = false;    // another program may let the port go soon: worth waiting for
};

using Outcome = std::variant<parport*, Failure>;

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

std::string SystemErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns its text, which may or may not be in the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

std::string ErrorText(int result, int error) {
  switch (result) {
    case E1284_SYS:
      return error != 0 ? SystemErrorText(error) : "error interfacing the system";
    case E1284_NOMEM:
      return "not enough memory";
    case E1284_INIT:
      return error != 0 ? "error initialising the port: " + SystemErrorText(error) : "error initialising the port";
    case E1284_NOTAVAIL:
      return "not available on this system";
    case E1284_INVALIDPORT:
      return "invalid port";
    case E1284_NOTIMPL:
      return "not implemented";
    case E1284_TIMEDOUT:
      return "timed out";
    default:
      return "libieee1284 error " + std::to_string(result);
  }
}

bool StartsWith(const char* text, std::string_view prefix) {
  return text != nullptr && std::string_view(text).substr(0, prefix.size()) == prefix;
}

bool ThroughPpdev(const parport& port) { return StartsWith(port.filename, "/dev/parport"); }

// The ppdev device file of a port that the kernel knows ("parport0"); empty for a port that
// libieee1284 only guessed at a legacy address, which it offers where it may reach I/O ports itself.
std::string KernelDeviceFile(const parport& port) {
  if (ThroughPpdev(port)) return port.filename;
  if (StartsWith(port.name, "/dev/parport")) return port.name;
  if (!StartsWith(port.name, "parport")) return "";
  const std::string_view number = std::string_view(port.name).substr(7);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return "";
  return "/dev/" + std::string(port.name);
}

std::string DeviceName(const parport& port) {
  const std::string file = KernelDeviceFile(port);
  if (!file.empty()) return file;
  return port.name != nullptr ? port.name : "";
}

// "parport0" for "/dev/parport0": the name of the port's table in /proc/sys/dev/parport.
std::string KernelName(const parport& port) {
  const std::string file = KernelDeviceFile(port);
  return file.empty() ? "" : file.substr(5);
}

enum class Holder { Nobody, Unknown, Driver, Program };

// Who holds the port, from the kernel's list of the devices registered on it.
Holder WhoHolds(const ParportCalls& calls, const std::string& kernelName) {
  std::string devices;
  if (kernelName.empty() || calls.portDevices(kernelName.c_str(), &devices) != 0) return Holder::Unknown;
  if (devices.empty()) return Holder::Nobody;
  for (std::size_t start = 0; start < devices.size();) {
    if (devices.compare(start, 5, "ppdev") == 0) return Holder::Program;
    const std::size_t blank = devices.find(' ', start);
    start = blank == std::string::npos ? devices.size() : blank + 1;
  }
  return Holder::Driver;
}

// Names the holder in the failure where there is one: a driver stays, a program may let go soon.
bool NameHolder(Holder holder, Failure& failure) {
  if (holder != Holder::Driver && holder != Holder::Program) return false;
  failure.cause = holder == Holder::Program ? Cause::InUse : Cause::Busy;
  failure.mayPass = holder == Holder::Program;
  return true;
}

std::string PortsFound(const parport_list& list) {
  std::string found;
  for (int i = 0; i < list.portc; ++i) {
    const parport& port = *list.portv[i];
    if (port.base_addr == 0 || KernelDeviceFile(port).empty()) continue;
    found += (found.empty() ? "" : ", ") + Hex(static_cast<std::uint32_t>(port.base_addr));
  }
  return found.empty() ? "none" : found;
}

// Through ppdev the system's error code tells the cause. Without ppdev, libieee1284 tried direct
// access, which only root has; then the state of the port's device file tells what is missing.
Failure Classify(const ParportCalls& calls, Stage stage, int result, int error, const parport& port) {
  Failure failure{Cause::Other, stage, DeviceName(port), ErrorText(result, error), "", KernelName(port), false};
  if (!ThroughPpdev(port)) {
    const std::string file = KernelDeviceFile(port);
    if (file.empty()) {
      failure.cause = Cause::NoPort;
      return failure;
    }
    error = calls.deviceAccess(file.c_str());
    if (error == ENOENT || error == ENODEV || error == ENXIO) failure.cause = Cause::NoPpdev;
  } else if (error == ENOENT || error == ENODEV) {
    failure.cause = Cause::NoPpdev;
  } else if (error == EBUSY || error == ENXIO || (result == E1284_INIT && error == 0)) {
    // ppdev refuses exclusive use of a port that anyone else has registered on: a driver (most often
    // lp) or another program. The kernel's list tells which; where it cannot, it may be a program.
    if (!NameHolder(WhoHolds(calls, failure.kernelName), failure)) {
      failure.cause = Cause::InUse;
      failure.mayPass = true;
    }
  }
  if (error == EACCES || error == EPERM) failure.cause = Cause::NoPermission;
  return failure;
}

// The clock holds the port for the whole run and never releases it, so it asks for the port alone;
// direct access knows no exclusive use and refuses the flag, and is the process's alone anyway.
Outcome OpenAndClaim(const ParportCalls& calls, parport& port) {
  int capabilities = 0;
  errno = 0;
  int result = calls.open(&port, F1284_EXCL, &capabilities);
  if (result == E1284_NOTAVAIL) {
    capabilities = 0;
    errno = 0;
    result = calls.open(&port, 0, &capabilities);
  }
  if (result != E1284_OK) return Classify(calls, Stage::Open, result, errno, port);
  if ((capabilities & CAP1284_RAW) == 0) {
    // libieee1284 finds the modes of a port by claiming it; while another program has the port,
    // that claim fails and the port seems to have none. The kernel's list names only the device
    // that holds the claim: a program that has let go of it and not yet closed the port (a clock on
    // its way out, slow on a busy machine) refuses the claim unseen. So, but for a driver's hold,
    // a port without modes is waited for as one in use, and said to have none once the wait is over.
    calls.close(&port);
    Failure failure{Cause::Other, Stage::Open,     DeviceName(port), "it gives no access to its data lines",
                    "",           KernelName(port)};
    if (!NameHolder(WhoHolds(calls, failure.kernelName), failure)) failure.mayPass = true;
    return failure;
  }
  errno = 0;
  result = calls.claim(&port);
  if (result != E1284_OK) {
    const int error = errno;
    calls.close(&port);
    return Classify(calls, Stage::Claim, result, error, port);
  }
  errno = 0;
  result = calls.dataDir(&port, 0);
  if (result != E1284_OK) {
    const int error = errno;
    calls.release(&port);
    calls.close(&port);
    return Classify(calls, Stage::Direction, result, error, port);
  }
  return &port;
}

// Only a port whose base address is known can match; the address is compared in all its 32 bits.
Outcome OpenPort(const ParportCalls& calls, std::uint32_t address) {
  parport_list list{};
  errno = 0;
  const int result = calls.findPorts(&list, 0);
  if (result != E1284_OK) return Failure{Cause::ListFailed, Stage::List, "", ErrorText(result, errno), "", "", false};
  parport* chosen = nullptr;
  for (int i = 0; i < list.portc && chosen == nullptr; ++i) {
    if (list.portv[i]->base_addr != 0 && list.portv[i]->base_addr == address) chosen = list.portv[i];
  }
  Outcome outcome = Failure{Cause::NoPort, Stage::List, "", "", "", "", false};
  if (chosen != nullptr) {
    // A port that someone holds is not asked for: each refusal costs lines in the kernel's log.
    Failure held{Cause::Other, Stage::Open, DeviceName(*chosen), "", "", KernelName(*chosen), false};
    outcome = NameHolder(WhoHolds(calls, held.kernelName), held) ? Outcome(held) : OpenAndClaim(calls, *chosen);
  }
  if (Failure* failure = std::get_if<Failure>(&outcome); failure != nullptr && failure->cause == Cause::NoPort) {
    failure->portsFound = PortsFound(list);
  }
  // An open port holds its own reference: the list may go, as libieee1284 prescribes.
  calls.freePorts(&list);
  return outcome;
}

std::string_view StageVerb(Stage stage) {
  switch (stage) {
    case Stage::Claim:
      return "claimed";
    case Stage::Direction:
      return "set to drive its data lines";
    default:
      return "opened";
  }
}

std::string Describe(std::uint32_t address, const Failure& failure) {
  const std::string at = Hex(address);
  const std::string port = "parallel port at " + at + (failure.device.empty() ? "" : " (" + failure.device + ")");
  std::string what;
  std::string fix;
  switch (failure.cause) {
    case Cause::NoPort:
      what = "no parallel port at " + at + " (ports found: " + failure.portsFound + ")";
      fix = "check the address given with /o, or load the port drivers: sudo modprobe parport_pc ppdev";
      break;
    case Cause::NoPermission:
      what = port + ": no permission to use it";
      fix = "join the lp group: sudo adduser $USER lp, then log in again";
      break;
    case Cause::Busy:
      what = port + " is held by another driver";
      fix = "free it from the printer driver: sudo rmmod lp, and it is taken at once";
      break;
    case Cause::InUse:
      what = port + " is in use by another program, still after " + std::to_string(BUSY_PORT_WAIT_MS / 1000) +
             " s of waiting";
      fix = "end that program, and it is taken at once";
      break;
    case Cause::NoPpdev:
      what = port + " cannot be opened without the ppdev driver";
      fix = "load it: sudo modprobe ppdev";
      break;
    case Cause::ListFailed:
      what = "the parallel ports cannot be listed to find " + at + ": " + failure.detail;
      fix = "see dmesg for what the parport drivers say";
      break;
    case Cause::Other:
      what = port + " cannot be " + std::string(StageVerb(failure.stage)) + ": " + failure.detail;
      fix = "see dmesg for what the parport drivers say";
      break;
  }
  const bool retried = failure.cause == Cause::Busy || failure.cause == Cause::InUse;
  return "libinpout32: " + what + "; " + fix + ". Writes to " + at + " are dropped and reads give 0xFF" +
         (retried ? " until then." : ".");
}

std::string DescribeReadFailure(std::uint32_t address, const std::string& device, const std::string& detail) {
  const std::string at = Hex(address);
  return "libinpout32: parallel port at " + at + " (" + device + ") cannot read back its data lines: " + detail +
         "; set the port to a bidirectional mode (PS/2, EPP or ECP) in the firmware set-up. Reads from " + at +
         " give 0xFF.";
}

std::string DescribeLoss(std::uint32_t address, const std::string& device) {
  const std::string at = Hex(address);
  return "libinpout32: parallel port at " + at + " (" + device +
         ") is lost: the port or its driver has gone; plug it in again or load its drivers (sudo modprobe "
         "parport_pc ppdev), and it is taken again at once. Writes to " +
         at + " are dropped and reads give 0xFF until then.";
}

std::string DescribeTaken(std::uint32_t address, const std::string& device) {
  const std::string at = Hex(address);
  return "libinpout32: parallel port at " + at + " (" + device + ") is taken now; writes to " + at + " reach it.";
}

// Within the bound: while the kernel's list names a holder, it is looked at again and again, which
// costs little and troubles nobody; a refusal whose holder it cannot name is asked again less often,
// as each refusal leaves lines in the kernel's log.
void WaitForHolder(const ParportCalls& calls, const Failure& failure, std::int64_t deadline) {
  if (WhoHolds(calls, failure.kernelName) != Holder::Program) {
    const std::int64_t left = deadline - calls.monotonicMs();
    calls.sleepMs(static_cast<int>(std::clamp<std::int64_t>(left, 1, BUSY_PORT_RETRY_MS)));
    return;
  }
  do {
    calls.sleepMs(BUSY_PORT_POLL_MS);
  } while (calls.monotonicMs() < deadline && WhoHolds(calls, failure.kernelName) == Holder::Program);
}

}  // namespace

PortAccess::Port& PortAccess::Acquire(std::uint32_t address) {
  const auto [entry, added] = ports_.try_emplace(address);
  Port& port = entry->second;
  if (added) {
    OpenFirst(address, port);
  } else if (port.handle != nullptr) {
    CheckStillThere(address, port);
  } else if (port.retrying) {
    TryAgain(address, port);
  }
  return port;
}

// The first use waits, within its bound, for a port that another program holds: the access that
// asked is held up once, and its byte goes out as soon as the port is free, rather than the clock
// dropping its first writes and showing a warning at every start that replaces a clock.
void PortAccess::OpenFirst(std::uint32_t address, Port& port) {
  const std::int64_t deadline = calls_.monotonicMs() + BUSY_PORT_WAIT_MS;
  Outcome outcome = OpenPort(calls_, address);
  for (const Failure* failure = std::get_if<Failure>(&outcome);
       failure != nullptr && failure->mayPass && calls_.monotonicMs() < deadline;
       failure = std::get_if<Failure>(&outcome)) {
    WaitForHolder(calls_, *failure, deadline);
    outcome = OpenPort(calls_, address);
  }
  if (const Failure* failure = std::get_if<Failure>(&outcome)) {
    calls_.report(Describe(address, *failure));
    port.device = failure->device;
    // Every cause may pass: a port in use is let go, a port started before its drivers at boot or
    // before udev gave its device file to lp appears. Tried again now and then, without a new report.
    port.retrying = true;
    port.nextLook = calls_.monotonicMs() + PORT_RETRY_MS;
  } else {
    Take(port, std::get<parport*>(outcome));
  }
}

// No access waits here: one try now and then, the dropped writes showing as warnings meanwhile.
void PortAccess::TryAgain(std::uint32_t address, Port& port) {
  const std::int64_t now = calls_.monotonicMs();
  if (now < port.nextLook) return;
  port.nextLook = now + PORT_RETRY_MS;
  Outcome outcome = OpenPort(calls_, address);
  if (parport* const* handle = std::get_if<parport*>(&outcome)) {
    Take(port, *handle);
    calls_.report(DescribeTaken(address, port.device));
  }
}

// ppdev does not tell a user that its port has gone (the device unplugged, its driver unbound):
// writes vanish and reads give whatever the dead port gives. The kernel's table of the port goes
// with it, so that is looked at now and then.
void PortAccess::CheckStillThere(std::uint32_t address, Port& port) {
  if (port.kernelName.empty()) return;
  const std::int64_t now = calls_.monotonicMs();
  if (now < port.nextLook) return;
  port.nextLook = now + PORT_RETRY_MS;
  std::string devices;
  if (calls_.portDevices(port.kernelName.c_str(), &devices) != ENOENT) return;
  calls_.release(port.handle);
  calls_.close(port.handle);
  port.handle = nullptr;
  port.retrying = true;
  calls_.report(DescribeLoss(address, port.device));
}

void PortAccess::Take(Port& port, parport* handle) {
  port.handle = handle;
  port.device = DeviceName(*handle);
  port.kernelName = KernelName(*handle);
  port.readFailureReported = false;
  port.retrying = false;
  port.nextLook = calls_.monotonicMs() + PORT_RETRY_MS;
}

std::int32_t PortAccess::Read(std::int32_t address) {
  const std::lock_guard lock(mutex_);
  const auto at = static_cast<std::uint32_t>(address);
  Port& port = Acquire(at);
  if (port.handle == nullptr) return UNREACHABLE_PORT_VALUE;
  errno = 0;
  const int value = calls_.readData(port.handle);
  if (value >= 0) return value & 0xFF;
  if (!port.readFailureReported) {
    port.readFailureReported = true;
    calls_.report(DescribeReadFailure(at, port.device, ErrorText(value, errno)));
  }
  return UNREACHABLE_PORT_VALUE;
}

void PortAccess::Write(std::int32_t address, std::int32_t value) {
  const std::lock_guard lock(mutex_);
  Port& port = Acquire(static_cast<std::uint32_t>(address));
  if (port.handle == nullptr) return;
  calls_.writeData(port.handle, static_cast<unsigned char>(value & 0xFF));
}

}  // namespace inpout
