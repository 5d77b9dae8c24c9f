// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: splitting it into arguments, finding switches, converting integer texts.
#include "program/command_line.h"

namespace tessaline {

// Turns raw command text into an argument list, searches that list for switches and converts
// number texts. Both list builders put the program's name first, and the search starts after it,
// so the name never matches a switch. The FindSwitch pair reads the shared list declared here,
// which must be filled before they are called. ParseInt runs a character-driven state machine that
// also accepts its text in pieces.
ArgumentList Arguments;

namespace {

// NUL is not a separator: SplitCommandLine treats it as the end of the line.
bool IsSeparator(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ArgumentList SplitCommandLine(std::string_view line) {
  ArgumentList arguments;
  std::size_t i = 0;
  // Reading past the end yields NUL, so the look-ahead at i + 1 needs no bounds check and an
  // embedded NUL ends the line too.
  const auto at = [&](std::size_t k) { return k < line.size() ? line[k] : '\0'; };
  for (;;) {
    for (;;) {
      while (i < line.size() && at(i) != '\0' && IsSeparator(at(i))) ++i;
      // Blanks are skipped again after each pair, so `/o "" 378` gives just "/o" and "378".
      if (at(i) == '"' && at(i + 1) == '"') {
        i += 2;
      } else {
        break;
      }
    }
    std::string argument;
    while (at(i) != '\0' && !IsSeparator(at(i))) {
      // Quotes may open in mid-argument and are dropped: `a"b c"d` becomes `ab cd`.
      if (at(i) == '"') {
        ++i;
        while (at(i) != '\0' && at(i) != '"') argument += line[i++];
        if (at(i) == '"') ++i;
      } else {
        argument += line[i++];
      }
    }
    // Reached at the end of the line, or when a lone quote is the last character.
    if (argument.empty()) return arguments;
    arguments.push_back(std::move(argument));
  }
}

ArgumentList ArgumentsFromArgv(int argc, const char* const* argv) {
  ArgumentList arguments;
  if (argc < 1 || argv[0] == nullptr) return arguments;
  // The program's name keeps its place whatever it is: it is never an argument.
  arguments.emplace_back(argv[0]);
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    if (argv[i][0] != '\0') arguments.emplace_back(argv[i]);
  }
  return arguments;
}

bool FindSwitchIn(const ArgumentList& arguments, std::string_view switchText, std::string* value) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (!EqualIgnoringAsciiCase(arguments[i], switchText)) continue;
    // The next argument is taken whatever it looks like, even another switch. Without a match
    // `value` is left untouched, so a caller's preset survives.
    if (value != nullptr) *value = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
    return true;
  }
  return false;
}

bool FindSwitch(std::string_view switchText) { return FindSwitchIn(Arguments, switchText, nullptr); }

bool FindSwitch(std::string_view switchText, std::string& value) { return FindSwitchIn(Arguments, switchText, &value); }

std::int32_t ParseInt(std::string_view text, std::int32_t fallback) {
  IntegerParser parser;
  parser.Feed(text);
  return parser.Result(fallback);
}

// State carries over between calls, so "12" then "3" reads as 123; each number needs a fresh
// parser.
void IntegerParser::Feed(std::string_view piece) {
  for (char c : piece) {
    if (state_ == State::NotANumber) return;
    Take(c);
  }
}

void IntegerParser::Take(char c) {
  switch (state_) {
    case State::Blanks:
      if (c == ' ') return;
      if (c == '+' || c == '-') {
        negative_ = c == '-';
        state_ = State::Sign;
      } else if (c == '$' || c == 'x' || c == 'X') {
        state_ = State::HexPrefix;
      } else if (c == '0') {
        state_ = State::LeadingZero;
      } else {
        TakeDecimalDigit(c);
      }
      return;
    case State::LeadingZero:
      if (c == 'x' || c == 'X') {
        state_ = State::HexPrefix;
      } else {
        TakeDecimalDigit(c);
      }
      return;
    case State::Sign:
    case State::Decimal:
      // After a sign only decimal digits pass, so "-$10" and "-0x10" are both rejected.
      TakeDecimalDigit(c);
      return;
    case State::HexPrefix:
    case State::Hexadecimal:
      TakeHexDigit(c);
      return;
    case State::NotANumber:
      return;
  }
}

void IntegerParser::TakeDecimalDigit(char c) {
  // The magnitude may reach 2147483648 only with a minus sign; past that nothing can bring it back.
  const std::uint32_t limit = negative_ ? 0x80000000u : 0x7FFFFFFFu;
  if (c < '0' || c > '9') {
    state_ = State::NotANumber;
    return;
  }
  const auto digit = static_cast<std::uint32_t>(c - '0');
  // Tests for overflow before multiplying. After 214748364, the digit 8 is refused without a minus
  // sign (the bound is 214748363) but accepted with one (214748364).
  if (magnitude_ > (limit - digit) / 10) {
    state_ = State::NotANumber;
    return;
  }
  magnitude_ = magnitude_ * 10 + digit;
  state_ = State::Decimal;
}

void IntegerParser::TakeHexDigit(char c) {
  const int digit = HexDigitValue(c);
  // Leading zeros are not significant: any number of them may come before the eight digits.
  if (magnitude_ != 0 || digit > 0) ++significantHexDigits_;
  // Stopping at eight significant digits keeps the shift below from pushing set bits out.
  if (digit < 0 || significantHexDigits_ > 8) {
    state_ = State::NotANumber;
    return;
  }
  magnitude_ = magnitude_ << 4 | static_cast<std::uint32_t>(digit);
  state_ = State::Hexadecimal;
}

std::int32_t IntegerParser::Result(std::int32_t fallback) const {
  switch (state_) {
    case State::LeadingZero:
      return 0;
    case State::Decimal:
      // Two's complement: 0x80000000 negated is itself, the lowest value.
      return static_cast<std::int32_t>(negative_ ? 0u - magnitude_ : magnitude_);
    case State::Hexadecimal:
      // The top bit becomes the sign: "$FFFFFFFF" gives -1.
      return static_cast<std::int32_t>(magnitude_);
    // Besides rejected texts, this covers unfinished ones: empty, only spaces, a bare sign or a
    // bare "0x".
    default:
      return fallback;
  }
}

}  // namespace tessaline
