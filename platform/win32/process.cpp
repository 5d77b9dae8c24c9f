// SPDX-License-Identifier: GPL-2.0-or-later
// Process services on Windows: start-up, the end, the program's file, errors, text comparison.
#include <string>

#include "platform/win32/windows_api.h"

namespace platform {

namespace {

// The system's own text for `code`, as FormatMessageA gives it (it ends in CR LF).
std::string SystemMessage(DWORD code) {
  char* text = nullptr;
  const DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message = length != 0 && text != nullptr ? std::string(text, length) : std::string();
  if (text != nullptr) ::LocalFree(text);
  return message;
}

// Where the system has it (Windows 8 on, Windows 7 with its loader update, Wine), libraries are
// then looked for only beside the program and in the system's directories. Looked up by name, so
// that the program still starts on a system without it.
void SearchLibrariesInSafeDirectoriesOnly() {
  using SetDefaultDllDirectoriesProc = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return;
  const auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesProc>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault != nullptr) setDefault(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

}  // namespace

void Initialize() {
  // The bare name "inpout32.dll" is then found beside the program or in the system's directories,
  // never in the current directory, where anyone could have planted one. Every Windows the
  // program runs on takes the empty library directory; Wine takes only the stricter setting.
  ::SetDllDirectoryA("");
  SearchLibrariesInSafeDirectoriesOnly();
  // A library that cannot be loaded is an error report, not a dialog waiting for a click.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

void ExitProcess(unsigned exitCode) {
  // The pinout test's title goes; every line went out with the write that carried it.
  win32::RestoreConsoleTitle();
  ::ExitProcess(exitCode);
}

std::optional<std::string> RawCommandLine() { return std::string(::GetCommandLineA()); }

std::string ModuleFileName() {
  // A path longer than the buffer comes back cut to the buffer's size: try again with more room.
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return "tessaline.exe";
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::uint32_t CodeOffset(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  HMODULE module = nullptr;
  const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!::GetModuleHandleExA(flags, static_cast<LPCSTR>(address), &module) || module == nullptr) {
    return static_cast<std::uint32_t>(at);
  }
  return static_cast<std::uint32_t>(at - reinterpret_cast<std::uintptr_t>(module));
}

OSError LastOSError() {
  const DWORD code = ::GetLastError();
  OSError error{static_cast<int>(code), code == 0 ? std::string() : SystemMessage(code)};
  // Asking is no event: the next caller finds the same code.
  ::SetLastError(code);
  return error;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  // An empty view may have no characters behind it at all, which the system refuses.
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return ::CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                          static_cast<int>(b.size())) == CSTR_EQUAL;
}

}  // namespace platform
