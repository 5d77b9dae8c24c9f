// SPDX-License-Identifier: GPL-2.0-or-later
// The console's window on Windows, and the recognition of a pseudo console's stand-in.
#include "platform/win32/console_window.h"

#include <atomic>
#include <string_view>

namespace platform::win32 {

namespace {

// The class of the window that the system gives a pseudo console in place of a real one.
constexpr char PseudoConsoleClass[] = "PseudoConsoleWindow";

std::atomic<HWND> replacement{nullptr};

}  // namespace

HWND ConsoleWindow() {
  const HWND window = replacement.load();
  return window != nullptr ? window : ::GetConsoleWindow();
}

bool IsPseudoConsoleStandIn(HWND window) {
  if (window == nullptr) return false;
  // One character more than the name: a longer class name, cut to the buffer, still differs.
  char name[sizeof PseudoConsoleClass + 1] = {};
  const int length = ::GetClassNameA(window, name, static_cast<int>(sizeof name));
  return length > 0 && std::string_view(name, static_cast<std::size_t>(length)) == PseudoConsoleClass;
}

void StandInForConsoleWindow(HWND window) { replacement.store(window); }

}  // namespace platform::win32
