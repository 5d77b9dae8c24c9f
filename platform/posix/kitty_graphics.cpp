// SPDX-License-Identifier: GPL-2.0-or-later
// A black and white picture as an image of the kitty graphics protocol: a PNG in base64, sent in
// pieces of the size the protocol allows.
#include "platform/posix/kitty_graphics.h"

#include <algorithm>
#include <string_view>

#include "platform/posix/monochrome_png.h"
#include "platform/posix/terminal.h"

namespace platform::posix {

namespace {

// The protocol's limit on the payload of one escape sequence; a multiple of 4, so that every
// piece is whole base64.
constexpr std::size_t LongestPiece = 4096;

}  // namespace

std::string KittyImage(const MonochromeBitmap& picture) {
  const std::string id = std::to_string(ViewerImageId);
  // Delete the earlier image with its data (upper-case I), then transmit and show the new one:
  // a PNG (f=100), quietly (q=2), the cursor left in place (C=1).
  std::string out(KittyGraphicsStart);
  out += "a=d,d=I,q=2,i=" + id;
  out += StringTerminator;

  const std::string payload = Base64(MonochromePng(picture));
  std::size_t at = 0;
  do {
    const std::size_t length = std::min(LongestPiece, payload.size() - at);
    const bool more = at + length < payload.size();
    out += KittyGraphicsStart;
    if (at == 0) out += "a=T,f=100,q=2,C=1,i=" + id + ",";
    out += more ? "m=1;" : "m=0;";
    out.append(payload, at, length);
    out += StringTerminator;
    at += length;
  } while (at < payload.size());
  return out;
}

}  // namespace platform::posix
