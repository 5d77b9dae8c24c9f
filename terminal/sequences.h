// SPDX-License-Identifier: GPL-2.0-or-later
// Every escape sequence that the program and tessaline-display send to a terminal, in one place.
// Plain constants: the picture encoders use them too, and need no operating system.
#pragma once

#include <string_view>

namespace terminal {

// xterm's window operations and title; terminals that do not take them are not sent them.
inline constexpr std::string_view IconifyRequest = "\033[2t";
inline constexpr std::string_view DeiconifyRequest = "\033[1t";
inline constexpr std::string_view MaximizeRequest = "\033[9;1t";
// Ends the maximize in a terminal that keeps it as a state of its window (xterm).
inline constexpr std::string_view UnmaximizeRequest = "\033[9;0t";
// The window to a size in cells: start, rows, separator, columns, end. Gives the user's size back.
inline constexpr std::string_view ResizeStart = "\033[8;";
inline constexpr std::string_view ResizeSeparator = ";";
inline constexpr std::string_view ResizeEnd = "t";
inline constexpr std::string_view TitleStart = "\033]2;";
inline constexpr std::string_view TitleEnd = "\007";
// xterm's title stack: the user's title is pushed before the program's first title and popped
// when the terminal is given back. Terminals without the stack ignore both.
inline constexpr std::string_view PushTitle = "\033[22;0t";
inline constexpr std::string_view PopTitle = "\033[23;0t";

// A full-screen picture: drawn on the alternate screen, so that the user's own screen comes back
// as it was, with the cursor out of the way.
inline constexpr std::string_view EnterAlternateScreen = "\033[?1049h";
inline constexpr std::string_view LeaveAlternateScreen = "\033[?1049l";
inline constexpr std::string_view HideCursor = "\033[?25l";
inline constexpr std::string_view ShowCursor = "\033[?25h";
inline constexpr std::string_view BlackOnWhite = "\033[30;107m";
inline constexpr std::string_view DefaultColours = "\033[0m";
// The display's segments: a lit LED, and an unlit one, faint.
inline constexpr std::string_view LitSegmentColour = "\033[1;31m";
inline constexpr std::string_view DarkSegmentColour = "\033[2;31m";
// Cursor to a row and column, both counted from 1: start, row, separator, column, end.
inline constexpr std::string_view CursorPositionStart = "\033[";
inline constexpr std::string_view CursorPositionSeparator = ";";
inline constexpr std::string_view CursorPositionEnd = "H";
inline constexpr std::string_view CursorHome = "\033[H";
inline constexpr std::string_view EraseLineEnd = "\033[K";
inline constexpr std::string_view EraseBelow = "\033[J";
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

// What is asked before a picture is drawn: the terminal's name and version, whether kitty graphics
// work (a 1 x 1 image queried, not kept), the text area and one cell in pixels, and the primary
// device attributes, which every terminal answers; then, of a terminal that draws sixel images,
// the largest one it draws.
inline constexpr std::string_view NameQuery = "\033[>0q";
inline constexpr std::string_view KittyGraphicsQuery = "\033_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\033\\";
inline constexpr std::string_view TextAreaSizeQuery = "\033[14t";
inline constexpr std::string_view CellSizeQuery = "\033[16t";
// xterm drops a sixel image larger than this whole; it answers only with the third parameter.
inline constexpr std::string_view SixelLimitQuery = "\033[?2;4;0S";
inline constexpr std::string_view PrimaryDeviceAttributesQuery = "\033[c";

// Typed in the viewer, it asks for the picture to be drawn again, as in full-screen programs.
inline constexpr char RepaintKey = '\f';

}  // namespace terminal
