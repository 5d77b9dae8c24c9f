// SPDX-License-Identifier: GPL-2.0-or-later
// Global atoms on Windows: the system's own table, shared by every process of the session.
#include <string>

#include "platform/win32/windows_api.h"

namespace platform {

namespace {

// The system takes NUL-terminated names, so a name with a NUL inside would be taken for its
// first part; the Linux table refuses such names, and so does this one.
bool FitName(std::string_view name) { return name.find('\0') == std::string_view::npos; }

}  // namespace

std::uint16_t GlobalAddAtom(std::string_view name) {
  return FitName(name) ? ::GlobalAddAtomA(std::string(name).c_str()) : 0;
}

std::uint16_t GlobalFindAtom(std::string_view name) {
  return FitName(name) ? ::GlobalFindAtomA(std::string(name).c_str()) : 0;
}

void GlobalDeleteAtom(std::uint16_t atom) { ::GlobalDeleteAtom(atom); }

void GlobalRemoveAtom(std::string_view name) {
  // The system takes away one reference a pass; the loop ends when the name is found no more.
  while (GlobalFindAtom(name) != 0) ::GlobalDeleteAtom(GlobalFindAtom(name));
}

int GlobalGetAtomName(std::uint16_t atom, char* buffer, int size) {
  if (size <= 0) return 0;
  return static_cast<int>(::GlobalGetAtomNameA(atom, buffer, size));
}

}  // namespace platform
