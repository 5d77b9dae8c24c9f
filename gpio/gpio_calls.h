// SPDX-License-Identifier: GPL-2.0-or-later
// The seam between the GPIO port library and the system: every libgpiod call, the list of chips,
// the setting and the report on standard error go through one table, so the tests can put a fake
// in its place. No libgpiod type shows here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gpio {

struct GpioChip;     // an open GPIO chip
struct GpioRequest;  // lines of a chip held as outputs by this process

/// The calls that reach the system. A call that fails leaves errno saying why.
struct GpioCalls {
  /// The chip whose character device is at `path`; null on failure.
  GpioChip* (*openChip)(const char* path);
  void (*closeChip)(GpioChip* chip);
  /// The chip's label, as its kernel driver names it ("pinctrl-bcm2835").
  std::string (*chipLabel)(GpioChip* chip);
  unsigned (*lineCount)(GpioChip* chip);
  /// Requests the `count` lines at `offsets` as outputs at `levels` (0 or 1 each), all in one
  /// request, held for `consumer` until the process ends; null on failure.
  GpioRequest* (*requestOutputs)(GpioChip* chip, const unsigned* offsets, const int* levels, unsigned count,
                                 const char* consumer);
  /// Sets every requested line at once; 0, or -1 on failure.
  int (*setLevels)(GpioRequest* request, const int* levels);
  /// Reads every requested line back; 0, or -1 on failure.
  int (*getLevels)(GpioRequest* request, int* levels);
  /// Who holds the line at `offset`, as the kernel names it; empty when nobody does.
  std::string (*lineConsumer)(GpioChip* chip, unsigned offset);
  /// The character devices of the GPIO chips ("/dev/gpiochip0", ...), in the order of their numbers.
  std::vector<std::string> (*chipFiles)();
  /// The user's choice of chip and lines (the environment's TESSALINE_GPIO); null where none is made.
  const char* (*setting)();
  /// Writes one whole line (without its line end) to standard error.
  void (*report)(std::string_view line);
  /// Lets the lines of `request` go, and frees it.
  void (*releaseLines)(GpioRequest* request);
  /// Milliseconds on a clock that never goes back.
  std::int64_t (*monotonicMs)();
  /// Waits for `milliseconds`.
  void (*sleepMs)(int milliseconds);
};

/// The table bound to libgpiod and the real system.
const GpioCalls& RealGpioCalls();

}  // namespace gpio
