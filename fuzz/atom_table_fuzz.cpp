// SPDX-License-Identifier: GPL-2.0-or-later
// The table file's parser through its public face: any text, however damaged, gives a table that
// survives its own Serialize/Parse round trip, and a well-formed file written by an independent
// model reads back exactly as the model holds it.
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/posix/atom_table.h"

namespace {

using platform::posix::AtomTable;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string Hex(std::uint32_t value, int width = 0) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), digits[value & 15]);
    value >>= 4;
  } while (value != 0 || static_cast<int>(text.size()) < width);
  return text;
}

// One atom line of the table file as the model writes it: handle, count, name as hex bytes.
std::string Line(std::uint16_t handle, std::uint32_t count, std::string_view name) {
  std::string line = Hex(handle) + " " + Hex(count) + " ";
  for (unsigned char c : name) line += Hex(c, 2);
  return line + "\n";
}

std::size_t AtomLines(const std::string& serialized) {
  std::size_t lines = 0;
  for (char c : serialized) lines += c == '\n' ? 1 : 0;
  return lines < 3 ? 0 : lines - 3;  // the header, the next handle and the end line
}

// Any text: parsing what was serialized changes nothing, and the table stays consistent through
// adds and deletes steered by the same bytes.
void CheckRoundTrip(std::string_view text) {
  AtomTable table = AtomTable::Parse(text);
  const std::string first = table.Serialize();
  FUZZ_CHECK(AtomTable::Parse(first).Serialize() == first);
  std::string name;
  for (std::size_t i = 0; i < text.size() && i < 64; ++i) {
    name += text[i] == '\0' ? 'n' : text[i];
    if (i % 3 == 0) {
      const std::uint16_t handle = table.Add(name);
      if (handle != 0) {
        FUZZ_CHECK(table.Find(name) == handle && table.Name(handle) != nullptr);
      }
    } else if (i % 3 == 1) {
      table.Delete(static_cast<std::uint16_t>(AtomTable::FirstHandle + static_cast<unsigned char>(text[i]) % 8));
    }
    const std::string state = table.Serialize();
    FUZZ_CHECK(AtomTable::Parse(state).Serialize() == state);
  }
}

// A well-formed file from the model: distinct handles and names (first wins, as the model keeps
// them), small counts, in any order.
void CheckModelTable(std::string_view text) {
  struct Atom {
    std::uint16_t handle;
    std::uint32_t count;
    std::string name;
  };
  std::vector<Atom> atoms;
  std::map<std::uint16_t, bool> handles;
  std::map<std::string, bool> names;
  std::string file = "tessaline-atoms 1\nnext C000\n";
  while (text.size() >= 4) {
    const auto handle = static_cast<std::uint16_t>(
        AtomTable::FirstHandle |
        ((static_cast<unsigned char>(text[0]) << 8 | static_cast<unsigned char>(text[1])) & 0x3FFF));
    const std::uint32_t count = 1 + static_cast<unsigned char>(text[2]) % 4;
    const std::size_t length = std::min<std::size_t>(text.size() - 4, 1 + static_cast<unsigned char>(text[3]) % 40);
    std::string name(text.substr(4, length));
    text.remove_prefix(4 + length);
    if (name.empty() || name.find('\0') != std::string::npos) continue;
    std::string folded;
    for (char c : name) folded += Lower(c);
    if (handles[handle] || names[folded]) continue;
    handles[handle] = names[folded] = true;
    atoms.push_back({handle, count, name});
    file += Line(handle, count, name);
  }
  AtomTable table = AtomTable::Parse(file);
  FUZZ_CHECK(AtomLines(table.Serialize()) == atoms.size());
  for (const Atom& atom : atoms) {
    const std::string* name = table.Name(atom.handle);
    FUZZ_CHECK(name != nullptr && *name == atom.name);
    std::string otherCase = atom.name;
    for (char& c : otherCase) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
    }
    FUZZ_CHECK(table.Find(otherCase) == atom.handle);
  }
  // Each reference is one delete: the name goes with the last.
  for (const Atom& atom : atoms) {
    for (std::uint32_t left = atom.count; left > 0; --left) {
      FUZZ_CHECK(table.Find(atom.name) == atom.handle);
      table.Delete(atom.handle);
    }
    FUZZ_CHECK(table.Find(atom.name) == 0 && table.Name(atom.handle) == nullptr);
  }
  FUZZ_CHECK(AtomLines(table.Serialize()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  if (fuzz::TakeByte(text) % 2 == 0) {
    CheckRoundTrip(text);
  } else {
    CheckModelTable(text);
  }
  return 0;
}
