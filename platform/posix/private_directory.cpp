// SPDX-License-Identifier: GPL-2.0-or-later
// The per-user directory for state shared by this user's processes.
#include "platform/posix/private_directory.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::optional<std::string> UserStateDirectory(std::string& why) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    return PrivateDirectory(runtime, why) ? std::optional<std::string>(runtime) : std::nullopt;
  }
  const std::string fallback = "/tmp/tessaline-" + std::to_string(geteuid());
  if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
    why = fallback + ": " + strerror(errno);
    return std::nullopt;
  }
  return PrivateDirectory(fallback, why) ? std::optional<std::string>(fallback) : std::nullopt;
}

}  // namespace platform::posix
