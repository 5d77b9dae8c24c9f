// SPDX-License-Identifier: GPL-2.0-or-later
// The resources embedded into the Linux build, and the diagrams' texts; the build writes their
// definitions.
#pragma once

#include <span>
#include <string_view>

#include "graphics/labels.h"

namespace platform::posix {

struct EmbeddedResource {
  std::string_view type;
  int id;
  std::string_view bytes;  // a bitmap without its 14-byte file header, as Windows keeps it
};

std::span<const EmbeddedResource> EmbeddedResources();

/// The texts of diagram `id` (a BITMAP resource) and their places, taken from the diagram's
/// drawing by the build; none for an id without a diagram.
std::span<const graphics::Label> EmbeddedLabels(int id);

}  // namespace platform::posix
