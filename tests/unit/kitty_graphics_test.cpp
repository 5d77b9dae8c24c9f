// SPDX-License-Identifier: GPL-2.0-or-later
// The kitty graphics commands for a picture, decoded here with zlib as a terminal would (base64,
// PNG chunks with their checksums, the zlib stream), give back the same pixels.
#include "platform/posix/kitty_graphics.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string_view>

#include "picture_samples.h"
#include "platform/posix/monochrome_png.h"

namespace platform::posix {
namespace {

// Undoes by separate means what the picture encoder does, so that an error in the encoding cannot
// hide in its own inverse. Commands splits the terminal output into keys and payloads, the
// payloads are joined and go through FromBase64, and DecodePng checks the chunks and inflates the
// pixels. The rows of that picture must equal those of the sample that KittyImage was given. The
// helpers record failures themselves while they decode.
struct GraphicsCommand {
  std::map<std::string, std::string> keys;
  std::string payload;
};

std::vector<GraphicsCommand> Commands(std::string_view output) {
  std::vector<GraphicsCommand> commands;
  while (!output.empty()) {
    EXPECT_EQ(output.substr(0, 3), "\033_G");
    const std::size_t end = output.find("\033\\");
    // A command with a wrong start or no end yields an empty list, which the caller's size
    // assertion then stops at; going on could loop without end or read out of range.
    if (output.substr(0, 3) != "\033_G" || end == std::string_view::npos) return {};
    const std::string_view body = output.substr(3, end - 3);
    const std::size_t semicolon = body.find(';');
    GraphicsCommand command;
    // Without a semicolon the position is npos and the whole body is taken as keys, as for a
    // command with no payload.
    std::string_view keys = body.substr(0, semicolon);
    while (!keys.empty()) {
      const std::size_t comma = keys.find(',');
      const std::string_view pair = keys.substr(0, comma);
      const std::size_t equals = pair.find('=');
      command.keys[std::string(pair.substr(0, equals))] = std::string(pair.substr(equals + 1));
      keys = comma == std::string_view::npos ? std::string_view{} : keys.substr(comma + 1);
    }
    if (semicolon != std::string_view::npos) command.payload = std::string(body.substr(semicolon + 1));
    commands.push_back(command);
    output.remove_prefix(end + 2);
  }
  return commands;
}

std::string FromBase64(std::string_view text) {
  static const std::string_view digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  EXPECT_EQ(text.size() % 4, 0u);
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    const std::size_t value = digits.find(c);
    EXPECT_NE(value, std::string_view::npos) << c;
    // Each digit adds 6 bits at the low end, and a byte is taken once 8 are waiting. "Zm8=" gives
    // 12 bits, so 'f' with 4 left over, then 10, so 'o'; the 2 bits left are dropped at the '='.
    // Older bits may run off the top, as they have been used.
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

// PNG stores integers highest byte first. Needs at least 4 bytes, and goes through an unsigned
// byte so that values above 127 are not sign-extended into the higher bits.
std::uint32_t BigEndian32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

// A PNG of one-bit greyscale decoded with zlib's checksums and inflate.
MonochromeBitmap DecodePng(std::string_view png) {
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  png.remove_prefix(8);
  std::string header, data;
  bool ended = false;
  while (!png.empty()) {
    const std::uint32_t length = BigEndian32(png);
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum. The length counts
    // the data alone, while the checksum covers type and data, so `typed` spans both.
    const std::string_view typed = png.substr(4, 4 + length);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())),
              BigEndian32(png.substr(8 + length, 4)))
        << "checksum of " << typed.substr(0, 4);
    const std::string_view type = typed.substr(0, 4);
    if (type == "IHDR") header = std::string(typed.substr(4));
    // One zlib stream may be spread over several of these chunks, so they are joined before
    // inflating.
    if (type == "IDAT") data += typed.substr(4);
    if (type == "IEND") ended = true;
    // 12 is the length, type and checksum around the data.
    png.remove_prefix(12 + length);
  }
  EXPECT_TRUE(ended);
  // Checked before the fields are read, so a missing header gives an empty picture and not a read
  // past the end.
  if (header.size() != 13) return {};
  const int width = static_cast<int>(BigEndian32(header));
  const int height = static_cast<int>(BigEndian32(header.substr(4)));
  EXPECT_EQ(header.substr(8), std::string("\x01\x00\x00\x00\x00", 5)) << "1-bit greyscale, no interlace";

