// SPDX-License-Identifier: GPL-2.0-or-later
// quorvantine's own unit: the About screen, with the program's identity kept in its resources.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvantine {

/// Shows the banner, the identity line, the version and the dedication, then asks for Enter.
/// AboutMode 0 returns after Enter; 1 ends the process with exit code 0; any other mode ends the
/// process right after the texts, without the prompt, with `exitCode`.
void ShowAbout(int aboutMode, unsigned exitCode = 0);

/// Splits a text at CR LF, lone CR and lone LF; a line end at the very end starts no further line.
std::vector<std::string> SplitLines(std::string_view text);

/// The value of `key` among "key=value" lines: the text after the first "=" of the first line
/// whose key matches without regard to case; the empty text when no line has the key.
std::string ValueOf(const std::vector<std::string>& lines, std::string_view key);

}  // namespace quorvantine
