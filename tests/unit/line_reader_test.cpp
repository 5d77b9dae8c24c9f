// SPDX-License-Identifier: GPL-2.0-or-later
// Reading lines in bounded memory: line ends, the end of the input, refused reads, endless lines.
#include "program/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "program/command_line.h"

namespace tessaline {
namespace {

// A source that hands out `input` at most `chunk` bytes a read, then refuses once it reaches
// `refuseAt` (when given), else reports the end of the input.
LineReader::Source Feeding(std::string input, std::size_t chunk, std::size_t refuseAt = std::string::npos) {
  auto at = std::make_shared<std::size_t>(0);
  return [input = std::move(input), chunk, refuseAt, at](char* buffer, long capacity) -> long {
    if (*at >= refuseAt) return -1;
    const std::size_t count = std::min({chunk, static_cast<std::size_t>(capacity), input.size() - *at, refuseAt - *at});
    std::copy_n(input.data() + *at, count, buffer);
    *at += count;
    return static_cast<long>(count);
  };
}

struct Reading {
  std::string line;
  bool ended;
};

Reading ReadOne(LineReader& reader) {
  Reading reading{"", false};
  EXPECT_EQ(reader.Read([&](std::string_view piece) { reading.line += piece; }), LineReader::Outcome::Line);
  reading.ended = reader.InputEnded();
  return reading;
}

struct LinesCase {
  std::string input;
  std::vector<std::string> lines;  // the lines before the end of the input
};

// Every case read through every small buffer and source chunk, so that a line end, a CR or the
// end of the input falls on every boundary.
TEST(LineReaderTest, SplitsLinesWhereverTheReadsBreak) {
  const LinesCase cases[] = {
      {"", {}},
      {"\n", {""}},
      {"abc\n", {"abc"}},
      {"abc", {"abc"}},  // a last line without a line end is still a line
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\n", {"a\rb"}},  // a CR inside the line stays
      {"a\r\r\n", {"a\r"}},  // only the one right before the LF goes
      {"\r\n\r\n\n", {"", "", ""}},
      {"abc\r", {"abc"}},  // the last line's CR goes at the end of the input too
      {"\r", {""}},
      {std::string("n\0ul\n", 5), {std::string("n\0ul", 4)}},
  };
  for (const LinesCase& c : cases) {
    for (std::size_t capacity : {1, 2, 3, 4096}) {
      for (std::size_t chunk : {1, 2, 5, 4096}) {
        LineReader reader(Feeding(c.input, chunk), capacity);
        for (const std::string& expected : c.lines) {
          const Reading reading = ReadOne(reader);
          EXPECT_EQ(reading.line, expected) << testing::PrintToString(c.input) << capacity << '/' << chunk;
          EXPECT_FALSE(reading.ended);
        }
        // At the end every read returns at once, empty, and says the input has ended.
        for (int again = 0; again < 2; ++again) {
          const Reading reading = ReadOne(reader);
          EXPECT_EQ(reading.line, "");
          EXPECT_TRUE(reading.ended) << testing::PrintToString(c.input) << capacity << '/' << chunk;
        }
      }
    }
  }
}

TEST(LineReaderTest, ARefusedReadIsReportedAfterTheLinesBeforeIt) {
  LineReader reader(Feeding("one\ntw", 3, 6), 16);
  EXPECT_EQ(ReadOne(reader).line, "one");
  std::string seen;
  EXPECT_EQ(reader.Read([&](std::string_view piece) { seen += piece; }), LineReader::Outcome::Refused);
  EXPECT_EQ(seen, "tw");
  EXPECT_FALSE(reader.InputEnded());
}

// 64 MB without a line end, then a number: the reader never hands out more than its buffer, and
// the parser fed with the pieces gives ParseInt's answer for the whole line.
TEST(LineReaderTest, AnEndlessLineIsHandedOnInPiecesOfTheBuffersSize) {
  const std::size_t length = 64u << 20;
  std::size_t produced = 0;
  LineReader reader(
      [&](char* buffer, long capacity) -> long {
        const std::size_t count = std::min(static_cast<std::size_t>(capacity), length - produced);
        std::fill_n(buffer, count, '0');
        produced += count;
        if (produced == length && count > 0) buffer[count - 1] = '7';
        return static_cast<long>(count);
      },
      4096);
  std::size_t largest = 0;
  std::size_t total = 0;
  IntegerParser parser;
  reader.Read([&](std::string_view piece) {
    largest = std::max(largest, piece.size());
    total += piece.size();
    parser.Feed(piece);
  });
  EXPECT_EQ(total, length);
  EXPECT_LE(largest, 4096u);
  EXPECT_EQ(parser.Result(-1), 7);
  EXPECT_FALSE(reader.InputEnded());
}

}  // namespace
}  // namespace tessaline
