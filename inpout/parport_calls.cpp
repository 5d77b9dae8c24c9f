// SPDX-License-Identifier: GPL-2.0-or-later
// The seam bound to the real system: libieee1284, access(2) and standard error.
#include "inpout/parport_calls.h"

#include <errno.h>
#include <unistd.h>

#include <string>

namespace inpout {

namespace {

int DeviceAccess(const char* path) { return access(path, R_OK | W_OK) == 0 ? 0 : errno; }

void Report(std::string_view line) {
  // One write, so that the line stays whole beside the program's own output.
  std::string text(line);
  text += '\n';
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;  // nowhere left to tell it
    done += static_cast<std::size_t>(count);
  }
}

}  // namespace

const ParportCalls& RealParportCalls() {
  static const ParportCalls calls{
      ieee1284_find_ports, ieee1284_free_ports, ieee1284_open,      ieee1284_close, ieee1284_claim, ieee1284_release,
      ieee1284_data_dir,   ieee1284_write_data, ieee1284_read_data, DeviceAccess,   Report,
  };
  return calls;
}

}  // namespace inpout
