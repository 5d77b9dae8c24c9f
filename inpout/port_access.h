// SPDX-License-Identifier: GPL-2.0-or-later
// The parallel port at each address that the program names: found and opened through libieee1284
// on first use and kept. A port that another program holds is waited for, within a bound; a port
// that cannot be had gets one line on standard error saying why and what to do, and a port lost
// while in use one line saying so; meanwhile writes to it are dropped and reads give 0xFF, and it
// is tried again now and then, so that it is taken as soon as it can be.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "inpout/parport_calls.h"
#include "ports/take_over.h"

namespace inpout {

/// What a read gives where no port answers: every data line high, as on an open bus.
inline constexpr std::int32_t UNREACHABLE_PORT_VALUE = 0xFF;

/// How long the first use of a port waits for another program to let it go (see ports/take_over.h).
inline constexpr int BUSY_PORT_WAIT_MS = ports::HOLDER_WAIT_MS;
/// How often the kernel's list of the port's holders is looked at during that wait.
inline constexpr int BUSY_PORT_POLL_MS = ports::HOLDER_POLL_MS;
/// Where the kernel cannot name the holder, the port itself is asked this often during that wait.
inline constexpr int BUSY_PORT_RETRY_MS = 100;
/// After a port was reported: the least time between two tries to take it; for a port in use, the
/// least time between two looks whether it is still there.
inline constexpr int PORT_RETRY_MS = ports::RETRY_MS;

class PortAccess {
 public:
  explicit PortAccess(const ParportCalls& calls) : calls_(calls) {}
  PortAccess(const PortAccess&) = delete;
  PortAccess& operator=(const PortAccess&) = delete;

  /// The data register of the port whose base address is `address` (all 32 bits count): 0..255.
  std::int32_t Read(std::int32_t address);
  /// Drives the data lines of the port whose base address is `address` with the low 8 bits of `value`.
  void Write(std::int32_t address, std::int32_t value);

 private:
  struct Port {
    parport* handle = nullptr;  // null: the port cannot be had now, and the user has been told why
    std::string device;         // how the user knows the port, for a later report
    std::string kernelName;     // the kernel's name of the port ("parport0"); empty for direct access
    bool readFailureReported = false;
    bool retrying = false;      // without a handle: taken again as soon as it can be
    std::int64_t nextLook = 0;  // the monotonic time of the next try or the next look
  };

  Port& Acquire(std::uint32_t address);
  void OpenFirst(std::uint32_t address, Port& port);
  void TryAgain(std::uint32_t address, Port& port);
  void CheckStillThere(std::uint32_t address, Port& port);
  void Take(Port& port, parport* handle);

  const ParportCalls& calls_;
  // The program calls from one thread at a time; the lock makes the lazy open safe all the same.
  std::mutex mutex_;
  std::map<std::uint32_t, Port> ports_;
};

}  // namespace inpout
