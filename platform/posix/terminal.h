// SPDX-License-Identifier: GPL-2.0-or-later
// The controlling terminal on Linux, the stand-in for the console window; every escape sequence
// the program sends lives here.
#pragma once

#include <signal.h>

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
inline constexpr std::string_view CursorHome = "\033[H";
// Erases the screen and, in the terminals that keep them apart, the images on it.
inline constexpr std::string_view EraseDisplay = "\033[2J";

// Real pixels. A sixel image: the start up to its raster attributes (1:1 pixel aspect, pixels
// left blank stay as they are), then width;height, the palette and the bands. A kitty graphics
// command: the start, keys, ';' and its payload. Both end with the string terminator.
inline constexpr std::string_view SixelStart = "\033P0;1;0q\"1;1;";
inline constexpr std::string_view KittyGraphicsStart = "\033_G";
inline constexpr std::string_view StringTerminator = "\033\\";
// An image that reaches the bottom row would scroll the screen in a terminal with sixel
// scrolling on; off, it is drawn from the top left corner and the cursor stays.
inline constexpr std::string_view SixelScrollingOff = "\033[?80h";
inline constexpr std::string_view SixelScrollingOn = "\033[?80l";

// What the viewer asks before it draws: whether kitty graphics work (a 1 x 1 image queried, not
// kept), the text area and one cell in pixels, the sixel size limit, and the primary device
// attributes, which every terminal answers.
inline constexpr std::string_view KittyGraphicsQuery = "\033_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\033\\";
inline constexpr std::string_view TextAreaSizeQuery = "\033[14t";
inline constexpr std::string_view CellSizeQuery = "\033[16t";
// The largest sixel image the terminal can draw (xterm drops a larger one whole); xterm answers
// only with the third parameter present.
inline constexpr std::string_view SixelLimitQuery = "\033[?2;4;0S";
inline constexpr std::string_view PrimaryDeviceAttributesQuery = "\033[c";

// Typed in the viewer, it asks for the picture to be drawn again, as in full-screen programs.
inline constexpr char RepaintKey = '\f';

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

/// Ends the process on every signal that ends it by default (Ctrl+C, Ctrl+\, SIGTERM, SIGHUP, a
/// fault, ...) as it would have ended anyway, core dump included, but after RestoreTerminal. A
/// signal the process was started to ignore, or that has a handler already, stays as it is.
void RestoreTerminalOnSignals();

/// The signals whose handlers give the terminal back or take it again: the ending signals that
/// come from outside, and the job control and window size signals. Each such handler runs with
/// all of them blocked, and a thread blocks them while it draws, so that no handler cuts into a
/// picture under way.
sigset_t TerminalSignals();

/// Whether the process is in the terminal's foreground, where it may change the terminal's modes
/// and draw on it without stopping or painting over another program.
bool InTerminalForeground();

/// The terminal's modes for reading its answers: no echo, each byte passed on at once (a read
/// still waits for one). False when its modes cannot be changed.
bool TakeModesForAnswers();
/// The terminal's modes while the picture is up: no echo, lines still read whole, and the
/// RepaintKey passed on at once (it ends a piece of input as a line end would, but is no line end).
bool TakeModesForPicture();
/// Puts back every mode that was taken, also from a signal handler.
void RestoreModes();
/// Whether the modes of TakeModesForPicture are in force on the terminal that standard input reads.
bool RepaintKeyArmed();

}  // namespace platform::posix
