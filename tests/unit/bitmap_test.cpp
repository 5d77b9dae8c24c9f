// SPDX-License-Identifier: GPL-2.0-or-later
// The diagrams' bitmap resources: their headers as stored, and how a bitmap is read into a picture.
#include "platform/posix/monochrome_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "picture_text.h"
#include "platform/platform.h"

namespace platform::posix {
namespace {

// Checks the bitmap reader first on the two stored diagrams, then on tiny bitmaps built in memory.
// DiagramCase values drive the first part through FindResource, ReadDibHeader and
// ReadMonochromeDib. In the second, LayoutWith starts from a 3 x 2 layout that reads well and lets
// a case change it, MakeDib turns it into bytes, and ReadMonochromeDib must give the expected rows
// or nothing. Black and White serve as the colour table compared with the stored one and as the
// default palette of the built bitmaps, so their order there decides which bit is black.
constexpr PaletteEntry Black{0, 0, 0, 0};
constexpr PaletteEntry White{255, 255, 255, 0};

// The sizes hang together and must be changed together. Diagram 1 is 970 pixels wide: 122 bytes of
// bits, padded to 124 as rows end on a multiple of 4. 124 * 507 rows = 62868 for the image, and 48
// bytes of header and colour table make 62916.
struct DiagramCase {
  int id;
  std::int32_t width;
  std::int32_t height;
  std::uint32_t imageSize;
  std::int32_t pixelsPerMetre;
  // Bytes of one stored row with its padding: 547 pixels need 69 bytes, which become 72.
  std::uint64_t rowBytes;
  std::size_t resourceSize;
};

class BitmapResourceTest : public testing::TestWithParam<DiagramCase> {};

TEST_P(BitmapResourceTest, HeaderHoldsEveryFieldAsTheWindowsBuildCarriesIt) {
  const DiagramCase& c = GetParam();
  const std::optional<std::string_view> dib = FindResource(RT_BITMAP, c.id);
  // Stops the test here if the resource is absent, because the lines below dereference it.
  ASSERT_TRUE(dib);
  EXPECT_EQ(dib->size(), c.resourceSize);
  const std::optional<DibHeader> header = ReadDibHeader(*dib);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->headerSize, 40u);
  EXPECT_EQ(header->width, c.width);
  EXPECT_EQ(header->height, c.height);
  EXPECT_EQ(header->planes, 1);
  EXPECT_EQ(header->bitsPerPixel, 1);
  EXPECT_EQ(header->compression, 0u);
  EXPECT_EQ(header->imageSize, c.imageSize);
  EXPECT_EQ(header->xPixelsPerMetre, c.pixelsPerMetre);
  EXPECT_EQ(header->yPixelsPerMetre, c.pixelsPerMetre);
  EXPECT_EQ(header->coloursUsed, 0u);
  EXPECT_EQ(header->coloursImportant, 0u);
  // Entry 0 is black and entry 1 white, so a 0 bit is a black pixel in both diagrams.
  EXPECT_EQ(header->colourTable, (std::vector<PaletteEntry>{Black, White}));
  EXPECT_EQ(header->RowBytes(), c.rowBytes);
  // Header, colour table and the rows, nothing before or after them.
  EXPECT_EQ(header->RowBytes() * static_cast<std::uint64_t>(c.height), c.imageSize);
  // 40 bytes of header, two colour table entries of 4 bytes, then the rows.
  EXPECT_EQ(40 + 2 * 4 + c.imageSize, c.resourceSize);
}

TEST_P(BitmapResourceTest, ReadsIntoAPictureOfBlackLinesOnWhite) {
  const DiagramCase& c = GetParam();
  // A resource that is not found becomes an empty view, which the reader refuses as in the NoBytes
  // case below, so the failure shows at the assertion.
  const std::optional<MonochromeBitmap> picture = ReadMonochromeDib(FindResource(RT_BITMAP, c.id).value_or(""));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, c.width);
  EXPECT_EQ(picture->height, c.height);
  // Both values must occur. A picture of a single colour would have the right size and still show
  // nothing.
  EXPECT_TRUE(std::ranges::find(picture->black, 1) != picture->black.end());
  EXPECT_TRUE(std::ranges::find(picture->black, 0) != picture->black.end());
}

INSTANTIATE_TEST_SUITE_P(Diagrams, BitmapResourceTest,
                         testing::Values(DiagramCase{1, 970, 507, 62868, 5906, 124, 62916},
                                         DiagramCase{2, 547, 461, 33192, 0, 72, 33240}),
                         [](const testing::TestParamInfo<DiagramCase>& info) {
                           return info.param.id == 1 ? "Pinout" : "Clock";
                         });

