// SPDX-License-Identifier: GPL-2.0-or-later
// A black and white picture as a PNG file: signature, header, the rows in one stored zlib
// stream, end.
#include "platform/posix/monochrome_png.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace platform::posix {

namespace {

// Builds an uncompressed PNG in memory and offers base64 for sending it as text. The pixels pass
// through ScanLines, which packs them into bits, then StoredZlib, which wraps them in a zlib
// stream, then AppendChunk, which frames them. Two checksums apply: Adler-32 covers the unwrapped
// rows, while CRC-32 covers each chunk's type and data.
constexpr std::string_view PngSignature{"\x89PNG\r\n\x1a\n", 8};
constexpr std::uint8_t Greyscale = 0;
constexpr std::uint8_t NoFilter = 0;
// zlib header for deflate with a 32 KiB window and no preset dictionary; its check bits make the
// pair a multiple of 31.
constexpr std::uint8_t ZlibMethod = 0x78;
// 0x7801 is 30721, which is 31 * 991.
constexpr std::uint8_t ZlibFlags = 0x01;
constexpr std::size_t LongestStoredBlock = 65535;

// Each entry is the effect of eight single-bit CRC steps on one byte value, so Crc32 needs one
// lookup per byte.
std::array<std::uint32_t, 256> CrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

std::uint32_t Crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = CrcTable();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) crc = table[(crc ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::uint32_t Adler32(std::string_view bytes) {
  constexpr std::uint32_t Modulus = 65521;
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const char byte : bytes) {
    // Reducing at every step keeps both sums within 16 bits, as packing them into one word
    // requires. The single byte 97 gives 98 in both, hence 0x00620062.
    a = (a + static_cast<std::uint8_t>(byte)) % Modulus;
    b = (b + a) % Modulus;
  }
  return (b << 16) | a;
}

void AppendBigEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void AppendChunk(std::string& out, std::string_view type, std::string_view data) {
  // The length counts the data alone, but the CRC also covers the type, so the two are joined
  // first.
  AppendBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  std::string typed(type);
  typed += data;
  out += typed;
  AppendBigEndian32(out, Crc32(typed));
}

// Each row: the filter byte, then the pixels, leftmost in the top bit, white as 1.
std::string ScanLines(const MonochromeBitmap& picture) {
  const std::size_t rowBytes = (static_cast<std::size_t>(picture.width) + 7) / 8;
  std::string lines;
  lines.reserve((rowBytes + 1) * static_cast<std::size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y) {
    lines += static_cast<char>(NoFilter);
    std::uint8_t byte = 0;
    for (int x = 0; x < picture.width; ++x) {
      if (!picture.IsBlack(x, y)) byte = static_cast<std::uint8_t>(byte | 0x80 >> (x % 8));
      // Writes a byte after its eighth pixel or at the row's end. Width 10 gives two bytes, the
      // last with six unused zero bits; no byte is shared between rows.
      if (x % 8 == 7 || x == picture.width - 1) {
        lines += static_cast<char>(byte);
        byte = 0;
      }
    }
  }
  return lines;
}

// A zlib stream of stored deflate blocks.
std::string StoredZlib(std::string_view data) {
  std::string out{static_cast<char>(ZlibMethod), static_cast<char>(ZlibFlags)};
  std::size_t at = 0;
  // Runs at least once, so empty data still gets a final block. 70000 bytes become a block of
  // 65535 and a final one of 4465.
  do {
    const std::size_t length = std::min(LongestStoredBlock, data.size() - at);
    const bool last = at + length == data.size();
    out += static_cast<char>(last ? 1 : 0);  // final-block bit, block type 0 (stored)
    // Stored lengths are little-endian, unlike the PNG fields, and are followed by their
    // complement: length 5 is written as 05 00 FA FF.
    const auto length16 = static_cast<std::uint16_t>(length);
    const auto inverse16 = static_cast<std::uint16_t>(~length16);
    out += static_cast<char>(length16 & 0xFF);
    out += static_cast<char>(length16 >> 8);
    out += static_cast<char>(inverse16 & 0xFF);
    out += static_cast<char>(inverse16 >> 8);
    out += data.substr(at, length);
    at += length;
  } while (at < data.size());
  AppendBigEndian32(out, Adler32(data));
  return out;
}

}  // namespace

std::string MonochromePng(const MonochromeBitmap& picture) {
  std::string header;
  AppendBigEndian32(header, static_cast<std::uint32_t>(picture.width));
  AppendBigEndian32(header, static_cast<std::uint32_t>(picture.height));
  header += static_cast<char>(1);  // bits per pixel
  header += static_cast<char>(Greyscale);
  header += std::string(3, '\0');  // deflate, adaptive filtering, no interlace

  // The order matters: a decoder needs the header before the image data, and IEND closes the file.
  std::string png(PngSignature);
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", StoredZlib(ScanLines(picture)));
  AppendChunk(png, "IEND", "");
  return png;
}

std::string Base64(std::string_view bytes) {
  constexpr std::string_view Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::uint32_t group = 0;
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
    for (std::size_t i = 0; i < 3; ++i) {
      group = group << 8 | (i < count ? static_cast<std::uint8_t>(bytes[at + i]) : 0u);
    }
    for (std::size_t i = 0; i < 4; ++i) {
      // A group of n bytes yields n + 1 digits and padding for the rest. The single byte 77 is
      // shifted to 0x4D0000, whose first two digits are 19 and 16: "TQ==".
      out += i <= count ? Digits[(group >> (18 - 6 * i)) & 0x3F] : '=';
    }
  }
  return out;
}

}  // namespace platform::posix
