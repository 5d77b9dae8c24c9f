// SPDX-License-Identifier: GPL-2.0-or-later
// A black and white picture as text: Unicode braille cells of 2 x 4 dots, a raised dot for black.
#pragma once

#include <string>
#include <vector>

#include "platform/posix/monochrome_bitmap.h"

namespace platform::posix {

/// How many picture pixels one braille character cell holds.
inline constexpr int BrailleCellWidth = 2;
inline constexpr int BrailleCellHeight = 4;

/// The picture as rows of braille characters in UTF-8, one character per 2 x 4 pixels; pixels
/// past the picture's edge count as white.
std::vector<std::string> BrailleRows(const MonochromeBitmap& picture);

}  // namespace platform::posix
