// SPDX-License-Identifier: GPL-2.0-or-later
// The splitting of a raw command line against the rule written out as a walk with a quote flag,
// and the Linux arguments against the split of the command line Windows would have built of them.
#include <string>

#include "fuzz/fuzz_check.h"
#include "program/command_line.h"

namespace {

using tessaline::ArgumentList;

bool IsSeparator(char c) { return c >= 1 && c <= 32; }

// The rule: separators and pairs of quotes are skipped before each argument; a quote flips
// between in and out of a quoted stretch and is dropped; outside one a separator ends the
// argument. The list ends at the end of the line (its first NUL, as for a C string) or at an empty
// argument.
ArgumentList Model(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  ArgumentList arguments;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && (IsSeparator(line[i]) || line.substr(i, 2) == "\"\"")) i += IsSeparator(line[i]) ? 1 : 2;
    std::string argument;
    bool quoted = false;
    for (; i < line.size() && (quoted || !IsSeparator(line[i])); ++i) {
      if (line[i] == '"') {
        quoted = !quoted;
      } else {
        argument += line[i];
      }
    }
    if (argument.empty()) return arguments;
    arguments.push_back(argument);
  }
}

// Shell-split arguments, one per byte 0x01-separated stretch of `text`, with no quote or NUL in
// them (the raw line has no way to carry those), and the raw line Windows builds of them.
void CheckAgreementWithWindows(std::string_view text) {
  std::vector<std::string> items(1);
  for (char c : text) {
    if (c == '\x01') {
      items.emplace_back();
    } else if (c != '"' && c != '\0') {
      items.back() += c;
    }
  }
  if (items[0].empty()) items[0] = "tessaline";  // a program always has a name on Windows
  std::vector<const char*> argv;
  std::string raw;
  for (const std::string& item : items) {
    argv.push_back(item.c_str());
    raw += (raw.empty() ? "\"" : " \"") + item + "\"";
  }
  argv.push_back(nullptr);
  const ArgumentList fromArgv = tessaline::ArgumentsFromArgv(static_cast<int>(items.size()), argv.data());
  FUZZ_CHECK(fromArgv == tessaline::SplitCommandLine(raw));
  for (std::size_t i = 1; i < fromArgv.size(); ++i) FUZZ_CHECK(!fromArgv[i].empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = fuzz::AsText(data, size);
  const ArgumentList arguments = tessaline::SplitCommandLine(line);
  FUZZ_CHECK(arguments == Model(line));
  for (const std::string& argument : arguments) {
    FUZZ_CHECK(!argument.empty());
    FUZZ_CHECK(argument.find_first_of(std::string_view("\"\0", 2)) == std::string::npos);
  }
  CheckAgreementWithWindows(line);
  return 0;
}
