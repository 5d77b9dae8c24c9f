// SPDX-License-Identifier: GPL-2.0-or-later
// libinpout32.so on an FTDI chip: the two entry points that the program binds by the name
// inpout32.dll, in plain C form, on the eight pins of the chip that TESSALINE_FTDI names.
#include <cstdint>

#include "ftdi/ftdi_calls.h"
#include "ftdi/ftdi_port.h"

namespace {

ftdi::FtdiPort& Pins() {
  // Never destroyed: a worker of the program may still be at the pins while the process ends; the
  // kernel lets the chip go then, its pins keeping their last levels.
  static ftdi::FtdiPort* const pins = new ftdi::FtdiPort(ftdi::RealFtdiCalls());
  return *pins;
}

}  // namespace

/// The eight pins' levels, 0..255, whatever the address; 0xFF where the chip cannot be had.
extern "C" __attribute__((visibility("default"))) int Inp32(int address) { return Pins().Read(address); }

/// Drives the eight pins with the low 8 bits of `value`, whatever the address.
extern "C" __attribute__((visibility("default"))) void Out32(int address, int value) { Pins().Write(address, value); }
