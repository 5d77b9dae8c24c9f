// SPDX-License-Identifier: GPL-2.0-or-later
// A black and white picture as a PNG file, the form in which the kitty graphics protocol takes an
// image of a size of its own choosing.
#pragma once

#include <string>

#include "platform/posix/monochrome_bitmap.h"

namespace platform::posix {

/// The picture as a PNG of one bit per pixel in greyscale (0 black, 1 white). The image data is
/// stored without compression: the encoder stays a page long, and the file is sent once a size.
std::string MonochromePng(const MonochromeBitmap& picture);

/// `bytes` in base64 with padding, as terminal graphics protocols carry binary data.
std::string Base64(std::string_view bytes);

}  // namespace platform::posix
