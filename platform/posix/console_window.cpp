// SPDX-License-Identifier: GPL-2.0-or-later
// The console window on Linux: the controlling terminal's window, through the requests that the
// terminal takes, and given back as it was when the process ends.
#include "platform/platform.h"
#include "terminal/terminal.h"
#include "terminal/terminal_query.h"

namespace platform {

void ShowConsoleWindow(int showCommand) {
  // A worker may ask while the process ends: the terminal stays as it is being given back.
  if (terminal::TerminalRestoreBegun()) return;
  switch (showCommand) {
    case SW_HIDE:
      // As for the maximize: only to a terminal that said it takes it.
      if (terminal::DescribeTerminal().windowOperations) terminal::IconifyWindow();
      break;
    case SW_SHOWMAXIMIZED:
      terminal::DeiconifyWindow();
      // Only to a terminal that said it takes it: others log it as an error, or ignore it.
      if (terminal::DescribeTerminal().windowOperations) terminal::MaximizeWindow();
      break;
    default:
      terminal::DeiconifyWindow();
      break;
  }
}

void SetConsoleTitle(std::string_view title) { terminal::SetTitle(title); }

}  // namespace platform
