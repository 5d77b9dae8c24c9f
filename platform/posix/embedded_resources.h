// SPDX-License-Identifier: GPL-2.0-or-later
// The resources embedded into the Linux build; the build writes their definition.
#pragma once

#include <span>
#include <string_view>

namespace platform::posix {

struct EmbeddedResource {
  std::string_view type;
  int id;
  std::string_view bytes;  // a bitmap without its 14-byte file header, as Windows keeps it
};

std::span<const EmbeddedResource> EmbeddedResources();

}  // namespace platform::posix
