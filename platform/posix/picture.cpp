// SPDX-License-Identifier: GPL-2.0-or-later
// Pictures on the console window on Linux: a built-in diagram drawn over the whole controlling
// terminal on its alternate screen, until the process ends: in real pixels where the terminal
// has them (kitty graphics, else sixel), elsewhere in characters with the diagram's texts
// written over it, legible at any size.
#include "platform/posix/picture.h"

#include <algorithm>
#include <atomic>
#include <span>
#include <string>
#include <utility>

#include "graphics/frame.h"
#include "graphics/monochrome_bitmap.h"
#include "platform/platform.h"
#include "platform/posix/embedded_resources.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"
#include "terminal/terminal_query.h"

namespace platform {

namespace {

using graphics::Graphics;

// A diagram as the viewer holds it: the bitmap, and its texts with their places.
struct Diagram {
  graphics::MonochromeBitmap picture;
  std::span<const graphics::Label> labels;
};

// The terminal as the viewer's one drawing surface; only the painting worker touches it after
// the main thread has taken it.
struct TerminalSurface {
  terminal::ScreenSize size;  // the size `frame` was drawn for
  std::string frame;          // the whole picture, ready to send
};

// The painter's wake-up, set with each request, so that it sleeps until one comes.
std::atomic<Wake*> painterWake{nullptr};
static_assert(std::atomic<Wake*>::is_always_lock_free, "a repaint is asked for in signal handlers");

void WakePainter() {
  if (Wake* const wake = painterWake.load()) wake->Set();
}

std::string ComposeFrame(const Diagram& diagram, terminal::ScreenSize size) {
  const terminal::TerminalDescription& terminal = terminal::DescribeTerminal();
  if (terminal.graphics == Graphics::PlainText) {
    return graphics::PlainTextFrame(diagram.picture, diagram.labels, size.columns, size.rows);
  }
  const bool pixels = terminal.graphics == Graphics::Sixel || terminal.graphics == Graphics::Kitty;
  if (pixels && size.pixels.Known()) {
    return graphics::ImageFrame(diagram.picture, terminal.graphics, size.pixels, terminal.sixelLimit);
  }
  const Graphics characters = terminal.graphics == Graphics::Blocks ? Graphics::Blocks : Graphics::Braille;
  return graphics::TextFrame(diagram.picture, diagram.labels, characters, size.columns, size.rows);
}

}  // namespace

namespace posix {

long TakeViewerInput(char* buffer, long count) {
  count = terminal::TakeTerminalAnswers(buffer, count);
  if (count == 0 || !terminal::RepaintKeyArmed()) return count;
  char* const end = buffer + count;
  char* const kept = std::remove(buffer, end, terminal::RepaintKey);
  if (kept != end) terminal::RequestRepaint();
  return kept - buffer;
}

}  // namespace posix

BitmapHandle LoadBitmap(int id) {
  const std::optional<std::string_view> dib = FindResource(RT_BITMAP, id);
  if (!dib) return nullptr;
  std::optional<graphics::MonochromeBitmap> picture = graphics::ReadMonochromeDib(*dib);
  if (!picture) return nullptr;
  // Held until the process ends, as the viewer keeps it.
  return new Diagram{std::move(*picture), posix::EmbeddedLabels(id)};
}

SurfaceHandle GetConsoleSurface() {
  // A program in the background would stop at its first change of the terminal's modes, or draw
  // over the one in the foreground.
  if (terminal::TerminalDescriptor() < 0 || !terminal::InTerminalForeground()) return nullptr;
  static TerminalSurface* const surface = [] {
    terminal::PrepareScreen(terminal::Keys::Lines);
    terminal::OnRepaintRequest(WakePainter);
    terminal::DescribeTerminal();
    return new TerminalSurface;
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
  const Diagram& diagram = *static_cast<const Diagram*>(image);
  if (diagram.picture.Empty()) return;
  // Nothing changed since the last picture: nothing to send, not even a question.
  if (!terminal::TakeRepaintRequest()) return;
  const terminal::ScreenSize size = terminal::ReadScreenSize();
  // No size yet: a size change asks again. Plain lines need none.
  const bool plain = terminal::DescribeTerminal().graphics == Graphics::PlainText;
  if ((size.columns <= 0 || size.rows <= 0) && !plain) return;
  if (size != surface.size || surface.frame.empty()) {
    surface.frame = ComposeFrame(diagram, size);
    surface.size = size;
  }
  terminal::DrawOnScreen(surface.frame, terminal::DescribeTerminal().graphics);
}

}  // namespace platform
