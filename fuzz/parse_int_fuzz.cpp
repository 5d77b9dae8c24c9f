// SPDX-License-Identifier: GPL-2.0-or-later
// ParseInt against the conversion rule written out plainly, and the streaming parser fed in pieces
// against ParseInt.
#include <algorithm>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "program/command_line.h"

namespace {

bool AllOf(std::string_view text, bool (*accepted)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), accepted);
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view WithoutLeadingZeros(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

// The rule: blanks, then "+"/"-" and decimal digits within the 32-bit range, or a prefix and
// hexadecimal digits with at most eight significant ones; nothing else anywhere.
std::optional<std::int32_t> Model(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  text.remove_prefix(start);
  std::string_view hex;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    hex = text.substr(2);
  } else if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') {
    hex = text.substr(1);
  } else {
    const bool negative = text[0] == '-';
    if (text[0] == '-' || text[0] == '+') text.remove_prefix(1);
    if (!AllOf(text, IsDecimalDigit)) return std::nullopt;
    const std::string_view digits = WithoutLeadingZeros(text);
    // Same length: the digit strings compare as the numbers do.
    const std::string_view limit = negative ? "2147483648" : "2147483647";
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) return std::nullopt;
    const long long magnitude = digits.empty() ? 0 : std::stoll(std::string(digits));
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  }
  if (!AllOf(hex, IsHexDigit)) return std::nullopt;
  const std::string_view digits = WithoutLeadingZeros(hex);
  if (digits.size() > 8) return std::nullopt;
  return static_cast<std::int32_t>(digits.empty() ? 0 : std::stoul(std::string(digits), nullptr, 16));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  const std::uint8_t pieceSeed = fuzz::TakeByte(text);
  const std::optional<std::int32_t> expected = Model(text);
  // Two defaults: a text that gives the default cannot pass for a number equal to it.
  for (const std::int32_t fallback : {-77, INT32_MIN}) {
    FUZZ_CHECK(tessaline::ParseInt(text, fallback) == expected.value_or(fallback));
  }
  // The same text in pieces of 1 to 16 bytes, as a console read might hand it over.
  tessaline::IntegerParser parser;
  std::uint32_t state = pieceSeed;
  for (std::string_view rest = text; !rest.empty();) {
    state = state * 1103515245u + 12345u;
    const std::size_t length = std::min<std::size_t>(rest.size(), 1 + (state >> 16) % 16);
    parser.Feed(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  FUZZ_CHECK(parser.Result(-77) == expected.value_or(-77));
  return 0;
}
