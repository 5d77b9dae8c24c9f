// SPDX-License-Identifier: GPL-2.0-or-later
// Lines from a byte stream in bounded memory: each line's bytes are handed on as they come.
#include "program/line_reader.h"

#include <cstring>
#include <utility>

namespace tessaline {

LineReader::LineReader(Source source, std::size_t capacity)
    : source_(std::move(source)), capacity_(capacity == 0 ? 1 : capacity), buffer_(new char[capacity_]) {}

LineReader::Outcome LineReader::Read(const Consumer& consumer) {
  // A CR at the end of a piece is held back until the next byte shows whether the line ends there.
  bool heldCarriageReturn = false;
  bool anyByte = false;
  for (;;) {
    if (begin_ == end_) {
      if (inputExhausted_) {
        // A last line without a line end is still a line; after it, nothing more comes.
        inputEnded_ = !anyByte;
        return Outcome::Line;
      }
      const long count = source_(buffer_.get(), static_cast<long>(capacity_));
      if (count < 0) return Outcome::Refused;
      begin_ = 0;
      end_ = static_cast<std::size_t>(count);
      if (count == 0) inputExhausted_ = true;
      continue;
    }
    anyByte = true;
    const char* start = buffer_.get() + begin_;
    const std::size_t available = end_ - begin_;
    const auto* lineFeed = static_cast<const char*>(std::memchr(start, '\n', available));
    std::string_view piece(start, lineFeed != nullptr ? static_cast<std::size_t>(lineFeed - start) : available);
    begin_ += piece.size() + (lineFeed != nullptr ? 1 : 0);
    if (heldCarriageReturn && !piece.empty()) consumer("\r");
    heldCarriageReturn = !piece.empty() && piece.back() == '\r';
    if (heldCarriageReturn) piece.remove_suffix(1);
    if (!piece.empty()) consumer(piece);
    if (lineFeed != nullptr) return Outcome::Line;
  }
}

}  // namespace tessaline
