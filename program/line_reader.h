// SPDX-License-Identifier: GPL-2.0-or-later
// Lines from a byte stream in bounded memory: each line's bytes are handed on as they come.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace tessaline {

/// Reads lines from a source of bytes through one buffer of fixed size, whatever the length of a
/// line: nothing of a line is kept once it has been handed on, so an endless line costs no memory.
class LineReader {
 public:
  /// Fills `buffer` with up to `capacity` bytes: the count, 0 at the end of the input, -1 when the
  /// system refuses the read.
  using Source = std::function<long(char* buffer, long capacity)>;
  /// Receives one line's bytes in order, in pieces of at most the buffer's size.
  using Consumer = std::function<void(std::string_view piece)>;

  enum class Outcome { Line, Refused };

  explicit LineReader(Source source, std::size_t capacity = 4096);

  /// Hands the next line, without its LF and without a CR right before it, to `consumer`. A last
  /// line without a line end is still a line (its last CR dropped too). At the end of the input it
  /// returns at once with an empty line, every time. Refused: the source refused a read; the
  /// consumer may have seen the line's beginning.
  Outcome Read(const Consumer& consumer);

  /// Whether the input has ended: a read found no line, and none will come any more.
  bool InputEnded() const { return inputEnded_; }

 private:
  Source source_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;  // the bytes read but not yet handed on: [begin_, end_)
  std::size_t end_ = 0;
  bool inputExhausted_ = false;  // the source has reported the end of the input
  bool inputEnded_ = false;
};

}  // namespace tessaline
