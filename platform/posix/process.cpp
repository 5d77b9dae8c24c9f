// SPDX-License-Identifier: GPL-2.0-or-later
// Process services on Linux: start-up, the end, the program's file, errors, text comparison.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/last_error.h"
#include "terminal/terminal.h"

namespace platform {

namespace {

thread_local OSError lastError;

}  // namespace

namespace posix {

void SetLastError(int code, std::string text) { lastError = {code, std::move(text)}; }

void SetLastErrorFromErrno() {
  const int code = errno;
  char buffer[256];
  // The GNU strerror_r returns its text, which may or may not be in the buffer.
  SetLastError(code, strerror_r(code, buffer, sizeof buffer));
}

}  // namespace posix

void Initialize() {
  // Started with standard input, output or error closed, the program's own descriptors (the
  // wake-ups, the table of running clocks) would take those numbers, and status lines or reports
  // would be written into them. /dev/null keeps the numbers taken: input ends at once, output goes
  // nowhere.
  for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
    if (fcntl(standard, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = open("/dev/null", standard == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != standard) {
      dup2(null, standard);
      close(null);
    }
  }
  // A closed pipe on standard output must be a refused write, not a signal that ends the run.
  signal(SIGPIPE, SIG_IGN);
  // The worker's few small allocations share the main thread's heap: an arena of its own would be
  // reserved (128 MiB of address space) and trimmed at every clock's start, for no gain.
  mallopt(M_ARENA_MAX, 1);
}

void ExitProcess(unsigned exitCode) {
  terminal::RestoreTerminal();
  // Every line went out as it was written: nothing is buffered, and no other thread's objects may
  // be destroyed under it, so the process ends without running destructors.
  _exit(static_cast<int>(exitCode));
}

std::optional<std::string> RawCommandLine() { return std::nullopt; }

std::string ModuleFileName() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "tessaline";
  return std::string(path, static_cast<std::size_t>(length));
}

std::uint32_t CodeOffset(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
  }
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) -
                                    reinterpret_cast<std::uintptr_t>(info.dli_fbase));
}

OSError LastOSError() { return lastError; }

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace platform
