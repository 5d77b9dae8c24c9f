// SPDX-License-Identifier: GPL-2.0-or-later
// The built-in diagrams as the Linux painter holds them: one bit per pixel, read from a bitmap
// resource as Windows keeps it (a device-independent bitmap without its file header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform::posix {

/// A black and white picture, rows from the top. Empty when width or height is 0.
struct MonochromeBitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> black;  // one entry per pixel, row by row: 1 black, 0 white

  MonochromeBitmap() = default;
  MonochromeBitmap(int width, int height);

  bool Empty() const { return width == 0 || height == 0; }
  bool IsBlack(int x, int y) const { return black[Index(x, y)] != 0; }
  void SetBlack(int x, int y, bool isBlack = true) { black[Index(x, y)] = isBlack ? 1 : 0; }

 private:
  std::size_t Index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
  }
};

/// One colour-table entry, in the order the file keeps its bytes.
struct PaletteEntry {
  std::uint8_t blue = 0;
  std::uint8_t green = 0;
  std::uint8_t red = 0;
  std::uint8_t reserved = 0;
  bool operator==(const PaletteEntry&) const = default;
};

/// The information header of a device-independent bitmap and its colour table.
struct DibHeader {
  std::uint32_t headerSize = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;  // positive: the bottom row comes first
  std::uint16_t planes = 0;
  std::uint16_t bitsPerPixel = 0;
  std::uint32_t compression = 0;
  std::uint32_t imageSize = 0;
  std::int32_t xPixelsPerMetre = 0;
  std::int32_t yPixelsPerMetre = 0;
  std::uint32_t coloursUsed = 0;
  std::uint32_t coloursImportant = 0;
  std::vector<PaletteEntry> colourTable;

  /// Bytes of one stored pixel row: the row's bits filled up to a multiple of 4 bytes.
  std::uint64_t RowBytes() const;
};

/// The header and colour table at the start of `dib`; nothing when the bytes are too few for them.
std::optional<DibHeader> ReadDibHeader(std::string_view dib);

/// The picture in `dib`, which must be uncompressed with one bit per pixel and two colours; the
/// colour table says which bit value is black. Nothing for any other or a truncated bitmap.
std::optional<MonochromeBitmap> ReadMonochromeDib(std::string_view dib);

}  // namespace platform::posix