// A plain test may share the name of the parametrised suite, because the instances of that one are
// registered with the prefix "Diagrams/".
TEST(BitmapResourceTest, OnlyIdsOneAndTwoNameADiagram) {
  // 0x10001 has 1 in its low 16 bits, so a lookup that cut the id to 16 bits would wrongly find
  // diagram 1.
  for (const int id : {0, 3, -1, 0x10001}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(FindResource(RT_BITMAP, id));
    EXPECT_EQ(LoadBitmap(id), nullptr);
  }
}

// A small device-independent bitmap as a resource holds it, with fields that a case may spoil.
struct DibLayout {
  // Three pixels take one byte of bits, so a stored row is that byte and 3 bytes of padding.
  std::int32_t width = 3;
  // A positive height means that the bottom row is stored first; a negative one means the top row
  // is.
  std::int32_t height = 2;
  std::uint16_t planes = 1;
  std::uint16_t bitsPerPixel = 1;
  std::uint32_t compression = 0;
  // Written into the header and also used by MakeDib as the offset of the colour table when it is
  // above 40.
  std::uint32_t headerSize = 40;
  // 0 stands for the full table of the bit depth, two entries at 1 bit per pixel. It does not
  // follow the size of `palette`.
  std::uint32_t coloursUsed = 0;
  std::vector<PaletteEntry> palette{Black, White};
  std::vector<std::string> storedRows;  // each row's bytes as stored, padding included
  std::size_t cutOff = 0;               // bytes taken off the end
};

