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

/// Where the terminal is, as the environment tells: inside tmux or screen, on the Linux console,
/// or on a terminal that takes no escape sequence at all (TERM dumb, or no TERM).
struct TerminalSetting {
  bool multiplexer = false;
  bool linuxConsole = false;
  bool dumb = false;
};
TerminalSetting SettingFrom(const char* term, const char* tmux);

/// Whether the controlling terminal, as TERM names it, takes no escape sequence: it is then sent
/// plain text alone, and asked nothing.
bool DumbTerminal();

/// What the terminal understands, decided from the setting and its answers (`answers` nothing
/// when it was not asked): a terminal inside a multiplexer, or that named itself as other than
/// xterm or mlterm, gets no window operations; the Linux console, whose font has no braille,
/// gets blocks; a dumb terminal plain text, whatever is forced.
TerminalDescription Describe(const TerminalSetting& setting, std::optional<Graphics> forced,
                             const std::optional<TerminalAnswers>& answers);

/// The description of the controlling terminal: asked once, on first use, in the foreground.
const TerminalDescription& DescribeTerminal();

/// How long the viewer waits for the answers.
inline constexpr std::chrono::milliseconds TerminalAnswerTimeout{100};
/// How long, from the question, answers that came too late for it (a slow link) are still waited
/// for when the terminal is given back, so that none is left for the next program.
inline constexpr std::chrono::milliseconds LateAnswerTimeout{1000};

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

/// Takes out of what standard input's reader got from the terminal the bytes that belong to the
/// questions, and returns the count left in `buffer`: all of them while a question waits (they
/// are answers, or keys typed during the short wait, which are lost), and afterwards the answers
/// that came too late, until the last one has come.
long TakeTerminalAnswers(char* buffer, long count);

/// Whether answers to a question are still to come: the device attributes' answer, the last one,
/// has not been read yet.
bool AnswersOutstanding();

/// Reads and drops the answers still to come, waiting for them until LateAnswerTimeout after the
/// question at most, and then drops whatever else waits in the terminal's input if the last one
/// never came. For the give-back: async-signal-safe, and done only in the foreground.
void DropLateAnswers();

/// Picks the terminal's answers out of the bytes read from it, one byte at a time and across
/// reads: control sequences, and the strings of a name or a graphics answer. A line end is never
/// part of one, so no Enter is lost to it. Async-signal-safe.
class AnswerStream {
 public:
  /// True when `byte` belongs to an answer.
  bool Take(char byte);
  /// True once the device attributes' answer, the last one asked for, has been taken.
  bool LastAnswerTaken() const { return lastAnswerTaken_; }

 private:
  enum class State : unsigned char { Text, Escape, Control, String, StringEscape };
  State state_ = State::Text;
  bool firstParameter_ = false;
  bool privateAnswer_ = false;
  bool lastAnswerTaken_ = false;
};

/// The size of a cell asked again of a terminal that answered it before (a change of font alters
/// it, and the window's size in cells with it): nothing where it was not answered in time, or may
/// not be asked now.
std::optional<PixelSize> AskCellSizeAgain();

/// The answers found in `input`, what a terminal sent back to the queries, in any order.
TerminalAnswers ParseTerminalAnswers(std::string_view input);

/// The graphics the environment's TESSALINE_GRAPHICS asks for ("sixel", "kitty", "braille",
/// "blocks");
/// nothing when it is unset or names none of them.
std::optional<Graphics> ForcedGraphics(const char* setting);

/// The best the answers offer: kitty graphics, else sixel, else braille.
Graphics ChooseGraphics(const TerminalAnswers& answers);

}  // namespace terminal
