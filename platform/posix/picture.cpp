// Pictures on the console window on Linux: a built-in diagram drawn over the whole controlling
// terminal in braille characters, on the terminal's alternate screen, until the process ends.
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/bitmap_stretch.h"
#include "platform/posix/braille.h"
#include "platform/posix/monochrome_bitmap.h"
#include "platform/posix/terminal.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The painter hears of nothing that draws over the picture. With echo off little does, so the
// picture is sent again this often, and at once whenever the terminal's size changes.
constexpr std::chrono::milliseconds RefreshPeriod{500};

// How long the restorer waits for a picture that another thread is sending to go out whole.
constexpr int MostMillisecondsToWaitForPainter = 200;

struct TerminalSize {
  int columns = 0;
  int rows = 0;
  bool operator==(const TerminalSize&) const = default;
};

// The terminal as the viewer's one drawing surface; only the painting worker touches it.
struct TerminalSurface {
  TerminalSize size;  // the size `frame` was drawn for
  std::string frame;  // every cell of the terminal, ready to send
  Clock::time_point sentAt;
};

// The restorer may run on the main thread while the worker draws, or in a signal handler. The
// worker draws only in a turn, which it takes after its restorer is registered and only while the
// terminal is not being given back; the restorer lets a turn under way on another thread end
// first. So nothing is drawn after the restore, and no part of a picture lands on the user's own
// screen.
std::atomic<pid_t> paintingThread{0};
std::atomic<bool> terminalTaken{false};  // the alternate screen is up, the cursor hidden, echo off

class PaintingTurn {
 public:
  PaintingTurn() {
    paintingThread = gettid();
    allowed_ = !posix::TerminalRestoreBegun();
  }
  ~PaintingTurn() { paintingThread = 0; }
  PaintingTurn(const PaintingTurn&) = delete;
  PaintingTurn& operator=(const PaintingTurn&) = delete;
  explicit operator bool() const { return allowed_; }

 private:
  bool allowed_ = false;
};

void WaitForPainterOnOtherThread() {
  // In a signal handler on the painting thread itself, the interrupted picture never goes on.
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
  if (!terminalTaken) return;
  posix::SendToTerminal(posix::DefaultColours);
  posix::SendToTerminal(posix::ShowCursor);
  posix::SendToTerminal(posix::LeaveAlternateScreen);
  posix::RestoreEcho();
}

void TakeTerminal() {
  terminalTaken = true;
  posix::RestoreTerminalOnSignals();
  posix::SuppressEcho();
  std::string sequence(posix::EnterAlternateScreen);
  sequence += posix::HideCursor;
  posix::SendToTerminal(sequence);
}

TerminalSize ReadTerminalSize() {
  winsize size{};
  if (ioctl(posix::TerminalDescriptor(), TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_col, size.ws_row};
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
std::string ComposeFrame(const posix::MonochromeBitmap& picture, TerminalSize size) {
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

}  // namespace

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
    return new TerminalSurface;
  }();
  return surface;
}

void PaintStretched(SurfaceHandle surfaceHandle, BitmapHandle image) {
  if (surfaceHandle == nullptr || image == nullptr) return;
  TerminalSurface& surface = *static_cast<TerminalSurface*>(surfaceHandle);
  const posix::MonochromeBitmap& picture = *static_cast<const posix::MonochromeBitmap*>(image);
  const TerminalSize size = ReadTerminalSize();
  if (picture.Empty() || size.columns <= 0 || size.rows <= 0) return;

  const Clock::time_point now = Clock::now();
  const bool resized = size != surface.size;
  if (!resized && now - surface.sentAt < RefreshPeriod) return;
  if (resized) {
    surface.frame = ComposeFrame(picture, size);
    surface.size = size;
  }
  const PaintingTurn turn;
  if (!turn) return;  // the terminal is being given back: the process is ending
  // Only a picture that is really drawn takes the terminal: without one the user's own screen
  // stays in view.
  if (!terminalTaken) TakeTerminal();
  posix::SendToTerminal(surface.frame);
  surface.sentAt = now;
}

}  // namespace platform
