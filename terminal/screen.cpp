// SPDX-License-Identifier: GPL-2.0-or-later
// A full-screen picture on the controlling terminal.
#include "terminal/screen.h"

#include <sys/ioctl.h>

#include <atomic>
#include <optional>
#include <string>

#include "terminal/terminal.h"
#include "terminal/terminal_query.h"

namespace terminal {

namespace {

using graphics::Graphics;

std::atomic<bool> repaintRequested{true};  // set at start for the first picture
static_assert(std::atomic<bool>::is_always_lock_free, "RequestRepaint runs in signal handlers");
std::atomic<void (*)()> repaintWaker{nullptr};

// The give-back may run on another thread while a picture is drawn, or in a signal handler. A
// picture is drawn only in a turn, taken after the give-back is registered, so nothing is drawn
// after it, and no part of a picture lands on the user's own screen.
std::atomic<bool> screenTaken{false};  // the alternate screen is up, the cursor hidden, echo off
std::atomic<Graphics> takenWith{Graphics::Braille};
std::atomic<Keys> keysRead{Keys::Lines};

// Puts back what TakeScreen changed; only async-signal-safe calls. The screen counts as taken
// until all of it is sent: a signal whose handler cuts in sends it all again, which the
// sequences bear, rather than nothing.
void GiveScreenBack() {
  WaitForTurnOnOtherThread();
  if (screenTaken.load()) {
    const Graphics graphics = takenWith;
    if (graphics != Graphics::PlainText) {
      if (graphics == Graphics::Sixel || graphics == Graphics::Kitty) SendToTerminal(EraseDisplay);  // images go too
      if (graphics == Graphics::Sixel) SendToTerminal(SixelScrollingOn);
      SendToTerminal(DefaultColours);
      // A terminal without an alternate screen (the Linux console) keeps the picture where the
      // user's screen was: it is cleared.
      if (!DescribeTerminal().alternateScreen) {
        SendToTerminal(EraseDisplay);
        SendToTerminal(CursorHome);
      }
      SendToTerminal(ShowCursor);
      SendToTerminal(LeaveAlternateScreen);
    }
    screenTaken = false;
  }
  // Also the modes of a question to the terminal still waiting for its answers.
  RestoreModes();
}

void TakeScreen(Graphics graphics) {
  takenWith = graphics;
  screenTaken = true;
  // Plain lines go to a terminal that takes nothing else: its modes and screen stay the user's.
  if (graphics == Graphics::PlainText) return;
  if (keysRead == Keys::Lines)
    TakeModesForPicture();
  else
    TakeModesForKeys();
  std::string sequence(EnterAlternateScreen);
  sequence += HideCursor;
  if (graphics == Graphics::Sixel) sequence += SixelScrollingOff;
  SendToTerminal(sequence);
}

// The cell's size as the terminal last said it, and the window's size it was said for; kept by the
// one thread that draws.
graphics::PixelSize CellSize(const winsize& size) {
  static graphics::PixelSize cell = DescribeTerminal().cell;
  static winsize askedFor = size;
  // A new font changes the cells, and the window's size in cells with it: a terminal that tells
  // the cell's size is asked again at every change of the window's size.
  if (cell.Known() && (size.ws_col != askedFor.ws_col || size.ws_row != askedFor.ws_row ||
                       size.ws_xpixel != askedFor.ws_xpixel || size.ws_ypixel != askedFor.ws_ypixel)) {
    askedFor = size;
    if (const std::optional<graphics::PixelSize> asked = AskCellSizeAgain()) cell = *asked;
  }
  return cell;
}

}  // namespace

ScreenSize ReadScreenSize() {
  winsize size{};
  if (ioctl(TerminalDescriptor(), TIOCGWINSZ, &size) != 0) return {};
  ScreenSize screen{size.ws_col, size.ws_row, {}};
  if (screen.columns <= 0 || screen.rows <= 0) return screen;
  graphics::PixelSize cell = CellSize(size);
  // The kernel's pixel size may count the window's border in (xterm): a cell is what it holds
  // whole, and the border, narrower than a cell, drops out.
  if (!cell.Known() && size.ws_xpixel > 0 && size.ws_ypixel > 0) {
    cell = {size.ws_xpixel / screen.columns, size.ws_ypixel / screen.rows};
  }
  if (cell.Known()) screen.pixels = {screen.columns * cell.width, screen.rows * cell.height};
  return screen;
}

void PrepareScreen(Keys keys) {
  static const bool prepared = [keys] {
    keysRead = keys;
    OnTerminalRestore(GiveScreenBack);
    RestoreTerminalOnSignals();
    HandleJobControl(RequestRepaint, RequestRepaint);
    return true;
  }();
  (void)prepared;
}

bool DrawOnScreen(std::string_view frame, Graphics graphics) {
  const TerminalTurn turn;
  if (!turn) return false;  // the terminal is being given back; its return asks for a repaint
  // Continued in the background: the picture comes back with the next `fg`, which continues the
  // process again. Only a picture that is really drawn takes the terminal.
  if (!screenTaken) {
    if (!InTerminalForeground()) return false;
    TakeScreen(graphics);
  }
  SendToTerminal(frame);
  return true;
}

void RequestRepaint() {
  repaintRequested.store(true);
  if (void (*const waker)() = repaintWaker.load()) waker();
}

bool TakeRepaintRequest() { return repaintRequested.exchange(false); }

void OnRepaintRequest(void (*waker)()) { repaintWaker = waker; }

}  // namespace terminal
