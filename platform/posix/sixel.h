// SPDX-License-Identifier: GPL-2.0-or-later
// A black and white picture as a sixel image, the bitmap graphics of the DEC VT340 and the
// terminals that followed it (xterm, foot, WezTerm, mlterm, Windows Terminal).
#pragma once

#include <string>

#include "platform/posix/monochrome_bitmap.h"

namespace platform::posix {

/// The whole picture as one sixel sequence, black on white, drawn at the cursor with a pixel
/// aspect of 1:1 and its exact size declared. Every pixel is painted, white ones included.
std::string SixelImage(const MonochromeBitmap& picture);

}  // namespace platform::posix
