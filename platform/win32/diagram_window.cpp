// SPDX-License-Identifier: GPL-2.0-or-later
// The diagram's own window on Windows: made when the console's window is a pseudo console's hidden
// stand-in, painted by the viewer's passes like the console's window would be.
#include "platform/win32/diagram_window.h"

namespace platform::win32 {

namespace {

constexpr char WindowClass[] = "TessalineDiagram";
constexpr char WindowTitle[] = "Tessaline";
constexpr int ProgramIcon = 1;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      // The next pass covers every pixel; erasing first would only make it flicker.
      return 1;
    case WM_PAINT: {
      // The viewer repaints on its own every few milliseconds; the system only needs to hear that
      // the damage is taken care of.
      PAINTSTRUCT paint;
      ::BeginPaint(window, &paint);
      ::EndPaint(window, &paint);
      return 0;
    }
    case WM_KEYDOWN:
      // The window takes the keyboard when it opens, so the Enter that ends the viewer in the
      // console comes here instead: Enter, and Escape as in other viewers, end the program here.
      if (wParam == VK_RETURN || wParam == VK_ESCAPE) platform::ExitProcess(0);
      return ::DefWindowProcA(window, message, wParam, lParam);
    case WM_CLOSE:
      // The window is the viewer: closing it ends the program as Enter does.
      platform::ExitProcess(0);
    default:
      return ::DefWindowProcA(window, message, wParam, lParam);
  }
}

bool RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = ::LoadIconA(instance, MAKEINTRESOURCEA(ProgramIcon));
  windowClass.hCursor = ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
  windowClass.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = WindowClass;
  return ::RegisterClassA(&windowClass) != 0;
}

}  // namespace

HWND OpenDiagramWindow() {
  const HINSTANCE instance = ::GetModuleHandleA(nullptr);
  if (!RegisterWindowClass(instance)) return nullptr;
  // The screen less the task bar, which the window then fills, as the console's window maximized.
  RECT area{};
  if (!::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0)) {
    area = {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }
  const HWND window =
      ::CreateWindowExA(0, WindowClass, WindowTitle, WS_OVERLAPPEDWINDOW, area.left, area.top, area.right - area.left,
                        area.bottom - area.top, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return nullptr;
  ::ShowWindow(window, SW_SHOWMAXIMIZED);
  HandleWindowMessages();
  return window;
}

void HandleWindowMessages() {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
}

}  // namespace platform::win32
