// SPDX-License-Identifier: GPL-2.0-or-later
// The table behind the Linux stand-in for global atoms, and its form in the table file.
//
// The file is text: a header line, the next handle to try, the latest start (once one was counted),
// then one line per atom with its handle and count in hexadecimal and its name as hexadecimal
// bytes, so that no name can break a line. Readers that know no start line take it for a damaged
// atom line and pass over it.
#include "platform/posix/atom_table.h"

#include <cstdio>

namespace platform::posix {

namespace {

constexpr std::string_view Header = "tessaline-atoms 1";
constexpr std::string_view EndLine = "end";

// Takes the next line off the front of `text`; false when nothing is left.
bool NextLine(std::string_view& text, std::string_view& line) {
  if (text.empty()) return false;
  const std::size_t end = text.find('\n');
  line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return true;
}

// Splits a line at single blanks into at most three fields; the count found, 4 when there are more.
std::size_t SplitFields(std::string_view line, std::string_view (&fields)[3]) {
  std::size_t count = 0;
  for (;;) {
    const std::size_t blank = line.find(' ');
    if (count == 3) return 4;
    fields[count++] = line.substr(0, blank);
    if (blank == std::string_view::npos) return count;
    line.remove_prefix(blank + 1);
  }
}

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

template <typename Number>
bool ParseHexNumber(std::string_view text, Number& value) {
  if (text.empty() || text.size() > 2 * sizeof(Number)) return false;
  value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    value = static_cast<Number>(value << 4 | static_cast<Number>(digit));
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

std::string HexNumber(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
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
  std::string_view line;
  if (!NextLine(text, line) || line != Header) return table;
  while (NextLine(text, line) && line != EndLine) {
    std::string_view fields[3];
    const std::size_t count = SplitFields(line, fields);
    std::uint32_t number = 0;
    if (count == 2 && fields[0] == "next") {
      if (ParseHexNumber(fields[1], number) && InRange(number)) table.next_ = static_cast<std::uint16_t>(number);
      continue;
    }
    if (count == 2 && fields[0] == "start") {
      if (!ParseHexNumber(fields[1], table.latestStart_)) table.latestStart_ = 0;
      continue;
    }
    std::uint32_t references = 0;
    std::string name;
    if (count != 3 || !ParseHexNumber(fields[0], number) || !InRange(number) ||
        !ParseHexNumber(fields[1], references) || references == 0 || references > MaxReferenceCount ||
        !ParseHexBytes(fields[2], name) || !FitName(name) || table.Find(name) != 0) {
      continue;  // a damaged line: that atom counts as absent
    }
    const auto handle = static_cast<std::uint16_t>(number);
    if (table.entries_.count(handle) != 0) continue;
    table.handleByFoldedName_[Folded(name)] = handle;
    table.entries_[handle] = Entry{std::move(name), references};
  }
  return table;
}

std::string AtomTable::Serialize() const {
  std::string text(Header);
  text += "\nnext " + HexNumber(next_) + "\n";
  if (latestStart_ != 0) text += "start " + HexNumber(latestStart_) + "\n";
  for (const auto& [handle, entry] : entries_) {
    text += HexNumber(handle) + " " + HexNumber(entry.count) + " " + HexBytes(entry.name) + "\n";
  }
  text.append(EndLine).append("\n");
  return text;
}

std::uint16_t AtomTable::Add(std::string_view name) {
  if (!FitName(name)) return 0;
  if (const std::uint16_t handle = Find(name); handle != 0) {
    Entry& entry = entries_[handle];
    if (entry.count >= MaxReferenceCount) return 0;
    ++entry.count;
    changed_ = true;
    return handle;
  }
  constexpr std::uint32_t HandleCount = LastHandle - FirstHandle + 1;
  for (std::uint32_t tried = 0; tried < HandleCount; ++tried) {
    const auto handle = static_cast<std::uint16_t>(FirstHandle + (next_ - FirstHandle + tried) % HandleCount);
    if (entries_.count(handle) != 0) continue;
    entries_[handle] = Entry{std::string(name), 1};
    handleByFoldedName_[Folded(name)] = handle;
    next_ = handle == LastHandle ? FirstHandle : static_cast<std::uint16_t>(handle + 1);
    changed_ = true;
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
  changed_ = true;
  if (--found->second.count != 0) return;
  handleByFoldedName_.erase(Folded(found->second.name));
  entries_.erase(found);
}

void AtomTable::Remove(std::string_view name) {
  const std::uint16_t handle = Find(name);
  if (handle == 0) return;
  handleByFoldedName_.erase(Folded(name));
  entries_.erase(handle);
  changed_ = true;
}

void AtomTable::CountStart(std::uint64_t freshStart) {
  latestStart_ = latestStart_ != 0 ? latestStart_ + 1 : freshStart;
  if (latestStart_ == 0) latestStart_ = 1;  // 0 stands for no start at all
  changed_ = true;
}

const std::string* AtomTable::Name(std::uint16_t handle) const {
  const auto found = entries_.find(handle);
  return found == entries_.end() ? nullptr : &found->second.name;
}

}  // namespace platform::posix
