// SPDX-License-Identifier: GPL-2.0-or-later
// The controlling terminal on Linux, shared by the program's console window stand-in and
// tessaline-display: its modes, the window's state and title, and giving all of it back on every
// way out (the end, a signal, Ctrl+Z until `fg`).
#pragma once

#include <signal.h>

#include <string_view>

#include "terminal/sequences.h"

namespace terminal {

/// The controlling terminal, opened once for reading and writing; -1 when the process has none.
int TerminalDescriptor();

/// Sends `bytes` to the controlling terminal, never to standard output; nothing without one.
void SendToTerminal(std::string_view bytes);

/// What a user of the terminal changed, to be undone when the process ends. It may run in a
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

/// The same for the faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), in place of any handler there
/// is, a sanitizer's too: for a program whose fault must give the terminal back before anything
/// else is said about it (tessaline-display, whose screen would hide the report).
void RestoreTerminalOnFaults();

/// The signals whose handlers give the terminal back or take it again: the ending signals that
/// come from outside, and the job control and window size signals. Each such handler runs with
/// all of them blocked, and a thread blocks them during its turn (TerminalTurn), so that no
/// handler cuts into a picture under way.
sigset_t TerminalSignals();

/// A stretch of work on the terminal (a picture sent, a question asked) that no give-back cuts
/// into: the terminal's signals are blocked on this thread meanwhile, and a give-back on another
/// thread waits for the turn to end (WaitForTurnOnOtherThread). It is allowed only while the
/// terminal is neither being given back nor held by a stop.
class TerminalTurn {
 public:
  TerminalTurn();
  ~TerminalTurn();
  TerminalTurn(const TerminalTurn&) = delete;
  TerminalTurn& operator=(const TerminalTurn&) = delete;
  explicit operator bool() const { return allowed_; }

 private:
  sigset_t previousMask_{};
  bool allowed_ = false;
};
/// Waits, a short while at most, for a turn under way on another thread; async-signal-safe.
void WaitForTurnOnOtherThread();

/// Whether the process is in the terminal's foreground, where it may change the terminal's modes
/// and draw on it without stopping or painting over another program.
bool InTerminalForeground();

/// The terminal's modes for reading its answers: no echo, each byte passed on at once (a read
/// still waits for one). False when its modes cannot be changed.
bool TakeModesForAnswers();
/// The terminal's modes while the viewer's picture is up: no echo, lines still read whole, and
/// the RepaintKey passed on at once (it ends a piece of input as a line end would, but is none).
bool TakeModesForPicture();
/// The terminal's modes for a program that reads single keys: no echo, each key at once; Ctrl+C,
/// Ctrl+\ and Ctrl+Z still give their signals.
bool TakeModesForKeys();
/// Puts back every mode that was taken, also from a signal handler.
void RestoreModes();
/// Keeps the modes of TakeModesForAnswers for answers still to come, until
/// ReleaseModesHeldForAnswers gives them back, or the picture or the keys take the modes over.
void HoldModesForAnswers();
void ReleaseModesHeldForAnswers();
/// Whether the modes of TakeModesForPicture are in force on the terminal that standard input reads.
bool RepaintKeyArmed();

/// The window: iconified (and brought back only when this process iconified it, also after an
/// ending signal), or maximized until the terminal is given back, when it gets the size in cells
/// it had before, as it does for as long as Ctrl+Z stops the process.
void IconifyWindow();
void DeiconifyWindow();
void MaximizeWindow();
/// For a stop: the window's size as the user had it while the process is stopped, and maximized
/// again when it goes on. Async-signal-safe.
void GiveWindowBack();
void TakeWindowAgain();

/// Sets the window's title; the user's title comes back when the terminal is given back.
void SetTitle(std::string_view title);

/// Ctrl+Z: the terminal given back (every restorer run, the window's size too), the process
/// stopped, and on its return in the foreground the window taken again and `onContinue` called.
/// Installed for SIGTSTP unless the process was started with it ignored; SIGCONT and SIGWINCH call
/// `onChange`. Both callbacks run in a signal handler; a null one leaves the one set before.
void HandleJobControl(void (*onContinue)(), void (*onChange)());
/// True while Ctrl+Z holds the terminal given back.
bool StoppedByUser();

}  // namespace terminal
