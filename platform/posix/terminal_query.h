// SPDX-License-Identifier: GPL-2.0-or-later
// What the terminal can show: asked once, with a short wait, so that a terminal that answers
// nothing costs no more than that wait.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace platform::posix {

/// How the viewer's picture is drawn.
enum class Graphics { Braille, Sixel, Kitty };

/// A size in pixels; 0 where unknown.
struct PixelSize {
  int width = 0;
  int height = 0;
  bool Known() const { return width > 0 && height > 0; }
  bool operator==(const PixelSize&) const = default;
};

/// What the terminal said about itself.
struct TerminalAnswers {
  bool complete = false;       // the device attributes came, so everything asked before them did
  bool kittyGraphics = false;  // the kitty graphics query was answered OK
  bool sixel = false;          // the device attributes hold 4
  PixelSize textArea;          // CSI 14 t
  PixelSize cell;              // CSI 16 t
  PixelSize sixelLimit;        // the largest sixel image drawn
};

/// How long the viewer waits for the answers.
inline constexpr std::chrono::milliseconds TerminalAnswerTimeout{100};

/// Sends the queries to the terminal, which must be set to pass each byte at once without echo,
/// and collects the answers until the device attributes come or `timeout` ends. The answers are
/// read from the terminal here, or by the reader of standard input when that is the terminal and
/// already waits on it (see TakeTerminalAnswers): the bytes go to whoever reads first.
TerminalAnswers AskTerminal(std::chrono::milliseconds timeout);

/// Hands what standard input's reader got from the terminal to a query under way: true when the
/// bytes were taken (they are answers, or keys typed during the short wait, which are lost).
bool TakeTerminalAnswers(const char* buffer, long count);

/// The answers found in `input`, what a terminal sent back to the queries, in any order.
TerminalAnswers ParseTerminalAnswers(std::string_view input);

/// The graphics the environment's TESSALINE_GRAPHICS asks for ("sixel", "kitty", "braille");
/// nothing when it is unset or names none of them.
std::optional<Graphics> ForcedGraphics(const char* setting);

/// The best the terminal offers: kitty graphics, else sixel, else braille.
Graphics ChooseGraphics(const TerminalAnswers& answers);

}  // namespace platform::posix
