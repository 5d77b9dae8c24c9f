// SPDX-License-Identifier: GPL-2.0-or-later
// A black and white picture as an image of the kitty graphics protocol (kitty, WezTerm, Ghostty,
// Konsole).
#pragma once

#include <string>

#include "platform/posix/monochrome_bitmap.h"

namespace platform::posix {

/// The image number the viewer's picture goes by, so that a new one can take the old one's place.
inline constexpr int ViewerImageId = 7101;

/// Sequences that put `picture` at the cursor, pixel for pixel, as image `ViewerImageId`, in
/// place of an earlier image of that number. The cursor stays where it is and the terminal
/// sends no answer, which would land in the program's input.
std::string KittyImage(const MonochromeBitmap& picture);

}  // namespace platform::posix
