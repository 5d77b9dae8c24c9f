// SPDX-License-Identifier: GPL-2.0-or-later
// Pictures on the console window on Linux: a built-in diagram drawn over the whole controlling
// terminal on its alternate screen, until the process ends: in real pixels where the terminal
// has them (kitty graphics, else sixel), in braille characters everywhere else.
#include "platform/posix/picture.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/bitmap_stretch.h"
#include "platform/posix/braille.h"
#include "platform/posix/kitty_graphics.h"
#include "platform/posix/monochrome_bitmap.h"
#include "platform/posix/sixel.h"
#include "platform/posix/terminal.h"
#include "platform/posix/terminal_query.h"

namespace platform {

namespace {

using posix::Graphics;
using posix::PixelSize;

// How long a handler that gives the terminal back waits for a picture that another thread is
// sending to go out whole.
constexpr int MostMillisecondsToWaitForPainter = 200;

struct TerminalSize {
  int columns = 0;
  int rows = 0;
  PixelSize pixels;
  bool operator==(const TerminalSize&) const = default;
};

// The terminal as the viewer's one drawing surface; only the painting worker touches it after
// the main thread has taken it.
struct TerminalSurface {
  Graphics graphics = Graphics::Braille;
  PixelSize cell;        // one character cell in pixels, for terminals whose size ioctl gives none
  PixelSize sixelLimit;  // the largest sixel image the terminal draws, where it says
  TerminalSize size;     // the size `frame` was drawn for
  std::string frame;     // the whole picture, ready to send
};

// Set by RequestRepaint and taken by the painter; set at start for the first picture.
std::atomic<bool> repaintRequested{true};
static_assert(std::atomic<bool>::is_always_lock_free, "RequestRepaint runs in signal handlers");
// The painter's wake-up, set with each request, so that it sleeps until one comes.
std::atomic<Wake*> painterWake{nullptr};
static_assert(std::atomic<Wake*>::is_always_lock_free, "RequestRepaint runs in signal handlers");

// The restorers may run on the main thread while the worker draws, or in a signal handler. The
// worker draws only in a turn, which it takes after its restorer is registered and only while the
// terminal is neither being given back nor held by a stop; the restorer lets a turn under way on
// another thread end first, and the painting thread blocks the terminal's signals during its
// turn, so a handler never cuts into a picture. So nothing is drawn after the restore, and no part
// of a picture lands on the user's own screen.
std::atomic<pid_t> paintingThread{0};
std::atomic<bool> terminalTaken{false};  // the alternate screen is up, the cursor hidden, echo off
std::atomic<bool> stoppedByUser{false};  // Ctrl+Z gave the terminal back until the process goes on
std::atomic<Graphics> takenWith{Graphics::Braille};

class PaintingTurn {
 public:
  PaintingTurn() {
    const sigset_t terminalSignals = posix::TerminalSignals();
    pthread_sigmask(SIG_BLOCK, &terminalSignals, &previousMask_);
    paintingThread = gettid();
    allowed_ = !posix::TerminalRestoreBegun() && !stoppedByUser;
  }
  ~PaintingTurn() {
    paintingThread = 0;
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }
  PaintingTurn(const PaintingTurn&) = delete;
  PaintingTurn& operator=(const PaintingTurn&) = delete;
  explicit operator bool() const { return allowed_; }

