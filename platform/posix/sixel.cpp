// SPDX-License-Identifier: GPL-2.0-or-later
// A black and white picture as a sixel image. Two colours need neither a palette search nor
// dithering, so the encoding is the format's bands and runs alone.
#include "platform/posix/sixel.h"

#include <string_view>

#include "platform/posix/terminal.h"

namespace platform::posix {

namespace {

// A sixel character carries one column of six pixels of a band, top pixel in bit 0.
constexpr int BandHeight = 6;
constexpr char SixelOffset = '?';
// Shorter runs are as short written out.
constexpr int ShortestRepeat = 4;

// Colour registers 0 and 1 in RGB percentages.
constexpr std::string_view Palette = "#0;2;0;0;0#1;2;100;100;100";
constexpr int BlackRegister = 0;
constexpr int WhiteRegister = 1;

void AppendRun(std::string& out, char sixel, int count) {
  if (count >= ShortestRepeat) {
    out += '!';
    out += std::to_string(count);
    out += sixel;
  } else {
    out.append(static_cast<std::size_t>(count), sixel);
  }
}

// One colour's pixels in the band starting at row `top`, as runs of sixel characters; trailing
// columns without that colour are left out. False when the band has none of it.
bool AppendColourInBand(std::string& out, const MonochromeBitmap& picture, int top, bool black) {
  std::string line;
  char runChar = 0;
  int runLength = 0;
  int pendingEmpty = 0;  // columns without the colour, written only when another one follows
  for (int x = 0; x < picture.width; ++x) {
    int bits = 0;
    for (int dy = 0; dy < BandHeight && top + dy < picture.height; ++dy) {
      if (picture.IsBlack(x, top + dy) == black) bits |= 1 << dy;
    }
    const char sixel = static_cast<char>(SixelOffset + bits);
    if (bits == 0) {
      ++pendingEmpty;
      continue;
    }
    if (pendingEmpty > 0) {
      AppendRun(line, runChar, runLength);
      runChar = SixelOffset;
      runLength = pendingEmpty;
      pendingEmpty = 0;
    }
    if (sixel == runChar) {
      ++runLength;
    } else {
      AppendRun(line, runChar, runLength);
      runChar = sixel;
      runLength = 1;
    }
  }
  if (runLength == 0) return false;
  AppendRun(line, runChar, runLength);
  out += line;
  return true;
}

}  // namespace

std::string SixelImage(const MonochromeBitmap& picture) {
  std::string out(SixelStart);
  out += std::to_string(picture.width);
  out += ';';
  out += std::to_string(picture.height);
  out += Palette;
  for (int top = 0; top < picture.height; top += BandHeight) {
    if (top > 0) out += '-';  // next band
    bool colourWritten = false;
    for (const int colour : {WhiteRegister, BlackRegister}) {
      std::string band = colourWritten ? "$" : "";  // back to the band's left edge
      band += '#';
      band += std::to_string(colour);
      if (AppendColourInBand(band, picture, top, colour == BlackRegister)) {
        out += band;
        colourWritten = true;
      }
    }
  }
  out += StringTerminator;
  return out;
}

}  // namespace platform::posix
