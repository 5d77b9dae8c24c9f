// SPDX-License-Identifier: GPL-2.0-or-later
// The sixel image of a picture, decoded here as a terminal would, gives back the same pixels.
#include "platform/posix/sixel.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string_view>

#include "picture_samples.h"

namespace platform::posix {
namespace {

// A sixel decoder as the format describes it: colour definitions and choices, sixel characters
// (six pixels down, top first), repeats, graphics carriage return and new line.
struct DecodedSixel {
  // Stays -1 when the body carries no raster attributes, so the later comparison with the
  // picture's width fails instead of passing unnoticed.
  int declaredWidth = -1;
  int declaredHeight = -1;
  // Filled only by a '#' that carries a definition; choosing a register that was never defined
  // leaves no entry, which the test then catches.
  std::map<int, std::array<int, 3>> palette;  // register -> RGB percentages
  // One entry per position however often it is painted, the last colour winning, so the map's size
  // counts distinct pixels.
  std::map<std::pair<int, int>, int> pixels;  // (x, y) -> register
};

// Leaves `at` on the first character that is not a digit, and gives 0 without moving when there is
// none: "40@" yields 40 with `at` on the '@'.
int Number(std::string_view body, std::size_t& at) {
  int value = 0;
  while (at < body.size() && body[at] >= '0' && body[at] <= '9') value = value * 10 + (body[at++] - '0');
  return value;
}

DecodedSixel DecodeSixel(std::string_view sequence) {
  DecodedSixel image;
  EXPECT_EQ(sequence.substr(0, 2), "\033P");
  EXPECT_EQ(sequence.substr(sequence.size() - 2), "\033\\");
  const std::size_t q = sequence.find('q');
  EXPECT_NE(q, std::string_view::npos);
  // Runs from after the 'q' up to the two-byte terminator, which is left out so that its escape is
  // not taken for a sixel.
  const std::string_view body = sequence.substr(q + 1, sequence.size() - 2 - (q + 1));
  int colour = 0, x = 0, band = 0;
  // No increment here: each branch moves `at` past what it consumed.
  for (std::size_t at = 0; at < body.size();) {
    const char c = body[at];
    if (c == '"') {
      ++at;
      std::array<int, 4> raster{};
      for (int i = 0; i < 4; ++i) {
        raster[static_cast<std::size_t>(i)] = Number(body, at);
        if (i < 3 && at < body.size() && body[at] == ';') ++at;
      }
      EXPECT_EQ(raster[0], 1);  // square pixels
      EXPECT_EQ(raster[1], 1);
      image.declaredWidth = raster[2];
      image.declaredHeight = raster[3];
    } else if (c == '#') {
      ++at;
      colour = Number(body, at);
      // Without a ';' the number only chooses a register; with one it also defines it. Either way
      // it is the colour of the sixels that follow.
      if (at < body.size() && body[at] == ';') {
        ++at;
        EXPECT_EQ(Number(body, at), 2) << "RGB colour space";
        std::array<int, 3> rgb{};
        for (int& part : rgb) {
          EXPECT_EQ(body[at], ';');
          ++at;
          part = Number(body, at);
        }
        image.palette[colour] = rgb;
      }
    } else if (c == '$') {
      ++at;
      // Back to the left edge of the same band, so another colour can be laid over the columns
      // already drawn.
      x = 0;
    } else if (c == '-') {
      ++at;
      x = 0;
      ++band;
    } else {
      int repeat = 1;
      if (c == '!') {
        ++at;
        repeat = Number(body, at);
      }
      // Reached for plain and repeated sixels alike; after a repeat count, `at` already stands on
      // the character to be repeated.
      const char sixel = body[at++];
      EXPECT_TRUE(sixel >= '?' && sixel <= '~') << static_cast<int>(sixel);
      for (int i = 0; i < repeat; ++i, ++x) {
        for (int bit = 0; bit < 6; ++bit) {
          // The low bit is the top pixel: 'C' is '?' + 4, so only bit 2 is set, which in band 1 is
          // row 8. Clear bits paint nothing and leave an earlier colour in place.
          if ((sixel - '?') >> bit & 1) image.pixels[{x, band * 6 + bit}] = colour;
        }
      }
    }
  }
  return image;
}

class SixelTest : public testing::TestWithParam<PictureSample> {};

TEST_P(SixelTest, DecodesToTheSamePixelsBlackOnWhite) {
  const MonochromeBitmap& picture = GetParam().picture;
  const DecodedSixel image = DecodeSixel(SixelImage(picture));
  EXPECT_EQ(image.declaredWidth, picture.width);
  EXPECT_EQ(image.declaredHeight, picture.height);

  MonochromeBitmap decoded(picture.width, picture.height);
  for (const auto& [at, colour] : image.pixels) {
    const auto [x, y] = at;
    // The last band may reach below the picture: at a height of 8 the second band covers rows 6 to
    // 11, and rows 8 to 11 must stay unpainted. Checked before SetBlack uses the position.
    ASSERT_TRUE(x < picture.width && y < picture.height) << "a pixel outside the picture at " << x << "," << y;
    ASSERT_TRUE(image.palette.contains(colour)) << "undefined colour " << colour;
    const std::array<int, 3> rgb = image.palette.at(colour);
    ASSERT_TRUE(rgb == (std::array<int, 3>{0, 0, 0}) || rgb == (std::array<int, 3>{100, 100, 100}));
    decoded.SetBlack(x, y, rgb[0] == 0);
  }
  // Every pixel painted, white ones included, so the picture hides what was under it.
  EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
  EXPECT_EQ(RowsOf(decoded), RowsOf(picture));
}

INSTANTIATE_TEST_SUITE_P(Pictures, SixelTest, testing::ValuesIn(PictureSamples()),
                         [](const testing::TestParamInfo<PictureSample>& info) { return info.param.name; });

TEST(SixelTest, LongRunsAreRepeated) {
  // One row of black sets only the top bit, which is '@', so forty equal columns must come out as
  // a single repeat.
  const std::string image = SixelImage(PictureFromRows({std::string(40, '#')}));
  EXPECT_NE(image.find("!40@"), std::string::npos) << image;
}

}  // namespace
}  // namespace platform::posix
