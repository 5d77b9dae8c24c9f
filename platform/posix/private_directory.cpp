// SPDX-License-Identifier: GPL-2.0-or-later
// The per-user directory for state shared by this user's processes.
#include "platform/posix/private_directory.h"

#include <errno.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::posix {

namespace {

// A directory fit to hold the state: a real directory (no link), the user's own, open to no one else.
bool PrivateDirectory(const std::string& path, std::string& why) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    why = path + ": " + strerror(errno);
    return false;
  }
  if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid() || (status.st_mode & 077) != 0) {
    why = path + " is not a private directory of this user";
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> UserStateDirectoryIn(const std::string& runtimeBase, const std::string& fallbackBase,
                                                const char* setting, std::string& why) {
  if (setting != nullptr && setting[0] == '/') {
    return PrivateDirectory(setting, why) ? std::optional<std::string>(setting) : std::nullopt;
  }
  // Not $XDG_RUNTIME_DIR: cron, sudo -u and a bare shell lack it while a login shell has it, and a
  // clock started from one would be out of reach of a /q from the other.
  const std::string uid = std::to_string(geteuid());
  std::string notRuntime;
  if (const std::string runtime = runtimeBase + "/" + uid; PrivateDirectory(runtime, notRuntime)) return runtime;
  const std::string fallback = fallbackBase + "/tessaline-" + uid;
  if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
    why = fallback + ": " + strerror(errno);
    return std::nullopt;
  }
  return PrivateDirectory(fallback, why) ? std::optional<std::string>(fallback) : std::nullopt;
}

std::optional<std::string> UserStateDirectory(std::string& why) {
  return UserStateDirectoryIn("/run/user", "/tmp", std::getenv("TESSALINE_STATE_DIR"), why);
}

bool LockWithin(int descriptor, int kind, long milliseconds) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long deadline = now.tv_sec * 1000LL + now.tv_nsec / 1'000'000 + milliseconds;
  for (;;) {
    if (flock(descriptor, kind | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec * 1000LL + now.tv_nsec / 1'000'000 >= deadline) return false;
    const timespec pause{0, 2'000'000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace platform::posix
