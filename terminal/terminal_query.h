// SPDX-License-Identifier: GPL-2.0-or-later
// What the terminal can show: asked once, with a short wait, so that a terminal that answers
// nothing costs no more than that wait.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "graphics/frame.h"

namespace terminal {

using graphics::Graphics;
using graphics::PixelSize;

/// What the terminal said about itself.
struct TerminalAnswers {
  bool complete = false;       // the device attributes came, so everything asked before them did
  bool kittyGraphics = false;  // the kitty graphics query was answered OK
  bool sixel = false;          // the device attributes hold 4
  PixelSize textArea;          // CSI 14 t
  PixelSize cell;              // CSI 16 t
  PixelSize sixelLimit;        // the largest sixel image drawn
  std::string name;            // the terminal's name and version, where it says them
};

/// What the program and the display know of their terminal, asked once.
struct TerminalDescription {
  Graphics graphics = Graphics::Braille;
  PixelSize cell;                 // one character cell in pixels, where the terminal says
  PixelSize sixelLimit;           // the largest sixel image the terminal draws, where it says
  bool windowOperations = false;  // it takes xterm's requests to maximize and resize its window
  bool alternateScreen = true;    // it keeps the user's screen apart from a full-screen picture
};

/// Where the terminal is, as the environment tells: inside tmux or screen, on the Linux console.
struct TerminalSetting {
  bool multiplexer = false;
  bool linuxConsole = false;
};
TerminalSetting SettingFrom(const char* term, const char* tmux);

/// What the terminal understands, decided from the setting and its answers (`answers` nothing
/// when it was not asked): a terminal inside a multiplexer, or that named itself as other than
/// xterm or mlterm, gets no window operations; the Linux console, whose font has no braille,
/// gets blocks.
TerminalDescription Describe(const TerminalSetting& setting, std::optional<Graphics> forced,
                             const std::optional<TerminalAnswers>& answers);

/// The description of the controlling terminal: asked once, on first use, in the foreground.
const TerminalDescription& DescribeTerminal();

/// How long the viewer waits for the answers.
inline constexpr std::chrono::milliseconds TerminalAnswerTimeout{100};

/// The questions asked first: the kitty graphics query only outside a multiplexer, which would
/// take it for the window's title.
std::string FirstQuestions(const TerminalSetting& setting);
/// Whether the sixel limit is still to be asked, of a terminal that draws sixel images.
bool AskSixelLimit(const TerminalAnswers& answers);

/// Sends `questions` (which end with the device attributes query) to the terminal, which must be
/// set to pass each byte at once without echo, and collects the answers until the device
/// attributes come or `timeout` ends. The answers are
/// read from the terminal here, or by the reader of standard input when that is the terminal and
/// already waits on it (see TakeTerminalAnswers): the bytes go to whoever reads first.
TerminalAnswers AskTerminal(std::string_view questions, std::chrono::milliseconds timeout);

/// Hands what standard input's reader got from the terminal to a query under way: true when the
/// bytes were taken (they are answers, or keys typed during the short wait, which are lost).
bool TakeTerminalAnswers(const char* buffer, long count);

/// The answers found in `input`, what a terminal sent back to the queries, in any order.
TerminalAnswers ParseTerminalAnswers(std::string_view input);

/// The graphics the environment's TESSALINE_GRAPHICS asks for ("sixel", "kitty", "braille",
/// "blocks");
/// nothing when it is unset or names none of them.
std::optional<Graphics> ForcedGraphics(const char* setting);

/// The best the answers offer: kitty graphics, else sixel, else braille.
Graphics ChooseGraphics(const TerminalAnswers& answers);

}  // namespace terminal
