// SPDX-License-Identifier: GPL-2.0-or-later
// The console: whole lines and prompts on standard output, whole lines from standard input.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tessaline::console {

inline constexpr std::string_view LineEnd = "\r\n";

/// Writes `text` and CR LF in one piece, delivered at once. Raises EInOutError when refused.
void WriteLine(std::string_view text);

/// Writes `text` as it stands (no line end added), delivered at once. Raises EInOutError.
void Write(std::string_view text);

/// Reads one whole line, of any length, without its line end, and hands its bytes to `consumer` in
/// pieces as they come; nothing of the line is kept, so memory stays flat however long it is. At the
/// end of input it returns at once with no bytes, every time. Raises EInOutError when the read is
/// refused.
void ReadLine(const std::function<void(std::string_view piece)>& consumer);

/// Reads one whole line, of any length, and throws it away, in bounded memory. As ReadLine.
void SkipLine();

/// Whether standard input has ended: a read found no line, and none will come any more.
/// Only the main thread reads, so only it asks.
bool InputEnded();

}  // namespace tessaline::console
