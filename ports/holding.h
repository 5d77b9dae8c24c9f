// SPDX-License-Identifier: GPL-2.0-or-later
// The promise that a port library keeps for the device that carries the clock's lines, whatever the
// device: taken on first use and kept; a holder on its way out (the clock that this start replaces)
// waited for within a bound; a device that cannot be had told once and tried again now and then
// without holding an access up; taken after all, told once; lost under the clock, told once and
// taken again when it is back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "ports/take_over.h"

namespace ports {

/// How often a held device is asked for again during the wait of HOLDER_WAIT_MS (ports/take_over.h):
/// less often than lines on a chip, as every ask lists and opens the USB device anew.
inline constexpr int DEVICE_POLL_MS = 100;

/// The monotonic clock and the sleep, from the system or from a test.
struct Timing {
  std::int64_t (*monotonicMs)();
  void (*sleepMs)(int ms);
};

/// What one try to take the device gave.
struct Attempt {
  bool taken = false;
  bool holderMayLetGo = false;  // another program holds it and may be on its way out: worth the wait
  bool mayPass = true;          // the cause may pass by itself (plugged in, let go, given permission)
  std::string report;           // what the user reads when the device is not taken: one whole line
};

class Holding {
 public:
  using Report = std::function<void(std::string_view line)>;

  Holding(const Timing& timing, Report report) : timing_(timing), report_(std::move(report)) {}

  /// Before each access: whether the device is held. The first call tries `tryTake` and waits, within
  /// HOLDER_WAIT_MS, while it says a holder may let go; a later call tries again at most every
  /// RETRY_MS, and says `taken` once when a try succeeds.
  bool Acquire(const std::function<Attempt()>& tryTake, const std::function<std::string()>& taken);

  /// The device has gone during an access: `report` is told once, and the device tried again later.
  void Lost(std::string_view report);

  bool Held() const { return held_; }

 private:
  bool TakeFirst(const std::function<Attempt()>& tryTake);

  const Timing& timing_;
  Report report_;
  bool tried_ = false;
  bool held_ = false;
  bool retrying_ = false;
  std::int64_t nextTry_ = 0;
};

}  // namespace ports
