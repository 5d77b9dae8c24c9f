// SPDX-License-Identifier: GPL-2.0-or-later
// The seam between the port library and the system: every libieee1284 call, the device-file check
// and the report on standard error go through one table, so the tests can put a fake in its place.
#pragma once

#include <ieee1284.h>

#include <string_view>

namespace inpout {

/// The calls that reach the system. Each returns as libieee1284 documents, errno included.
struct ParportCalls {
  int (*findPorts)(parport_list* list, int flags);
  void (*freePorts)(parport_list* list);
  int (*open)(parport* port, int flags, int* capabilities);
  int (*close)(parport* port);
  int (*claim)(parport* port);
  void (*release)(parport* port);
  int (*dataDir)(parport* port, int reverse);
  void (*writeData)(parport* port, unsigned char value);
  int (*readData)(parport* port);
  /// 0 when the device file at `path` may be opened for reading and writing, else the errno why not.
  int (*deviceAccess)(const char* path);
  /// Writes one whole line (without its line end) to standard error.
  void (*report)(std::string_view line);
};

/// The table bound to libieee1284 and the real system.
const ParportCalls& RealParportCalls();

}  // namespace inpout
