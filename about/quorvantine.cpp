// SPDX-License-Identifier: GPL-2.0-or-later
// quorvantine's own unit: the About screen, with the program's identity kept in its resources.
#include "about/quorvantine.h"

#include "platform/platform.h"
#include "program/console.h"

namespace quorvantine {

namespace {

// Prints the program's banner and identity lines on the console. Both texts are found as
// resources, cut into lines by SplitLines, and the identity's fields are picked out by ValueOf.
// ShowAbout runs these steps in order, and its mode decides between returning and ending the
// process.
constexpr std::string_view AboutType = "ABOUT";
constexpr int IdentityId = 1;
constexpr int BannerId = 2;

std::vector<std::string> ReadAboutText(int id) {
  // A resource that is not found counts as an empty text and so gives no lines; ValueOf then finds
  // no key and returns empty text.
  return SplitLines(platform::FindResource(AboutType, id).value_or(std::string_view()));
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    // CR LF is one line end, so the LF is stepped over: "a\r\nb" gives "a" and "b", while "a\n\nb"
    // keeps its blank line.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::string ValueOf(const std::vector<std::string>& lines, std::string_view key) {
  for (const std::string& line : lines) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (platform::SameTextIgnoringCase(std::string_view(line).substr(0, equals), key)) {
      return line.substr(equals + 1);
    }
  }
  return {};
}

void ShowAbout(int aboutMode, unsigned exitCode) {
  namespace console = tessaline::console;
  platform::ShowConsoleWindow(platform::SW_SHOWMAXIMIZED);
  std::vector<std::string> identity = ReadAboutText(IdentityId);
  std::vector<std::string> banner = ReadAboutText(BannerId);

  std::string bannerText;
  // Joining the lines again with the console's own line end makes the output independent of the
  // resource's.
  for (const std::string& line : banner) bannerText.append(line).append(console::LineEnd);
  console::Write(bannerText);
  console::WriteLine("");
  console::WriteLine("quorvantine " + ValueOf(identity, "Name") + "(" + std::to_string(32) + "-bit)");
  console::WriteLine("Version " + ValueOf(identity, "version"));
  console::WriteLine(ValueOf(identity, "Comments"));
  identity.clear();
  banner.clear();

  if (aboutMode != 0 && aboutMode != 1) platform::ExitProcess(exitCode);
  console::Write("Press enter to return...");
  console::SkipLine();
  // Mode 1 ignores exitCode.
  if (aboutMode == 1) platform::ExitProcess(0);
}

}  // namespace quorvantine
