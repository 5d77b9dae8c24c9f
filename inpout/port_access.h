// SPDX-License-Identifier: GPL-2.0-or-later
// The parallel port at each address that the program names: found and opened through libieee1284
// on first use and kept. Where it cannot be had, one line on standard error says why and what to
// do; from then on writes to it are dropped and reads give 0xFF.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "inpout/parport_calls.h"

namespace inpout {

/// What a read gives where no port answers: every data line high, as on an open bus.
inline constexpr std::int32_t UNREACHABLE_PORT_VALUE = 0xFF;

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
    parport* handle = nullptr;  // null: the port cannot be had, and the user has been told why
    std::string device;         // how the user knows the port, for a later report
    bool readFailureReported = false;
  };

  Port& Acquire(std::uint32_t address);

  const ParportCalls& calls_;
  // The program calls from one thread at a time; the lock makes the lazy open safe all the same.
  std::mutex mutex_;
  std::map<std::uint32_t, Port> ports_;
};

}  // namespace inpout
