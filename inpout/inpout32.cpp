// SPDX-License-Identifier: GPL-2.0-or-later
// libinpout32.so: the two entry points that the program binds by the name inpout32.dll, in plain C
// form, on the parallel ports that libieee1284 reaches.
#include <cstdint>

#include "inpout/parport_calls.h"
#include "inpout/port_access.h"

namespace {

inpout::PortAccess& Ports() {
  // Never destroyed: a worker of the program may still be at the port while the process ends.
  static inpout::PortAccess* const ports = new inpout::PortAccess(inpout::RealParportCalls());
  return *ports;
}

}  // namespace

/// The data register of the port at `address`, 0..255; 0xFF where that port cannot be had.
extern "C" __attribute__((visibility("default"))) int Inp32(int address) { return Ports().Read(address); }

/// Drives the data lines of the port at `address` with the low 8 bits of `value`.
extern "C" __attribute__((visibility("default"))) void Out32(int address, int value) { Ports().Write(address, value); }
