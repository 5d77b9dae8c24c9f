// SPDX-License-Identifier: GPL-2.0-or-later
// Standard input and output on Windows, and the console window. Bytes go through WriteFile and
// ReadFile as they stand: no run-time text mode, so a CR LF reaches a pipe as CR LF.
#include <algorithm>
#include <string>

#include "platform/win32/console_window.h"
#include "platform/win32/windows_api.h"

namespace platform {

namespace {

// Far below what any console takes in one write; a longer text goes out in pieces of this size.
constexpr std::size_t LargestWrite = 32 * 1024;

// The console's title as the user had it, kept at the program's first title and given back at the
// end. The lock keeps a worker's title from landing after the title has been given back.
Lock titleLock;
bool titleSaved = false;
bool titleRestored = false;
std::string savedTitle;

// Ctrl+C and Ctrl+Break end the process without ExitProcess of ours: give the title back first,
// then let the system's own handling end the process.
BOOL WINAPI RestoreTitleOnControl(DWORD) {
  win32::RestoreConsoleTitle();
  return FALSE;
}

void SaveConsoleTitle() {
  // GetConsoleTitleA gives no length of the whole title: a title that fills the buffer may be cut.
  std::string title(64 * 1024, '\0');
  ::SetLastError(ERROR_SUCCESS);
  const DWORD length = ::GetConsoleTitleA(title.data(), static_cast<DWORD>(title.size()));
  if (length == 0 && ::GetLastError() != ERROR_SUCCESS) return;  // no console, or no title to keep
  title.resize(std::min<std::size_t>(length, title.size() - 1));
  savedTitle = std::move(title);
  titleSaved = true;
  ::SetConsoleCtrlHandler(RestoreTitleOnControl, TRUE);
}

bool WriteAll(DWORD whichHandle, std::string_view bytes) {
  const HANDLE handle = ::GetStdHandle(whichHandle);
  while (!bytes.empty()) {
    const auto piece = static_cast<DWORD>(std::min(bytes.size(), LargestWrite));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), piece, &written, nullptr)) return false;
    if (written == 0) {
      // Nothing taken and nothing said: it would be asked again for ever.
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool WriteOutput(std::string_view bytes) { return WriteAll(STD_OUTPUT_HANDLE, bytes); }

void WriteDiagnostic(std::string_view line) {
  std::string text(line);
  text += "\r\n";
  // The error of a refused diagnostic is nobody's business; the program's own stays as it was.
  const DWORD error = ::GetLastError();
  WriteAll(STD_ERROR_HANDLE, text);
  ::SetLastError(error);
}

long ReadInput(char* buffer, long capacity) {
  DWORD count = 0;
  if (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, static_cast<DWORD>(capacity), &count, nullptr)) {
    return static_cast<long>(count);
  }
  // The writer of a pipe has closed its end: that is the end of the input, not a fault.
  const DWORD error = ::GetLastError();
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
  return -1;
}

void ShowConsoleWindow(int showCommand) {
  if (const HWND window = win32::ConsoleWindow()) ::ShowWindow(window, showCommand);
}

void SetConsoleTitle(std::string_view title) {
  const LockHold hold(titleLock);
  if (titleRestored) return;
  if (!titleSaved) SaveConsoleTitle();
  ::SetConsoleTitleA(std::string(title).c_str());
}

void win32::RestoreConsoleTitle() {
  const LockHold hold(titleLock);
  titleRestored = true;
  if (titleSaved) ::SetConsoleTitleA(savedTitle.c_str());
  titleSaved = false;
}

}  // namespace platform
