// SPDX-License-Identifier: GPL-2.0-or-later
// Built-in resources on Linux: the files of the Windows resource script, embedded at build time.
#include "platform/platform.h"
#include "platform/posix/embedded_resources.h"

namespace platform {

std::optional<std::string_view> FindResource(std::string_view type, int id) {
  for (const posix::EmbeddedResource& resource : posix::EmbeddedResources()) {
    if (resource.id == id && SameTextIgnoringCase(resource.type, type)) return resource.bytes;
  }
  return std::nullopt;
}

}  // namespace platform
