// The table behind the Linux stand-in for global atoms, and its form in the table file.
//
// The file is text: a header line, the next handle to try, then one line per atom with its handle
// and count in hexadecimal and its name as hexadecimal bytes, so that no name can break a line.
#include "platform/posix/atom_table.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace platform::posix {

namespace {

constexpr std::string_view Header = "tessaline-atoms 1";

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Names are compared without regard to ASCII case: the table is indexed by the folded name.
std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = AsciiLower(c);
  return folded;
}

bool FitName(std::string_view name) {
  return !name.empty() && name.size() <= AtomTable::MaxNameLength && name.find('\0') == std::string_view::npos;
}

bool ParseHexNumber(std::string_view text, std::uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return true;
}

bool ParseHexBytes(std::string_view text, std::string& bytes) {
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint32_t byte = 0;
    if (!ParseHexNumber(text.substr(i, 2), byte)) return false;
    bytes += static_cast<char>(byte);
  }
  return true;
}

std::string HexNumber(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

std::string HexBytes(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", c);
    text += pair;
  }
  return text;
}

bool InRange(std::uint32_t handle) { return handle >= AtomTable::FirstHandle && handle <= AtomTable::LastHandle; }

}  // namespace

AtomTable AtomTable::Parse(std::string_view text) {
  AtomTable table;
  std::istringstream lines{std::string(text)};
  std::string line;
  if (!std::getline(lines, line) || line != Header) return table;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    std::uint32_t number = 0;
    if (fields.size() == 2 && fields[0] == "next") {
      if (ParseHexNumber(fields[1], number) && InRange(number)) table.next_ = static_cast<std::uint16_t>(number);
      continue;
    }
    std::uint32_t count = 0;
    std::string name;
    if (fields.size() != 3 || !ParseHexNumber(fields[0], number) || !InRange(number) ||
        !ParseHexNumber(fields[1], count) || count == 0 || !ParseHexBytes(fields[2], name) || !FitName(name) ||
        table.Find(name) != 0) {
      continue;  // a damaged line: that atom counts as absent
    }
    const auto handle = static_cast<std::uint16_t>(number);
    if (table.entries_.count(handle) != 0) continue;
    table.handleByFoldedName_[Folded(name)] = handle;
    table.entries_[handle] = Entry{std::move(name), count};
  }
  return table;
}

std::string AtomTable::Serialize() const {
  std::string text(Header);
  text += "\nnext " + HexNumber(next_) + "\n";
  for (const auto& [handle, entry] : entries_) {
    text += HexNumber(handle) + " " + HexNumber(entry.count) + " " + HexBytes(entry.name) + "\n";
  }
  return text;
}

std::uint16_t AtomTable::Add(std::string_view name) {
  if (!FitName(name)) return 0;
  if (const std::uint16_t handle = Find(name); handle != 0) {
    Entry& entry = entries_[handle];
    if (entry.count == UINT32_MAX) return 0;
    ++entry.count;
    return handle;
  }
  constexpr std::uint32_t HandleCount = LastHandle - FirstHandle + 1;
  for (std::uint32_t tried = 0; tried < HandleCount; ++tried) {
    const auto handle = static_cast<std::uint16_t>(FirstHandle + (next_ - FirstHandle + tried) % HandleCount);
    if (entries_.count(handle) != 0) continue;
    entries_[handle] = Entry{std::string(name), 1};
    handleByFoldedName_[Folded(name)] = handle;
    next_ = handle == LastHandle ? FirstHandle : static_cast<std::uint16_t>(handle + 1);
    return handle;
  }
  return 0;
}

std::uint16_t AtomTable::Find(std::string_view name) const {
  const auto found = handleByFoldedName_.find(Folded(name));
  return found == handleByFoldedName_.end() ? 0 : found->second;
}

void AtomTable::Delete(std::uint16_t handle) {
  const auto found = entries_.find(handle);
  if (found == entries_.end()) return;
  if (--found->second.count != 0) return;
  handleByFoldedName_.erase(Folded(found->second.name));
  entries_.erase(found);
}

const std::string* AtomTable::Name(std::uint16_t handle) const {
  const auto found = entries_.find(handle);
  return found == entries_.end() ? nullptr : &found->second.name;
}

}  // namespace platform::posix
