// SPDX-License-Identifier: GPL-2.0-or-later
// FindSwitch against a comparison through a folding table, and letter case as a metamorphic check:
// flipping the case of the switch's ASCII letters never changes the answer.
#include <array>
#include <string>

#include "fuzz/fuzz_check.h"
#include "program/command_line.h"

namespace {

using tessaline::ArgumentList;

// Evaluated at compile time; 'A' to 'Z' move up by 32 and the other codes, 128 to 255 included,
// map to themselves.
constexpr std::array<char, 256> FoldingTable() {
  std::array<char, 256> table{};
  for (int code = 0; code < 256; ++code) {
    table[static_cast<std::size_t>(code)] = static_cast<char>(code >= 'A' && code <= 'Z' ? code + 32 : code);
  }
  return table;
}
constexpr std::array<char, 256> Fold = FoldingTable();

std::string Folded(std::string_view text) {
  std::string folded;
  // Where char is signed, a byte such as 0xC4 is negative and would index outside the table
  // without the cast.
  for (char c : text) folded += Fold[static_cast<unsigned char>(c)];
  return folded;
}

struct Answer {
  bool found;
  std::string value;
  bool operator==(const Answer&) const = default;
};

// The search starts at 1 to pass over the program's name, and the first match wins. A match in
// last place has the empty value; no match gives back `unchanged`.
Answer Model(const ArgumentList& arguments, std::string_view switchText, const std::string& unchanged) {
  const std::string wanted = Folded(switchText);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (Folded(arguments[i]) == wanted) return {true, i + 1 == arguments.size() ? "" : arguments[i + 1]};
  }
  return {false, unchanged};
}

// The list is not a parameter, so tessaline::Arguments must be set before the call.
Answer Ask(std::string_view switchText, const std::string& unchanged) {
  Answer answer{false, unchanged};
  answer.found = tessaline::FindSwitch(switchText, answer.value);
  FUZZ_CHECK(tessaline::FindSwitch(switchText) == answer.found);
  return answer;
}

std::string CaseFlipped(std::string_view text) {
  std::string flipped(text);
  for (char& c : flipped) {
    // The range test matters: the bare XOR would also turn '[' (0x5B) into '{' (0x7B), which
    // folding keeps apart.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
  }
  return flipped;
}

}  // namespace

// The first line is the switch, the others the arguments, the program's name first.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  const std::size_t lineEnd = text.find('\n');
  const std::string_view switchText = text.substr(0, lineEnd);
  ArgumentList arguments;
  if (lineEnd != std::string_view::npos) {
    std::string_view rest = text.substr(lineEnd + 1);
    // "/x\na\n/X\nb" gives the arguments a, /X, b and so the value b; a final LF adds one empty
    // argument.
    for (;;) {
      const std::size_t end = rest.find('\n');
      arguments.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  tessaline::Arguments = arguments;
  // Not empty, so a value left alone differs from one cleared.
  const std::string unchanged = "\x7f unchanged";
  const Answer answer = Ask(switchText, unchanged);
  FUZZ_CHECK(answer == Model(arguments, switchText, unchanged));
  FUZZ_CHECK(Ask(CaseFlipped(switchText), unchanged) == answer);
  std::string value = unchanged;
  FUZZ_CHECK(tessaline::FindSwitchIn(arguments, switchText, &value) == answer.found && value == answer.value);
  return 0;
}
