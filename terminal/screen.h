// SPDX-License-Identifier: GPL-2.0-or-later
// A full-screen picture on the controlling terminal, for the schematic viewer and
// tessaline-display alike: taken at the first picture (alternate screen, cursor hidden, echo off),
// redrawn on request, and given back on every way out and for as long as Ctrl+Z stops the process.
#pragma once

#include <string_view>

#include "graphics/frame.h"

namespace terminal {

/// How the program reads its keys while the picture is up: whole lines (the viewer waits for
/// Enter, Ctrl+L asks for a repaint) or each key at once (the display's q).
enum class Keys { Lines, Single };

/// The screen's size in cells, and in pixels the text area those cells cover (never the window's
/// border, which some terminals count in): 0 where unknown.
struct ScreenSize {
  int columns = 0;
  int rows = 0;
  graphics::PixelSize pixels;
  bool operator==(const ScreenSize&) const = default;
};
ScreenSize ReadScreenSize();

/// Installs the give-back on every way out and the job control handlers, once; `keys` chooses the
/// modes taken with the screen.
void PrepareScreen(Keys keys);

/// Sends `frame`, drawn with `graphics`, taking the screen first where it is not yet taken. False
/// and nothing sent while that may not be: the terminal being given back, a stop, the process in
/// the background (it draws again when a repaint is asked for, as the return from a stop does).
bool DrawOnScreen(std::string_view frame, graphics::Graphics graphics);

/// The one place where a repaint is asked for: on a change of the terminal's size (SIGWINCH), on
/// the return from a stop (SIGCONT), on the RepaintKey, and by the caller. Async-signal-safe: it
/// sets a lock-free flag and calls the waker.
void RequestRepaint();
/// Takes the request: true when one was made since the last call.
bool TakeRepaintRequest();
/// The function that wakes the drawer on a request; it runs in signal handlers.
void OnRepaintRequest(void (*waker)());

}  // namespace terminal
