// SPDX-License-Identifier: GPL-2.0-or-later
// Libraries on Windows: LoadLibraryA with the bare name, so the system's search applies (the
// program's directory and the system's; Initialize has taken the current directory out of it).
#include "platform/win32/windows_api.h"

namespace platform {

LibraryHandle LoadLibrary(const char* windowsName) { return ::LoadLibraryA(windowsName); }

ProcAddress GetProcAddress(LibraryHandle library, const char* name) {
  // Without a library there is nothing to look in, and the error of the failed load stands. The
  // system would take a null module for the program itself and look there.
  if (library == nullptr) return nullptr;
  const FARPROC entry = ::GetProcAddress(static_cast<HMODULE>(library), name);
  // Every entry point has the same plain form until the caller gives it its own.
  return reinterpret_cast<ProcAddress>(reinterpret_cast<void*>(entry));
}

}  // namespace platform