 private:
  sigset_t previousMask_{};
  bool allowed_ = false;
};

void WaitForPainterOnOtherThread() {
  // A fault on the painting thread itself: the interrupted picture never goes on.
  const pid_t self = gettid();
  for (int waited = 0; waited < MostMillisecondsToWaitForPainter; ++waited) {
    const pid_t painter = paintingThread;
    if (painter == 0 || painter == self) return;
    const timespec oneMillisecond{0, 1'000'000};
    nanosleep(&oneMillisecond, nullptr);
  }
}

// Puts back what TakeTerminal changed; only async-signal-safe calls.
void GiveTerminalBack() {
  WaitForPainterOnOtherThread();
  if (terminalTaken.exchange(false)) {
    if (takenWith != Graphics::Braille) posix::SendToTerminal(posix::EraseDisplay);  // images go too
    if (takenWith == Graphics::Sixel) posix::SendToTerminal(posix::SixelScrollingOn);
    posix::SendToTerminal(posix::DefaultColours);
    posix::SendToTerminal(posix::ShowCursor);
    posix::SendToTerminal(posix::LeaveAlternateScreen);
  }
  // Also the modes of a question to the terminal still waiting for its answers.
  posix::RestoreModes();
}

// Ctrl+Z: the user's own screen and modes come back while the process is stopped, and the
// picture returns when it goes on. Runs with every terminal signal blocked.
void StopWithTerminalGivenBack(int signalNumber) {
  const int savedErrno = errno;
  stoppedByUser = true;
  GiveTerminalBack();
  struct sigaction ours {};
  sigaction(signalNumber, nullptr, &ours);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
  // Unblocked, the signal stops the process here; a process group that may not stop (no shell
  // left to continue it) lets it go and runs on at once.
  sigset_t stopSignal;
  sigemptyset(&stopSignal);
  sigaddset(&stopSignal, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &stopSignal, nullptr);
  pthread_sigmask(SIG_BLOCK, &stopSignal, nullptr);
  sigaction(signalNumber, &ours, nullptr);
  stoppedByUser = false;
  posix::RequestRepaint();
  errno = savedErrno;
}

void RepaintOnSignal(int) { posix::RequestRepaint(); }

void HandleJobControlSignals() {
  struct sigaction action {};
  action.sa_mask = posix::TerminalSignals();
  // No SA_RESTART: the main thread's read ends with EINTR and goes on, so that a sanitizer that
  // holds a signal until the interrupted call returns hands it on at once.
  action.sa_flags = 0;
  for (const int signalNumber : {SIGTSTP, SIGCONT, SIGWINCH}) {
    struct sigaction current {};
    // A stop the process was started to ignore stays ignored.
    if (sigaction(signalNumber, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        current.sa_handler != SIG_DFL) {
      continue;
    }
    action.sa_handler = signalNumber == SIGTSTP ? StopWithTerminalGivenBack : RepaintOnSignal;
    sigaction(signalNumber, &action, nullptr);
  }
}

void TakeTerminal(Graphics graphics) {
  static const bool handlersInstalled = [] {
    posix::RestoreTerminalOnSignals();
    HandleJobControlSignals();
    return true;
  }();
  (void)handlersInstalled;
  takenWith = graphics;
  terminalTaken = true;
  posix::TakeModesForPicture();
  std::string sequence(posix::EnterAlternateScreen);
  sequence += posix::HideCursor;
  if (graphics == Graphics::Sixel) sequence += posix::SixelScrollingOff;
  posix::SendToTerminal(sequence);
}

TerminalSize ReadTerminalSize(PixelSize cell) {
  winsize size{};
  if (ioctl(posix::TerminalDescriptor(), TIOCGWINSZ, &size) != 0) return {};
  TerminalSize result{size.ws_col, size.ws_row, {size.ws_xpixel, size.ws_ypixel}};
  if (!result.pixels.Known() && cell.Known()) {
    result.pixels = {result.columns * cell.width, result.rows * cell.height};
  }
  return result;
}

void AppendCursorPosition(std::string& frame, int row, int column) {
  frame += posix::CursorPositionStart;
  frame += std::to_string(row);
  frame += posix::CursorPositionSeparator;
  frame += std::to_string(column);
  frame += posix::CursorPositionEnd;
}

// The picture stretched over every cell of the terminal. Each row is placed on its own, so that a
// row can never run into the next one, and nothing is written past the last cell, which would
// scroll the screen.
std::string BrailleFrame(const posix::MonochromeBitmap& picture, TerminalSize size) {
  const std::vector<std::string> rows = posix::BrailleRows(posix::StretchBlackOnWhite(
      picture, size.columns * posix::BrailleCellWidth, size.rows * posix::BrailleCellHeight));
  std::string frame(posix::BlackOnWhite);
  for (std::size_t row = 0; row < rows.size(); ++row) {
    AppendCursorPosition(frame, static_cast<int>(row) + 1, 1);
    frame += rows[row];
  }
  frame += posix::DefaultColours;
  return frame;
}

// The picture stretched over the window's pixels, as one image from the top left corner; a sixel
// image no larger than the terminal draws, so that the whole diagram shows, if smaller.
std::string ImageFrame(const posix::MonochromeBitmap& picture, Graphics graphics, PixelSize pixels,
                       PixelSize sixelLimit) {
  if (graphics == Graphics::Sixel && sixelLimit.Known()) {
    pixels = {std::min(pixels.width, sixelLimit.width), std::min(pixels.height, sixelLimit.height)};
  }
  const posix::MonochromeBitmap stretched = posix::StretchBlackOnWhite(picture, pixels.width, pixels.height);
  std::string frame(posix::EraseDisplay);
  frame += posix::CursorHome;
  frame += graphics == Graphics::Kitty ? posix::KittyImage(stretched) : posix::SixelImage(stretched);
  return frame;
}

std::string ComposeFrame(const posix::MonochromeBitmap& picture, const TerminalSurface& surface, TerminalSize size) {
  if (surface.graphics == Graphics::Braille || !size.pixels.Known()) return BrailleFrame(picture, size);
  return ImageFrame(picture, surface.graphics, size.pixels, surface.sixelLimit);
}

// Asks the terminal what it can show, unless the environment says so; a terminal that answers
// nothing costs the short wait and gets braille.
void LearnWhatTheTerminalShows(TerminalSurface& surface) {
  const std::optional<Graphics> forced = posix::ForcedGraphics(getenv("TESSALINE_GRAPHICS"));
  if (forced == Graphics::Braille) return;
  // A turn like a picture's: the restorer waits for the short question to end, and nothing
  // changes the terminal's modes once it has begun.
  const PaintingTurn turn;
  if (!turn || !posix::TakeModesForAnswers()) return;
  const posix::TerminalAnswers answers = posix::AskTerminal(posix::TerminalAnswerTimeout);
  posix::RestoreModes();
  surface.graphics = forced.value_or(posix::ChooseGraphics(answers));
  surface.cell = answers.cell;
  surface.sixelLimit = answers.sixelLimit;
  if (!surface.cell.Known() && answers.textArea.Known()) {
    const TerminalSize size = ReadTerminalSize({});
    if (size.columns > 0 && size.rows > 0) {
      surface.cell = {answers.textArea.width / size.columns, answers.textArea.height / size.rows};
    }
  }
}

}  // namespace

namespace posix {

void RequestRepaint() {
  repaintRequested.store(true);
  if (Wake* const wake = painterWake.load()) wake->Set();
}

long TakeViewerInput(char* buffer, long count) {
  if (TakeTerminalAnswers(buffer, count)) return 0;
  if (!RepaintKeyArmed()) return count;
  char* const end = buffer + count;
  char* const kept = std::remove(buffer, end, RepaintKey);
  if (kept != end) RequestRepaint();
  return kept - buffer;
}

}  // namespace posix

BitmapHandle LoadBitmap(int id) {
  const std::optional<std::string_view> dib = FindResource(RT_BITMAP, id);
  if (!dib) return nullptr;
  std::optional<posix::MonochromeBitmap> picture = posix::ReadMonochromeDib(*dib);
  if (!picture) return nullptr;
  // Held until the process ends, as the viewer keeps it.
  return new posix::MonochromeBitmap(std::move(*picture));
}

SurfaceHandle GetConsoleSurface() {
  // A program in the background would stop at its first change of the terminal's modes, or draw
  // over the one in the foreground.
  if (posix::TerminalDescriptor() < 0 || !posix::InTerminalForeground()) return nullptr;
  static TerminalSurface* const surface = [] {
    posix::OnTerminalRestore(GiveTerminalBack);
    auto* taken = new TerminalSurface;
    LearnWhatTheTerminalShows(*taken);
    return taken;
  }();
  return surface;
}

void WakeOnRepaintRequest(SurfaceHandle surface, Wake* wake) {
  if (surface != nullptr) painterWake = wake;
}

// The terminal tells of every change through the requests, and nothing paints over the picture.
std::int64_t NextRepaint(SurfaceHandle) { return Never; }

void PaintStretched(SurfaceHandle surfaceHandle, BitmapHandle image) {
  if (surfaceHandle == nullptr || image == nullptr) return;
  TerminalSurface& surface = *static_cast<TerminalSurface*>(surfaceHandle);
  const posix::MonochromeBitmap& picture = *static_cast<const posix::MonochromeBitmap*>(image);
  if (picture.Empty()) return;
  // Nothing changed since the last picture: nothing to send, not even a question.
  if (!repaintRequested.exchange(false)) return;

  const PaintingTurn turn;
  if (!turn) return;  // the terminal is being given back; its return asks for a repaint
  if (!terminalTaken) {
    // Continued in the background: the picture comes back with the next `fg`, which continues
    // the process again.
    if (!posix::InTerminalForeground()) return;
  }
  const TerminalSize size = ReadTerminalSize(surface.cell);
  if (size.columns <= 0 || size.rows <= 0) return;  // no size yet: a size change asks again
  // Only a picture that is really drawn takes the terminal: without one the user's own screen
  // stays in view.
  if (!terminalTaken) TakeTerminal(surface.graphics);
  if (size != surface.size || surface.frame.empty()) {
    surface.frame = ComposeFrame(picture, surface, size);
    surface.size = size;
  }
  posix::SendToTerminal(surface.frame);
}

}  // namespace platform
