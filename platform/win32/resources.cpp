// SPDX-License-Identifier: GPL-2.0-or-later
// Built-in resources on Windows: the program's own, compiled from the resource script into it.
#include "platform/win32/windows_api.h"

namespace platform {

namespace {

// The program names types as text; the system keeps the predefined ones under numbers.
LPCSTR ResourceType(const std::string& type) {
  if (SameTextIgnoringCase(type, RT_BITMAP)) return win32::BitmapResourceType;
  return type.c_str();
}

}  // namespace

std::optional<std::string_view> FindResource(std::string_view type, int id) {
  // Only 1 to 65535 are integer identifiers; anything else would be taken for a name's address.
  if (id < 1 || id > 0xFFFF) return std::nullopt;
  const std::string typeName(type);
  const HRSRC found = ::FindResourceA(nullptr, MAKEINTRESOURCEA(id), ResourceType(typeName));
  if (found == nullptr) return std::nullopt;
  const HGLOBAL loaded = ::LoadResource(nullptr, found);
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (bytes == nullptr) return std::nullopt;
  // The program's own resources stay where they are until the process ends.
  return std::string_view(static_cast<const char*>(bytes), ::SizeofResource(nullptr, found));
}

}  // namespace platform
