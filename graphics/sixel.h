// SPDX-License-Identifier: GPL-2.0-or-later
// A black and white picture as a sixel image, the bitmap graphics of the DEC VT340 and the
// terminals that followed it (xterm, foot, WezTerm, mlterm, Windows Terminal).
#pragma once

#include <string>

#include "graphics/monochrome_bitmap.h"

namespace graphics {

/// The whole picture as one sixel sequence, in `colours` (black on white unless said), drawn at the cursor with a pixel
/// aspect of 1:1 and its exact size declared. Every pixel is painted, white ones included.
std::string SixelImage(const MonochromeBitmap& picture, const TwoColours& colours = {});

}  // namespace graphics
