// SPDX-License-Identifier: GPL-2.0-or-later
// The seam bound to the real system: libieee1284, the kernel's parport tables in /proc, access(2),
// the monotonic clock and standard error.
#include "inpout/parport_calls.h"

#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "ports/stderr_line.h"

namespace inpout {

namespace {

int DeviceAccess(const char* path) { return access(path, R_OK | W_OK) == 0 ? 0 : errno; }

// The kernel keeps a table for each port, with one entry under devices/ for every driver or ppdev
// user registered on it. The port's own base-addr entry goes with the port; the directory may stay
// a moment longer while a device of ours is still registered under it.
int PortDevices(const char* name, std::string* devices) {
  const std::string table = std::string("/proc/sys/dev/parport/") + name;
  if (access((table + "/base-addr").c_str(), F_OK) != 0) return errno;
  DIR* directory = opendir((table + "/devices").c_str());
  if (directory == nullptr) return errno;
  devices->clear();
  while (const dirent* entry = readdir(directory)) {
    const std::string_view device = entry->d_name;
    if (device == "." || device == ".." || device == "active") continue;
    if (!devices->empty()) *devices += ' ';
    *devices += device;
  }
  closedir(directory);
  return 0;
}

std::int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SleepMs(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void Report(std::string_view line) { ports::WriteStderrLine(line); }

}  // namespace

const ParportCalls& RealParportCalls() {
  static const ParportCalls calls{
      ieee1284_find_ports,
      ieee1284_free_ports,
      ieee1284_open,
      ieee1284_close,
      ieee1284_claim,
      ieee1284_release,
      ieee1284_data_dir,
      ieee1284_write_data,
      ieee1284_read_data,
      DeviceAccess,
      PortDevices,
      MonotonicMs,
      SleepMs,
      Report,
  };
  return calls;
}

}  // namespace inpout