// Adds the low `size` bytes of the value, lowest byte first, as the header stores its integers:
// 2835 is 0x0B13 and goes out in 4 bytes as 13 0B 00 00.
void Append(std::string& bytes, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Writes the fields in the order of the 40-byte header, then the colour table and the rows, and
// cuts the end last. Nothing is checked here, so a case can describe a bitmap that contradicts
// itself. The default layout with two rows gives 40 + 8 + 8 = 56 bytes.
std::string MakeDib(const DibLayout& layout) {
  std::string bytes;
  Append(bytes, layout.headerSize, 4);
  Append(bytes, static_cast<std::uint32_t>(layout.width), 4);
  // A negative height goes out in two's complement: -2 becomes FE FF FF FF.
  Append(bytes, static_cast<std::uint32_t>(layout.height), 4);
  Append(bytes, layout.planes, 2);
  Append(bytes, layout.bitsPerPixel, 2);
  Append(bytes, layout.compression, 4);
  Append(bytes, 0, 4);     // image size, which may be 0 for an uncompressed bitmap
  Append(bytes, 2835, 4);  // 72 dots per inch
  Append(bytes, 2835, 4);
  Append(bytes, layout.coloursUsed, 4);
  Append(bytes, 0, 4);
  // Only lengthens. A header size of 124 puts 84 zero bytes before the colour table, while 12
  // leaves the 40 bytes as they are and differs just in the size field.
  bytes.resize(std::max<std::size_t>(bytes.size(), layout.headerSize), '\0');
  for (const PaletteEntry& entry : layout.palette) {
    // The colour table is stored as blue, green, red, reserved, so the fields are written by name
    // in that order.
    bytes += {static_cast<char>(entry.blue), static_cast<char>(entry.green), static_cast<char>(entry.red),
              static_cast<char>(entry.reserved)};
  }
  for (const std::string& row : layout.storedRows) bytes += row;
  // The limit keeps the subtraction from wrapping around: cutting 1000 bytes from 56 leaves an
  // empty string.
  bytes.resize(bytes.size() - std::min(layout.cutOff, bytes.size()));
  return bytes;
}

// Rows of 3 pixels, each filled up to 4 bytes; bits 1 are white with the usual colour table.
const std::string TopRowBits("\xA0\0\0\0", 4);     // .#.
// 0x60 starts with the bits 011, black then two white. The explicit length keeps the zero bytes,
// at which a plain C string would end.
const std::string BottomRowBits("\x60\0\0\0", 4);  // #..

struct ReadCase {
  const char* name;
  DibLayout layout;
  PictureRows expected;
};

class BitmapReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(BitmapReadTest, GivesThePictureTopRowFirst) {
  const std::optional<MonochromeBitmap> picture = ReadMonochromeDib(MakeDib(GetParam().layout));
  ASSERT_TRUE(picture);
  EXPECT_EQ(RowsOf(*picture), GetParam().expected);
}

// The rows are set before `change` runs, so a case can replace or clear them. They stand bottom
// row first, which suits the default positive height.
DibLayout LayoutWith(std::function<void(DibLayout&)> change) {
  DibLayout layout;
  layout.storedRows = {BottomRowBits, TopRowBits};
  change(layout);
  return layout;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BitmapReadTest,
    testing::Values(
        ReadCase{"BottomRowStoredFirst", LayoutWith([](DibLayout&) {}), {".#.", "#.."}},
        ReadCase{
            "TopRowStoredFirstWithNegativeHeight", LayoutWith([](DibLayout& s) { s.height = -2; }), {"#..", ".#."}},
        ReadCase{"ColourTableSaysWhichBitIsBlack",
                 LayoutWith([](DibLayout& s) {
                   // With the entries swapped a 1 bit is black: the top row's bits 101 read as
                   // "#.#" and the bottom row's 011 as ".##".
                   s.palette = {White, Black};
                 }),
                 {"#.#", ".##"}},
        ReadCase{"DarkEntryCountsAsBlack",
                 LayoutWith([](DibLayout& s) {
                   // Neither entry is pure black or white; the darker one, at index 1, must be
                   // taken as black, which gives the rows of the swapped table.
                   s.palette = {PaletteEntry{200, 210, 220, 0}, PaletteEntry{10, 20, 30, 0}};
                 }),
                 {"#.#", ".##"}},
        ReadCase{"ColoursUsedTwoIsTheFullTable", LayoutWith([](DibLayout& s) { s.coloursUsed = 2; }), {".#.", "#.."}},
        ReadCase{"LongerHeaderPutsTheColourTableAfterIt",
                 LayoutWith([](DibLayout& s) { s.headerSize = 124; }),
                 {".#.", "#.."}},
        ReadCase{"RowOverTwoBytes",
                 LayoutWith([](DibLayout& s) {
                   s.width = 10;
                   s.height = 1;
                   // 0xFF is eight white pixels. 0x3F starts with the bits 00, the two black ones;
                   // its other six bits lie past the width of 10 and must not matter.
                   s.storedRows = {std::string("\xFF\x3F\0\0", 4)};  // the last two pixels black
                 }),
                 {"........##"}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

struct MalformedCase {
  const char* name;
  DibLayout layout;
};

class BitmapRefusedTest : public testing::TestWithParam<MalformedCase> {};

// The unchanged layout reads well in the cases above, so a refusal here comes from what the case
// changed.
TEST_P(BitmapRefusedTest, GivesNoPicture) { EXPECT_FALSE(ReadMonochromeDib(MakeDib(GetParam().layout))); }

INSTANTIATE_TEST_SUITE_P(
    Cases, BitmapRefusedTest,
    testing::Values(MalformedCase{"NoBytes", LayoutWith([](DibLayout& s) { s.cutOff = 1000; })},
                    MalformedCase{"HeaderCutShort", LayoutWith([](DibLayout& s) { s.cutOff = 17; })},  // 39 bytes left
                    MalformedCase{"LastRowCutShort", LayoutWith([](DibLayout& s) { s.cutOff = 1; })},
                    MalformedCase{"ColourTableCutShort", LayoutWith([](DibLayout& s) {
                                    // Without rows 48 bytes remain, and cutting one takes the last
                                    // byte of the second colour table entry.
                                    s.storedRows.clear();
                                    s.cutOff = 1;
                                  })},
                    MalformedCase{"CoreHeader", LayoutWith([](DibLayout& s) { s.headerSize = 12; })},
                    MalformedCase{"TwoPlanes", LayoutWith([](DibLayout& s) { s.planes = 2; })},
                    MalformedCase{"FourBitsPerPixel", LayoutWith([](DibLayout& s) { s.bitsPerPixel = 4; })},
                    MalformedCase{"Compressed", LayoutWith([](DibLayout& s) { s.compression = 1; })},
                    MalformedCase{"ThreeColours", LayoutWith([](DibLayout& s) { s.coloursUsed = 3; })},
                    MalformedCase{"OneColour", LayoutWith([](DibLayout& s) { s.coloursUsed = 1; })},
                    MalformedCase{"NoWidth", LayoutWith([](DibLayout& s) { s.width = 0; })},
                    MalformedCase{"NegativeWidth", LayoutWith([](DibLayout& s) { s.width = -3; })},
                    MalformedCase{"NoHeight", LayoutWith([](DibLayout& s) { s.height = 0; })},
                    MalformedCase{"HeaderLongerThanTheBitmap", LayoutWith([](DibLayout& s) {
                                    // MakeDib pads to 4000 bytes and adds the colour table, 4008
                                    // in all. Cutting 3000 leaves 1008, so the size field points
                                    // far past the end although 40 bytes of fields are there to
                                    // read.
                                    s.headerSize = 4000;
                                    s.storedRows.clear();
                                    s.cutOff = 3000;
                                  })}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace platform::posix
