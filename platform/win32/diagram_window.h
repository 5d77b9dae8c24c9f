// SPDX-License-Identifier: GPL-2.0-or-later
// A window of the program's own for the diagrams, where the console has no window to paint into;
// for the files of platform/win32/ alone.
#pragma once

#include "platform/win32/windows_api.h"

namespace platform::win32 {

/// Opens a plain window over the whole screen, owned by the calling thread, which must then call
/// HandleWindowMessages often; nullptr when the system gives none. Closing it, or Enter or Escape
/// in it, ends the program, as Enter in the console does.
HWND OpenDiagramWindow();

/// Handles every message waiting for the calling thread's windows, without waiting for more.
void HandleWindowMessages();

}  // namespace platform::win32
