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
// xterm's title stack: the user's title is pushed before the program's first title and popped
// when the terminal is given back. Terminals without the stack ignore both.
inline constexpr std::string_view PushTitle = "\033[22;0t";
inline constexpr std::string_view PopTitle = "\033[23;0t";

// The schematic viewer's picture: drawn on the alternate screen, so that the user's own screen
// comes back as it was, with the cursor out of the way, in black ink on white paper.
inline constexpr std::string_view EnterAlternateScreen = "\033[?1049h";
inline constexpr std::string_view LeaveAlternateScreen = "\033[?1049l";
inline constexpr std::string_view HideCursor = "\033[?25l";
inline constexpr std::string_view ShowCursor = "\033[?25h";
inline constexpr std::string_view BlackOnWhite = "\033[30;107m";
inline constexpr std::string_view DefaultColours = "\033[0m";
// Cursor to a row and column, both counted from 1: start, row, separator, column, end.
inline constexpr std::string_view CursorPositionStart = "\033[";
inline constexpr std::string_view CursorPositionSeparator = ";";
inline constexpr std::string_view CursorPositionEnd = "H";

/// The controlling terminal, opened once for writing; -1 when the process has none.
int TerminalDescriptor();

/// Sends `bytes` to the controlling terminal, never to standard output; nothing without one.
void SendToTerminal(std::string_view bytes);

/// What the program changed on the terminal, to be undone when the process ends. It may run in a
/// signal handler, so it only writes and sets the terminal's modes back.
using TerminalRestorer = void (*)();
void OnTerminalRestore(TerminalRestorer restorer);
void RestoreTerminal();
/// True once RestoreTerminal has begun: the process is ending, and nothing more may be drawn. A
/// drawer that registers its restorer first and then checks this before each change cannot slip
/// a change past the restore.
bool TerminalRestoreBegun();

/// Ends the process on Ctrl+C, SIGTERM and SIGHUP as it would have ended anyway, but after
/// RestoreTerminal. A signal the process was started to ignore stays ignored.
void RestoreTerminalOnSignals();

/// Whether the process is in the terminal's foreground, where it may change the terminal's modes
/// and draw on it without stopping or painting over another program.
bool InTerminalForeground();

/// Stops the terminal echoing typed characters; lines are still read whole. False when its modes
/// cannot be changed. RestoreEcho puts back what was taken away, also from a signal handler.
bool SuppressEcho();
void RestoreEcho();

}  // namespace platform::posix
