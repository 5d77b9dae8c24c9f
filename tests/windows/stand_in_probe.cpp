// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the schematic viewer as it runs in Windows Terminal, where the console's window is a pseudo
// console's hidden stand-in: the probe makes such a stand-in and puts it in the console window's
// place, which only a test can do. Run under Wine and Xvfb.
//
//   stand_in_probe.exe ID     ID as the program's /s takes it
//
// First one line per failed check of the stand-in's recognition, then "recognized"; then the viewer runs until a line
// comes on standard input, and the exit code is 0.
#include <atomic>
#include <string>

#include "platform/win32/console_window.h"
#include "program/command_line.h"
#include "program/schematic_viewer.h"

namespace {

// A hidden window of the class given, as a pseudo console makes its stand-in.
HWND HiddenWindowOfClass(const char* className) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = ::DefWindowProcA;
  windowClass.hInstance = ::GetModuleHandleA(nullptr);
  windowClass.lpszClassName = className;
  ::RegisterClassA(&windowClass);
  return ::CreateWindowExA(0, className, "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                           windowClass.hInstance, nullptr);
}

// The stand-in lives on a thread of its own that handles its messages, as the console host's does:
// the viewer's ShowWindow on it waits for an answer, which the main thread, blocked in its read,
// would never give.
DWORD WINAPI StandInThread(void* made) {
  static_cast<std::atomic<HWND>*>(made)->store(HiddenWindowOfClass("PseudoConsoleWindow"));
  MSG message;
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) ::DispatchMessageA(&message);
  return 0;
}

HWND StandIn() {
  static std::atomic<HWND> made{nullptr};
  const HANDLE thread = ::CreateThread(nullptr, 0, StandInThread, &made, 0, nullptr);
  while (thread != nullptr && made.load() == nullptr) ::Sleep(1);
  return made.load();
}

struct ClassRow {
  const char* className;
  bool standIn;
};

constexpr ClassRow ClassRows[] = {
    {"PseudoConsoleWindow", true},
    {"ConsoleWindowClass", false},    // the console's own window on Windows
    {"PseudoConsoleWindowX", false},  // longer: must not pass for the stand-in when cut short
    {"PseudoConsole", false},
};

}  // namespace

int main(int argc, char** argv) {
  platform::Initialize();
  std::string failures;
  for (const ClassRow& row : ClassRows) {
    const HWND window = HiddenWindowOfClass(row.className);
    if (window == nullptr || platform::win32::IsPseudoConsoleStandIn(window) != row.standIn) {
      failures += std::string("FAIL ") + row.className + "\r\n";
    }
  }
  failures += "recognized\r\n";
  platform::WriteOutput(failures);

  platform::win32::StandInForConsoleWindow(StandIn());
  tessaline::RunSchematicViewer(tessaline::ParseInt(argc > 1 ? argv[1] : "", 1));
}
