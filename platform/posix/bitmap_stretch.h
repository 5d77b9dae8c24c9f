// SPDX-License-Identifier: GPL-2.0-or-later
// The stretched copy of a black and white picture, as the Windows console window gets it.
#pragma once

#include "platform/posix/monochrome_bitmap.h"

namespace platform::posix {

/// `source` stretched to `width` x `height`, each direction by itself. Shrinking keeps black: a
/// pixel is black when any source pixel that falls on it is black, so thin lines survive.
/// Enlarging repeats pixels. An empty source gives a white picture; a size below 1 an empty one.
MonochromeBitmap StretchBlackOnWhite(const MonochromeBitmap& source, int width, int height);

}  // namespace platform::posix
