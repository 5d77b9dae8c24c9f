// SPDX-License-Identifier: GPL-2.0-or-later
// The console's line reader against the input split at its line feeds: any bytes, any buffer size,
// any sizes of the reads, a read refused anywhere. Every piece fits the buffer, so memory stays
// bounded, and the integer parser fed with the pieces agrees with ParseInt over the whole line.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "program/command_line.h"
#include "program/line_reader.h"

namespace {

using tessaline::LineReader;

// The input's lines: split at each LF, one CR right before a line end dropped; what follows the
// last LF is a line too when it is not empty.
std::vector<std::string> ModelLines(std::string_view input) {
  std::vector<std::string> lines;
  for (;;) {
    const std::size_t end = input.find('\n');
    std::string line(input.substr(0, end));
    if (end == std::string_view::npos && line.empty()) return lines;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    input.remove_prefix(end + 1);
  }
}

}  // namespace

// Bytes 0 to 2 steer the reader: buffer size, read sizes, where a read is refused (never when 0).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::AsText(data, size);
  const std::uint8_t sizing = fuzz::TakeByte(input);
  const std::size_t capacity = sizing >= 0xF0 ? 4096 : 1 + sizing % 16;
  std::uint32_t readSeed = fuzz::TakeByte(input);
  const std::uint8_t refusal = fuzz::TakeByte(input);
  const std::size_t refuseAt = refusal == 0 ? std::string_view::npos : input.size() * refusal / 256;

  std::size_t at = 0;
  LineReader reader(
      [&](char* buffer, long room) -> long {
        FUZZ_CHECK(room > 0 && static_cast<std::size_t>(room) <= capacity);
        if (at >= refuseAt) return -1;
        readSeed = readSeed * 1103515245u + 12345u;
        const std::size_t count = std::min(
            {static_cast<std::size_t>(room), 1 + (readSeed >> 16) % capacity, input.size() - at, refuseAt - at});
        std::copy_n(input.data() + at, count, buffer);
        at += count;
        return static_cast<long>(count);
      },
      capacity);

  const std::string_view delivered = input.substr(0, std::min(refuseAt, input.size()));
  const std::vector<std::string> lines = ModelLines(input);
  std::size_t whole = 0;   // lines that end, LF included, before any refusal
  std::size_t offset = 0;  // where the first line that does not starts
  for (; whole < lines.size(); ++whole) {
    const std::size_t end = input.find('\n', offset);
    if (end == std::string_view::npos ? refuseAt <= input.size() : end >= refuseAt) break;
    offset = end == std::string_view::npos ? input.size() : end + 1;
  }

  for (std::size_t index = 0;; ++index) {
    std::string line;
    tessaline::IntegerParser parser;
    const LineReader::Outcome outcome = reader.Read([&](std::string_view piece) {
      FUZZ_CHECK(!piece.empty() && piece.size() <= capacity);
      line += piece;
      parser.Feed(piece);
    });
    if (outcome == LineReader::Outcome::Refused) {
      // Only where the model says the reads ran into the refusal, and with the line's start only.
      FUZZ_CHECK(index == whole && refuseAt <= input.size());
      // All that came of it, a CR at its very end perhaps still held back.
      const std::string_view rest = delivered.substr(std::min(offset, delivered.size()));
      FUZZ_CHECK(line == rest || (rest.ends_with('\r') && line == rest.substr(0, rest.size() - 1)));
      return 0;
    }
    FUZZ_CHECK(parser.Result(-77) == tessaline::ParseInt(line, -77));
    if (index < lines.size()) {
      FUZZ_CHECK(index < whole && line == lines[index] && !reader.InputEnded());
      continue;
    }
    // The end of the input: at once, empty, every time.
    FUZZ_CHECK(line.empty() && reader.InputEnded() && refuseAt > input.size());
    FUZZ_CHECK(reader.Read([](std::string_view) { FUZZ_CHECK(false); }) == LineReader::Outcome::Line);
    FUZZ_CHECK(reader.InputEnded());
    return 0;
  }
}
