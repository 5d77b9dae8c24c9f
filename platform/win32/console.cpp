// SPDX-License-Identifier: GPL-2.0-or-later
// Standard input and output on Windows, and the console window. Bytes go through WriteFile and
// ReadFile as they stand: no run-time text mode, so a CR LF reaches a pipe as CR LF.
#include <algorithm>
#include <cstring>
#include <optional>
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
bool titleAsked = false;
bool titleSaved = false;
bool titleRestored = false;
std::string savedTitle;

// Ctrl+C and Ctrl+Break end the process without ExitProcess of ours: give the title back first,
// then let the system's own handling end the process.
BOOL WINAPI RestoreTitleOnControl(DWORD) {
  win32::RestoreConsoleTitle();
  return FALSE;
}

// The title is asked for in a small buffer first, grown only while the title fills it. Windows XP to 7
// serve the call from a heap of 64 KB that the process shares with its other console calls, where a
// large buffer can fail; this bound (16 KB as UTF-16) stays well below it, and a longer title comes
// back cut.
constexpr DWORD FirstTitleBuffer = 1024;
constexpr DWORD LargestTitleBuffer = 8 * 1024;

// The console's title, or nothing where there is no console or no title to keep.
std::optional<std::string> ConsoleTitle() {
  for (DWORD size = FirstTitleBuffer;; size *= 2) {
    std::string title(size, '\0');
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetConsoleTitleA(title.data(), size);
    const DWORD error = length == 0 ? ::GetLastError() : ERROR_SUCCESS;
    // A title too long for the buffer comes back cut, or as zero with or without an error, as the
    // console's version has it; zero without an error is also an empty title.
    const bool failed = error != ERROR_SUCCESS && error != ERROR_INSUFFICIENT_BUFFER;
    const bool maybeCut = !failed && (length == 0 || length >= size - 1);
    if (maybeCut && size < LargestTitleBuffer) continue;
    if (failed || error == ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    // The buffer came zeroed: the title ends at its first zero, whatever length was told.
    title.resize(std::min<std::size_t>(std::strlen(title.c_str()), size - 1));
    return title;
  }
}

void SaveConsoleTitle() {
  std::optional<std::string> title = ConsoleTitle();
  if (!title) return;
  savedTitle = std::move(*title);
  titleSaved = true;
  ::SetConsoleCtrlHandler(RestoreTitleOnControl, TRUE);
}

// A pipe that its maker put in PIPE_NOWAIT mode takes nothing while it is full and says so with
// success: the program then waits for its reader, as it waits on a blocking pipe.
bool IsPipeThatDoesNotWait(HANDLE handle) {
  DWORD state = 0;
  return ::GetNamedPipeHandleStateA(handle, &state, nullptr, nullptr, nullptr, nullptr, 0) &&
         (state & PIPE_NOWAIT) != 0;
}

// Such a pipe tells nobody when it has room again: it is tried again after a pause that grows from
// a millisecond to this, so a reader that is back soon loses little time and one that stays away
// costs ten wake-ups a second.
constexpr DWORD LongestPipeWait = 100;

bool WriteAll(DWORD whichHandle, std::string_view bytes) {
  const HANDLE handle = ::GetStdHandle(whichHandle);
  DWORD pause = 1;
  while (!bytes.empty()) {
    const auto piece = static_cast<DWORD>(std::min(bytes.size(), LargestWrite));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), piece, &written, nullptr)) return false;
    if (written == 0) {
      if (!IsPipeThatDoesNotWait(handle)) {
        // Nothing taken and nothing said: it would be asked again for ever.
        ::SetLastError(ERROR_WRITE_FAULT);
        return false;
      }
      ::Sleep(pause);
      pause = std::min(pause * 2, LongestPipeWait);
      continue;
    }
    pause = 1;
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
  // Asked once: a console that gives no title now gives none at the next toggle either.
  if (!titleAsked) SaveConsoleTitle();
  titleAsked = true;
  ::SetConsoleTitleA(std::string(title).c_str());
}

void win32::RestoreConsoleTitle() {
  const LockHold hold(titleLock);
  titleRestored = true;
  if (titleSaved) ::SetConsoleTitleA(savedTitle.c_str());
  titleSaved = false;
}

}  // namespace platform
