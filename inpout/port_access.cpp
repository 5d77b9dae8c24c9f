// SPDX-License-Identifier: GPL-2.0-or-later
// The parallel port at each address: the choice of port, its opening, and the one report when it
// cannot be had.
#include "inpout/port_access.h"

#include <errno.h>
#include <string.h>

#include <cstdio>
#include <string_view>
#include <variant>

namespace inpout {

namespace {

enum class Cause { NoPort, NoPermission, Busy, NoPpdev, ListFailed, Other };
enum class Stage { List, Open, Claim, Direction };

struct Failure {
  Cause cause = Cause::Other;
  Stage stage = Stage::Open;
  std::string device;      // the port's device file or name; empty where there is no port
  std::string detail;      // libieee1284's or the system's own word on what went wrong
  std::string portsFound;  // for Cause::NoPort: the addresses that do have a port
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
  Failure failure{Cause::Other, stage, DeviceName(port), ErrorText(result, error), ""};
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
    // ppdev refuses exclusive use of a port that another driver, most often lp, has registered on.
    failure.cause = Cause::Busy;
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
    calls.close(&port);
    return Failure{Cause::Other, Stage::Open, DeviceName(port), "it gives no access to its data lines", ""};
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
  if (result != E1284_OK) return Failure{Cause::ListFailed, Stage::List, "", ErrorText(result, errno), ""};
  parport* chosen = nullptr;
  for (int i = 0; i < list.portc && chosen == nullptr; ++i) {
    if (list.portv[i]->base_addr != 0 && list.portv[i]->base_addr == address) chosen = list.portv[i];
  }
  Outcome outcome = chosen != nullptr ? OpenAndClaim(calls, *chosen) : Failure{Cause::NoPort, Stage::List, "", "", ""};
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
      fix = "free it from the printer driver: sudo rmmod lp";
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
  return "libinpout32: " + what + "; " + fix + ". Writes to " + at + " are dropped and reads give 0xFF.";
}

std::string DescribeReadFailure(std::uint32_t address, const std::string& device, const std::string& detail) {
  const std::string at = Hex(address);
  return "libinpout32: parallel port at " + at + " (" + device + ") cannot read back its data lines: " + detail +
         "; set the port to a bidirectional mode (PS/2, EPP or ECP) in the firmware set-up. Reads from " + at +
         " give 0xFF.";
}

}  // namespace

PortAccess::Port& PortAccess::Acquire(std::uint32_t address) {
  const auto [entry, added] = ports_.try_emplace(address);
  Port& port = entry->second;
  if (!added) return port;
  Outcome outcome = OpenPort(calls_, address);
  if (const Failure* failure = std::get_if<Failure>(&outcome)) {
    calls_.report(Describe(address, *failure));
  } else {
    port.handle = std::get<parport*>(outcome);
    port.device = DeviceName(*port.handle);
  }
  return port;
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
