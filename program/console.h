// The console: whole lines and prompts on standard output, whole lines from standard input.
#pragma once

#include <string>
#include <string_view>

namespace tessaline::console {

inline constexpr std::string_view LineEnd = "\r\n";

/// Writes `text` and CR LF in one piece, delivered at once. Raises EInOutError when refused.
void WriteLine(std::string_view text);

/// Writes `text` as it stands (no line end added), delivered at once. Raises EInOutError.
void Write(std::string_view text);

/// Reads one whole line, of any length, without its line end. At the end of input it returns the
/// empty text at once, every time. Raises EInOutError when the read is refused.
std::string ReadLine();

/// Whether standard input has ended: a read found no line, and none will come any more.
/// Only the main thread reads, so only it asks.
bool InputEnded();

}  // namespace tessaline::console
