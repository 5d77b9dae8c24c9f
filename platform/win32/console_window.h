// SPDX-License-Identifier: GPL-2.0-or-later
// The window the console shows in, and how to tell the hidden stand-in that a pseudo console
// (Windows Terminal, among others) gives in its place; for the files of platform/win32/ alone.
#pragma once

#include "platform/win32/windows_api.h"

namespace platform::win32 {

/// The console's window; nullptr when the process has no console window.
HWND ConsoleWindow();

/// Whether `window` is the hidden stand-in of a pseudo console: the console is drawn by a terminal
/// in another process, and this window is never seen, so nothing painted into it or done to it shows.
bool IsPseudoConsoleStandIn(HWND window);

/// For the test probes only, never called by the program: `window` stands for the console's window
/// from now on, so that a probe can put a stand-in of its own in its place.
void StandInForConsoleWindow(HWND window);

}  // namespace platform::win32
