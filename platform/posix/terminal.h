// The controlling terminal on Linux, the stand-in for the console window; every escape sequence
// the program sends lives here.
#pragma once

#include <string_view>

namespace platform::posix {

// xterm's window operations and title; terminals that do not take them ignore them.
inline constexpr std::string_view IconifyWindow = "\033[2t";
inline constexpr std::string_view DeiconifyWindow = "\033[1t";
inline constexpr std::string_view MaximizeWindow = "\033[9;1t";
inline constexpr std::string_view TitleStart = "\033]2;";
inline constexpr std::string_view TitleEnd = "\007";

/// The controlling terminal, opened once for writing; -1 when the process has none.
int TerminalDescriptor();

/// Sends `bytes` to the controlling terminal, never to standard output; nothing without one.
void SendToTerminal(std::string_view bytes);

/// What the program changed on the terminal, to be undone when the process ends. It may run in a
/// signal handler, so it only writes and sets the terminal's modes back.
using TerminalRestorer = void (*)();
void OnTerminalRestore(TerminalRestorer restorer);
void RestoreTerminal();

}  // namespace platform::posix
