// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: splitting it into arguments, finding switches, converting integer texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

using ArgumentList = std::vector<std::string>;

/// Splits a raw command line. Characters 1 to 32 separate arguments; pairs of adjacent double
/// quotes are skipped before an argument; a double quote opens a stretch that runs to the next one
/// (or the end) in which separators belong to the argument; there is no escape character. The
/// list ends at the end of the line or at the first argument that comes out empty. The first item
/// is the program's own name.
ArgumentList SplitCommandLine(std::string_view line);

/// The arguments as the shell split them; the first is the program. An empty argument is skipped,
/// as the splitting rule skips a pair of quotes, so that both builds see the same list.
ArgumentList ArgumentsFromArgv(int argc, const char* const* argv);

/// The arguments of this run, program name first. Set once by the driver before any worker starts.
extern ArgumentList Arguments;

/// Looks for `switchText` among `arguments` (the program's name excluded) as a whole argument,
/// ignoring the case of ASCII letters only; the first match counts. When found and `value` is
/// given, it receives the argument after the match, or the empty text when the match is last.
bool FindSwitchIn(const ArgumentList& arguments, std::string_view switchText, std::string* value);

/// FindSwitchIn over this run's Arguments.
bool FindSwitch(std::string_view switchText);
bool FindSwitch(std::string_view switchText, std::string& value);

/// Converts a text that is wholly one 32-bit integer: leading spaces, then a decimal number with an
/// optional sign, or a hexadecimal one after "$", "x", "X", "0x" or "0X" with at most eight
/// significant digits taken as 32 bits. Anything else gives `fallback`.
std::int32_t ParseInt(std::string_view text, std::int32_t fallback);

/// ParseInt over a text that arrives in pieces, keeping nothing but its few words of state, so a
/// line of any length is converted in bounded memory. ParseInt is this parser fed in one piece.
class IntegerParser {
 public:
  void Feed(std::string_view piece);
  /// The value of everything fed so far, or `fallback` when it is not wholly one number.
  std::int32_t Result(std::int32_t fallback) const;

 private:
  enum class State : std::uint8_t {
    Blanks,       // only spaces so far
    Sign,         // "+" or "-": a digit must follow
    LeadingZero,  // "0": a decimal number, or the start of "0x"
    Decimal,      // a decimal number
    HexPrefix,    // "$", "x", "X", "0x" or "0X": a hexadecimal digit must follow
    Hexadecimal,  // a hexadecimal number
    NotANumber,   // nothing that follows can make it one
  };
  void Take(char c);
  void TakeDecimalDigit(char c);
  void TakeHexDigit(char c);

  State state_ = State::Blanks;
  bool negative_ = false;
  std::uint32_t magnitude_ = 0;  // decimal: never above 2147483648; hexadecimal: the 32 bits
  int significantHexDigits_ = 0;
};

}  // namespace tessaline
