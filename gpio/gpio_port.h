// SPDX-License-Identifier: GPL-2.0-or-later
// The clock's byte on eight GPIO lines: the lines are requested as outputs on first use and held
// for the whole run, so that they never fall back to inputs and let the digits float. Lines that a
// clock on its way out still holds are waited for, within a bound. Where they cannot be had, one
// line on standard error says why and what to do, and lines lost while in use (their chip gone)
// one line saying so; meanwhile writes are dropped and reads give 0xFF, and the lines are asked for
// again now and then, and taken (said once) as soon as they can be. Every port address reaches the
// same eight lines: a board has no I/O ports, and the program's /o has nothing to choose among.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "gpio/gpio_calls.h"
#include "gpio/line_setting.h"
#include "ports/take_over.h"

namespace gpio {

/// What a read gives where the lines cannot be had: every data line high, as on an open bus.
inline constexpr std::int32_t UNREACHABLE_PORT_VALUE = 0xFF;

/// The name under which the lines are held, as `gpioinfo` and the kernel show it.
inline constexpr const char* CONSUMER = "tessaline";

class GpioPort {
 public:
  explicit GpioPort(const GpioCalls& calls) : calls_(calls) {}
  GpioPort(const GpioPort&) = delete;
  GpioPort& operator=(const GpioPort&) = delete;

  /// The eight lines' levels, data bit 0 on the setting's first line: 0..255.
  std::int32_t Read(std::int32_t address);
  /// Drives the eight lines with the low 8 bits of `value`, all in one call to the system.
  void Write(std::int32_t address, std::int32_t value);

 private:
  enum class Lines { Held, TakenNow, NotHad };
  // The lines, held already, taken just now as outputs at `levels`, or not had.
  Lines Acquire(std::uint8_t levels);
  Lines TakeFirst(std::uint8_t levels);
  Lines TakeAgain(std::uint8_t levels);
  // After a failed set or get: a chip that has gone lets its lines go, to be taken again.
  void LostOr(int error, bool& reported, const std::string& report);

  const GpioCalls& calls_;
  // The program calls from one thread at a time; the lock makes the lazy request safe all the same.
  std::mutex mutex_;
  bool tried_ = false;
  bool retrying_ = false;  // without the lines: asked for again now and then
  ports::Retries retries_;
  GpioChip* chip_ = nullptr;        // open while its lines are held
  GpioRequest* request_ = nullptr;  // null: the lines are not had, and the user has been told why
  std::string lines_;               // how a later report names the lines
  bool readFailureReported_ = false;
  bool writeFailureReported_ = false;
};

}  // namespace gpio
