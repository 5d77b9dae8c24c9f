// SPDX-License-Identifier: GPL-2.0-or-later
// One line on standard error for the POSIX port libraries, written whole.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace ports {

// One write, so that the line stays whole beside the program's own output.
inline void WriteStderrLine(std::string_view line) {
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

}  // namespace ports
