// SPDX-License-Identifier: GPL-2.0-or-later
// libinpout32.so on GPIO lines: the two entry points that the program binds by the name
// inpout32.dll, in plain C form, on the eight lines that libgpiod reaches.
#include <cstdint>

#include "gpio/gpio_calls.h"
#include "gpio/gpio_port.h"

namespace {

gpio::GpioPort& Lines() {
  // Never destroyed: a worker of the program may still be at the lines while the process ends, and
  // the lines stay held until then.
  static gpio::GpioPort* const lines = new gpio::GpioPort(gpio::RealGpioCalls());
  return *lines;
}

}  // namespace

/// The eight lines' levels, 0..255, whatever the address; 0xFF where they cannot be had.
extern "C" __attribute__((visibility("default"))) int Inp32(int address) { return Lines().Read(address); }

/// Drives the eight lines with the low 8 bits of `value`, whatever the address.
extern "C" __attribute__((visibility("default"))) void Out32(int address, int value) { Lines().Write(address, value); }
