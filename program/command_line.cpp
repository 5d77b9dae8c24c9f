// The command line: splitting it into arguments, finding switches, converting integer texts.
#include "program/command_line.h"

#include <limits>

namespace tessaline {

ArgumentList Arguments;

namespace {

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

bool ParseHex(std::string_view digits, std::int32_t& result) {
  if (digits.empty()) return false;
  std::uint32_t value = 0;
  int significant = 0;
  for (char c : digits) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return false;
    if (value != 0 || digit != 0) ++significant;
    if (significant > 8) return false;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  result = static_cast<std::int32_t>(value);
  return true;
}

bool ParseDecimal(std::string_view text, std::int32_t& result) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                      : std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > limit) return false;
  }
  result = static_cast<std::int32_t>(negative ? -value : value);
  return true;
}

}  // namespace

ArgumentList SplitCommandLine(std::string_view line) {
  ArgumentList arguments;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return k < line.size() ? line[k] : '\0'; };
  for (;;) {
    for (;;) {
      while (i < line.size() && at(i) != '\0' && IsSeparator(at(i))) ++i;
      if (at(i) == '"' && at(i + 1) == '"') {
        i += 2;
      } else {
        break;
      }
    }
    std::string argument;
    while (at(i) != '\0' && !IsSeparator(at(i))) {
      if (at(i) == '"') {
        ++i;
        while (at(i) != '\0' && at(i) != '"') argument += line[i++];
        if (at(i) == '"') ++i;
      } else {
        argument += line[i++];
      }
    }
    if (argument.empty()) return arguments;
    arguments.push_back(std::move(argument));
  }
}

ArgumentList ArgumentsFromArgv(int argc, const char* const* argv) {
  ArgumentList arguments;
  for (int i = 0; i < argc && argv[i] != nullptr && argv[i][0] != '\0'; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

bool FindSwitchIn(const ArgumentList& arguments, std::string_view switchText, std::string* value) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (!EqualIgnoringAsciiCase(arguments[i], switchText)) continue;
    if (value != nullptr) *value = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
    return true;
  }
  return false;
}

bool FindSwitch(std::string_view switchText) { return FindSwitchIn(Arguments, switchText, nullptr); }

bool FindSwitch(std::string_view switchText, std::string& value) { return FindSwitchIn(Arguments, switchText, &value); }

std::int32_t ParseInt(std::string_view text, std::int32_t fallback) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  std::int32_t result = 0;
  bool ok = false;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    ok = ParseHex(text.substr(2), result);
  } else if (!text.empty() && (text.front() == '$' || text.front() == 'x' || text.front() == 'X')) {
    ok = ParseHex(text.substr(1), result);
  } else {
    ok = ParseDecimal(text, result);
  }
  return ok ? result : fallback;
}

}  // namespace tessaline
