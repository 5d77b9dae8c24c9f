// SPDX-License-Identifier: GPL-2.0-or-later
// The TESSALINE_GPIO setting read into a chip and eight line numbers.
#include "gpio/line_setting.h"

#include <algorithm>

namespace gpio {

namespace {

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A line number: decimal digits only, below a bound that no chip comes near.
std::optional<unsigned> LineNumber(std::string_view text) {
  text = Trimmed(text);
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (const char digit : text) value = value * 10 + static_cast<unsigned>(digit - '0');
  return value;
}

}  // namespace

std::optional<LineSetting> ParseLineSetting(const char* text) {
  if (text == nullptr || Trimmed(text).empty()) return DEFAULT_LINES;
  const std::string_view whole(text);
  const std::size_t colon = whole.find(':');
  LineSetting setting = DEFAULT_LINES;
  setting.chip = std::string(Trimmed(whole.substr(0, colon)));
  // A list of lines without its colon is no chip's name.
  if (setting.chip.empty() || setting.chip.find(',') != std::string::npos) return std::nullopt;
  if (colon == std::string_view::npos) return setting;

  std::string_view rest = whole.substr(colon + 1);
  for (std::size_t bit = 0; bit < setting.offsets.size(); ++bit) {
    const std::size_t comma = rest.find(',');
    const bool last = bit + 1 == setting.offsets.size();
    if (last != (comma == std::string_view::npos)) return std::nullopt;
    const std::optional<unsigned> line = LineNumber(rest.substr(0, comma));
    if (!line) return std::nullopt;
    setting.offsets[bit] = *line;
    if (!last) rest = rest.substr(comma + 1);
  }
  // One line cannot carry two bits.
  std::array<unsigned, 8> sorted = setting.offsets;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
  return setting;
}

}  // namespace gpio
