// SPDX-License-Identifier: GPL-2.0-or-later
// The built-in diagrams as the Linux painter holds them, read from their bitmap resources.
#include "platform/posix/monochrome_bitmap.h"

#include <cstdlib>

namespace platform::posix {

namespace {

// Turns the bytes of a device-independent bitmap into a picture with one array entry per pixel,
// top row first. ReadDibHeader checks sizes before it decodes the header and colour table;
// ReadMonochromeDib builds on it, accepts a single narrow format and copies the pixels only once
// it knows that they are all there. Each refusal is an empty optional without a reason.
constexpr std::uint32_t InfoHeaderSize = 40;
constexpr std::uint32_t Uncompressed = 0;
constexpr std::size_t PaletteEntrySize = 4;
constexpr std::uint32_t MaxPaletteEntries = 256;

// Little-endian fields at fixed offsets; the caller has checked that the bytes are there.
std::uint32_t Unsigned32(std::string_view bytes, std::size_t offset) {
  // Starts at the highest byte, so 28 00 00 00 becomes 40. The cast to an unsigned byte keeps
  // values from 0x80 up from being sign-extended.
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
  return value;
}

std::uint16_t Unsigned16(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[offset]) |
                                    static_cast<std::uint8_t>(bytes[offset + 1]) << 8);
}

std::int32_t Signed32(std::string_view bytes, std::size_t offset) {
  return static_cast<std::int32_t>(Unsigned32(bytes, offset));
}

// The palette entry counts as black when it lies nearer to black than to white.
bool IsDark(const PaletteEntry& entry) { return entry.red + entry.green + entry.blue < 3 * 128; }

}  // namespace

// Negative sizes become 0. The pixel array is sized from the members, already clamped because they
// are declared before it, and starts all white.
MonochromeBitmap::MonochromeBitmap(int width_, int height_)
    : width(width_ > 0 ? width_ : 0),
      height(height_ > 0 ? height_ : 0),
      black(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0) {}

std::uint64_t DibHeader::RowBytes() const {
  // Widened before abs, since the lowest 32-bit width has no positive 32-bit counterpart. At one
  // bit per pixel, width 32 takes 4 bytes and width 33 takes 8.
  const std::uint64_t bits = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(width))) * bitsPerPixel;
  return (bits + 31) / 32 * 4;
}

std::optional<DibHeader> ReadDibHeader(std::string_view dib) {
  if (dib.size() < InfoHeaderSize) return std::nullopt;
  DibHeader header;
  header.headerSize = Unsigned32(dib, 0);
  header.width = Signed32(dib, 4);
  header.height = Signed32(dib, 8);
  header.planes = Unsigned16(dib, 12);
  header.bitsPerPixel = Unsigned16(dib, 14);
  header.compression = Unsigned32(dib, 16);
  header.imageSize = Unsigned32(dib, 20);
  header.xPixelsPerMetre = Signed32(dib, 24);
  header.yPixelsPerMetre = Signed32(dib, 28);
  header.coloursUsed = Unsigned32(dib, 32);
  header.coloursImportant = Unsigned32(dib, 36);
  // A longer header is accepted and its extra fields are skipped. The upper bound keeps the
  // subtraction below from wrapping around.
  if (header.headerSize < InfoHeaderSize || header.headerSize > dib.size()) return std::nullopt;

  // Up to 8 bits per pixel, no count means a full table.
  std::uint32_t entries = header.coloursUsed;
  if (entries == 0 && header.bitsPerPixel <= 8) entries = 1u << header.bitsPerPixel;
  // Bounds the table to 1024 bytes before its size is multiplied out.
  if (entries > MaxPaletteEntries) return std::nullopt;
  if (dib.size() - header.headerSize < entries * PaletteEntrySize) return std::nullopt;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t at = header.headerSize + i * PaletteEntrySize;
    header.colourTable.push_back({static_cast<std::uint8_t>(dib[at]), static_cast<std::uint8_t>(dib[at + 1]),
                                  static_cast<std::uint8_t>(dib[at + 2]), static_cast<std::uint8_t>(dib[at + 3])});
  }
  return header;
}

std::optional<MonochromeBitmap> ReadMonochromeDib(std::string_view dib) {
  const std::optional<DibHeader> header = ReadDibHeader(dib);
  // A positive width also keeps the row size above zero for the division below. The lowest 32-bit
  // height is refused because negating it would overflow.
  if (!header || header->planes != 1 || header->bitsPerPixel != 1 || header->compression != Uncompressed ||
      header->colourTable.size() != 2 || header->width <= 0 || header->height == 0 || header->height == INT32_MIN) {
    return std::nullopt;
  }
  const bool bottomUp = header->height > 0;
  const int width = header->width;
  const int height = bottomUp ? header->height : -header->height;
  const std::uint64_t rowBytes = header->RowBytes();
  const std::size_t pixelsAt = header->headerSize + 2 * PaletteEntrySize;
  // Dividing avoids an overflowing product of rows and bytes. Width 10 and height 3 need 12 bytes:
  // with 11, 11 / 4 gives 2 rows, and the bitmap is refused.
  if ((dib.size() - pixelsAt) / rowBytes < static_cast<std::uint64_t>(height)) return std::nullopt;

  const bool blackBit[2] = {IsDark(header->colourTable[0]), IsDark(header->colourTable[1])};
  MonochromeBitmap bitmap(width, height);
  for (int y = 0; y < height; ++y) {
    // With height 3 stored bottom-up, y = 0 reads stored row 2.
    const int storedRow = bottomUp ? height - 1 - y : y;
    const std::string_view row = dib.substr(pixelsAt + static_cast<std::size_t>(storedRow) * rowBytes, rowBytes);
    for (int x = 0; x < width; ++x) {
      // The leftmost pixel sits in the most significant bit.
      const int bit = (static_cast<std::uint8_t>(row[static_cast<std::size_t>(x / 8)]) >> (7 - x % 8)) & 1;
      bitmap.SetBlack(x, y, blackBit[bit]);
    }
  }
  return bitmap;
}

}  // namespace platform::posix