  // The bits rounded up to whole bytes, plus one filter byte in front of the row: a width of 10
  // gives 2 + 1 = 3.
  const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8 + 1;
  std::string rows(rowBytes * static_cast<std::size_t>(height), '\0');
  // Holds the room available going in and the number of bytes inflated coming out, which must then
  // fill the rows exactly.
  uLongf size = static_cast<uLongf>(rows.size());
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(rows.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                       static_cast<uLong>(data.size())),
            Z_OK);
  EXPECT_EQ(size, rows.size());
  MonochromeBitmap picture(width, height);
  for (int y = 0; y < height; ++y) {
    const std::string_view row = std::string_view(rows).substr(static_cast<std::size_t>(y) * rowBytes, rowBytes);
    // Filter 0 means the bytes are the pixels themselves; another filter would need undoing before
    // the loop below.
    EXPECT_EQ(row[0], 0) << "filter of row " << y;
    for (int x = 0; x < width; ++x) {
      // The leftmost pixel is the highest bit and 0 is black. For x = 10 the byte is 1 + 1 = 2,
      // past the filter byte, and the shift is 7 - 2 = 5.
      picture.SetBlack(x, y,
                       ((static_cast<std::uint8_t>(row[1 + static_cast<std::size_t>(x / 8)]) >> (7 - x % 8)) & 1) == 0);
    }
  }
  return picture;
}

class KittyGraphicsTest : public testing::TestWithParam<PictureSample> {};

TEST_P(KittyGraphicsTest, DecodesToTheSamePixels) {
  const MonochromeBitmap& picture = GetParam().picture;
  const std::vector<GraphicsCommand> commands = Commands(KittyImage(picture));
  // The deletion and at least one piece of the image; both are indexed below.
  ASSERT_GE(commands.size(), 2u);

  // First the earlier image goes, data and all, without an answer.
  const std::string id = std::to_string(ViewerImageId);
  EXPECT_EQ(commands[0].keys, (std::map<std::string, std::string>{{"a", "d"}, {"d", "I"}, {"i", id}, {"q", "2"}}));

  // Then one PNG in pieces: the first says what it is, every piece but the last says more follow.
  const GraphicsCommand& first = commands[1];
  EXPECT_EQ(first.keys.at("a"), "T");
  EXPECT_EQ(first.keys.at("f"), "100");
  EXPECT_EQ(first.keys.at("i"), id);
  EXPECT_EQ(first.keys.at("q"), "2");
  // Asks the terminal to leave the cursor where it is after showing the image.
  EXPECT_EQ(first.keys.at("C"), "1");
  std::string payload;
  for (std::size_t i = 1; i < commands.size(); ++i) {
    // 1 announces another piece and 0 ends the image, so a single piece carries 0.
    EXPECT_EQ(commands[i].keys.at("m"), i + 1 < commands.size() ? "1" : "0");
    EXPECT_LE(commands[i].payload.size(), 4096u);
    // Whole groups of four digits let a piece be decoded on its own, and padding can stand at the
    // very end only.
    EXPECT_EQ(commands[i].payload.size() % 4, 0u);
    payload += commands[i].payload;
  }
  EXPECT_EQ(RowsOf(DecodePng(FromBase64(payload))), RowsOf(picture));
}

INSTANTIATE_TEST_SUITE_P(Pictures, KittyGraphicsTest, testing::ValuesIn(PictureSamples()),
                         [](const testing::TestParamInfo<PictureSample>& info) { return info.param.name; });

TEST(Base64Test, PadsTheLastGroup) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  // One, two and three bytes cover the three kinds of last group. The last case needs an explicit
  // length for its zero byte and reaches the digits '/' and '+', values 63 and 62.
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"foob", "Zm9vYg=="}, Case{std::string_view("\xff\x00\xfe", 3), "/wD+"}}) {
    EXPECT_EQ(Base64(c.bytes), c.text) << c.bytes;
  }
}

}  // namespace
}  // namespace platform::posix
