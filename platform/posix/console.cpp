// SPDX-License-Identifier: GPL-2.0-or-later
// Standard input and output on Linux, unbuffered: every piece goes out in the write that carries it.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/last_error.h"
#include "platform/posix/picture.h"

namespace platform {

namespace {

// A descriptor that a parent left non-blocking answers "try again" instead of waiting: the program
// then waits for it here, as a blocking one would have. False when the wait itself fails.
bool AwaitReady(int descriptor, short events) {
  pollfd entry{descriptor, events, 0};
  for (;;) {
    if (poll(&entry, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool TryAgainLater() { return errno == EAGAIN || errno == EWOULDBLOCK; }

bool WriteAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (TryAgainLater() && AwaitReady(descriptor, POLLOUT)) continue;
      posix::SetLastErrorFromErrno();
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

bool WriteOutput(std::string_view bytes) { return WriteAll(STDOUT_FILENO, bytes); }

void WriteDiagnostic(std::string_view line) {
  std::string text(line);
  text += '\n';
  WriteAll(STDERR_FILENO, text);
}

long ReadInput(char* buffer, long capacity) {
  for (;;) {
    const ssize_t count = read(STDIN_FILENO, buffer, static_cast<std::size_t>(capacity));
    if (count > 0) {
      // The viewer's Ctrl+L and the terminal's answers to it are no input; a read that brought
      // nothing else reads on.
      const long kept = posix::TakeViewerInput(buffer, static_cast<long>(count));
      if (kept == 0) continue;
      return kept;
    }
    if (count == 0) return 0;
    if (errno == EINTR) continue;
    if (TryAgainLater() && AwaitReady(STDIN_FILENO, POLLIN)) continue;
    posix::SetLastErrorFromErrno();
    return -1;
  }
}

}  // namespace platform
