// SPDX-License-Identifier: GPL-2.0-or-later
// Pictures on the console window on Windows: a bitmap resource stretched over the window's
// client area through GDI. Where the console is a pseudo console, whose window is a hidden
// stand-in, the picture goes to a window of the program's own instead.
#include "platform/win32/console_window.h"
#include "platform/win32/diagram_window.h"
#include "platform/win32/windows_api.h"

namespace platform {

namespace {

// The viewer takes one image and one surface for the life of the process and paints from its
// one worker, so the memory surface that holds the image is made once and kept, never released.
struct ImageSource {
  HBITMAP image = nullptr;
  HDC memory = nullptr;
  int width = 0;
  int height = 0;
};

ImageSource source;

// The memory surface with `image` selected into it; false when the system cannot give one.
bool Select(HDC surface, HBITMAP image) {
  if (source.image == image) return source.memory != nullptr;
  BITMAP size{};
  if (::GetObjectA(image, sizeof size, &size) == 0) return false;
  if (source.memory == nullptr) source.memory = ::CreateCompatibleDC(surface);
  if (source.memory == nullptr || ::SelectObject(source.memory, image) == nullptr) return false;
  source = {image, source.memory, size.bmWidth, size.bmHeight};
  return true;
}

}  // namespace

BitmapHandle LoadBitmap(int id) {
  // Only 1 to 65535 are integer identifiers; anything else would be taken for a name's address.
  if (id < 1 || id > 0xFFFF) return nullptr;
  return ::LoadBitmapA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id));
}

SurfaceHandle GetConsoleSurface() {
  HWND window = win32::ConsoleWindow();
  // Without a console window GetDC would hand out the whole screen.
  if (window == nullptr) return nullptr;
  // A terminal such as Windows Terminal draws the console in a process of its own, and nothing
  // painted into the stand-in would ever be seen.
  if (win32::IsPseudoConsoleStandIn(window)) window = win32::OpenDiagramWindow();
  if (window == nullptr) return nullptr;
  const HDC surface = ::GetDC(window);
  if (surface == nullptr) return nullptr;
  // A one-bit image is drawn in these colours: its black in the text colour, its white in the
  // background colour, so that with the system's default colours the diagram is black on white.
  ::SetTextColor(surface, ::GetSysColor(COLOR_WINDOWTEXT));
  ::SetBkColor(surface, RGB(255, 255, 255));
  ::SetBkMode(surface, OPAQUE);
  return surface;
}

void PaintStretched(SurfaceHandle surface, BitmapHandle image) {
  if (surface == nullptr || image == nullptr) return;
  // A window of the program's own lives on the messages of the thread that paints it.
  win32::HandleWindowMessages();
  const HDC target = static_cast<HDC>(surface);
  if (!Select(target, static_cast<HBITMAP>(image))) return;
  RECT client{};
  if (!::GetClientRect(::WindowFromDC(target), &client)) return;
  // The surface keeps its own stretching mode (BLACKONWHITE for a fresh window surface), which
  // keeps thin black lines black when the diagram is shrunk.
  ::StretchBlt(target, 0, 0, client.right, client.bottom, source.memory, 0, 0, source.width, source.height, SRCCOPY);
}

// The console repaints its window without a word to the program: the picture is painted again this
// often, so that it covers the console's text again at once and follows a new window size.
constexpr std::int64_t RepaintPeriod = 10 * NanosecondsPerMillisecond;

void WakeOnRepaintRequest(SurfaceHandle, Wake*) {}

std::int64_t NextRepaint(SurfaceHandle) { return SteadyNanoseconds() + RepaintPeriod; }

}  // namespace platform
