// SPDX-License-Identifier: GPL-2.0-or-later
// tessaline-display on Windows: a small window of its own that draws the clock's two digits and
// point, as the wiring would light them, for the byte last written through the simulated port
// library, and the byte spelled out below them. It looks at the count of writes on a short timer
// and repaints only when it changed; Escape, q or closing the window ends it.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "simulator/digit_picture.h"
#include "simulator/seven_segment.h"
#include "simulator/shared_state.h"

namespace {

constexpr UINT_PTR PollTimer = 1;
constexpr UINT PollMs = 10;  // the system rounds it up to its tick, some 16 ms
constexpr COLORREF Background = RGB(0, 0, 0);
constexpr COLORREF LitSegment = RGB(255, 32, 32);
constexpr COLORREF DarkSegment = RGB(64, 0, 0);
constexpr COLORREF TextColour = RGB(220, 220, 220);
// As many lines as Lines() returns once a byte has been written. Paint() reserves this much room
// under the digits, so the two must change together.
constexpr int TextLines = 6;

// These three are touched only by the thread that runs the message loop, so they need no lock.
// WinMain sets the pointer before the window exists, which lets Follow() use it unchecked.
simulator::SharedState* state = nullptr;
simulator::PortState shown;
std::string failure;

// FillRect leaves out the right and bottom edges, so left plus width gives exactly `width` pixels.
void FillBox(HDC dc, int left, int top, const simulator::Box& box, COLORREF colour) {
  const RECT rect{left + box.left, top + box.top, left + box.left + box.width, top + box.top + box.height};
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

// Bit 0 of `lit` belongs to the first box (segment a), bit 6 to the last (g). Unlit segments are
// filled too, in the dark colour.
void DrawDigit(HDC dc, int left, int top, int width, int height, simulator::Segments lit) {
  const auto boxes = simulator::SegmentBoxes(width, height, width / 6, width / 6);
  for (std::size_t segment = 0; segment < boxes.size(); ++segment) {
    FillBox(dc, left, top, boxes[segment], (lit >> segment & 1) != 0 ? LitSegment : DarkSegment);
  }
}

// Text beyond 159 characters is cut off, still terminated. The values go through C varargs, so a
// std::string must be passed as its c_str().
std::string Format(const char* format, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// A failure hides everything else, then comes the wait for a first write. For byte C8 the lines
// read "1100 1000" and levels H H L L H L L L. "Level" plus two blanks puts the first letter in
// column 7, under the pin and bit numbers, which relies on the fixed-width font.
std::vector<std::string> Lines() {
  if (!failure.empty()) return {failure};
  if (shown.writes == 0) return {"Nothing written yet: waiting for the port's first write."};
  const unsigned byte = shown.value;
  std::string levels = "Level";
  for (int bit = 7; bit >= 0; --bit) levels += (byte >> bit & 1) != 0 ? "  H" : "  L";
  return {
      Format("Port %X, write %u", shown.address, shown.writes),
      (byte & 0x80) != 0 ? "Hours are up: pin 9 high, point dark" : "Minutes are up: pin 9 low, point lit",
      Format("Byte %02X hex = %s binary", byte, simulator::BinaryText(byte).c_str()),
      "Pin    9  8  7  6  5  4  3  2",
      "Bit    7  6  5  4  3  2  1  0",
      levels,
  };
}

// The whole picture, drawn off screen and copied in one go, so that nothing flickers.
void Paint(HWND window, HDC target) {
  RECT client;
  GetClientRect(window, &client);
  const int width = client.right, height = client.bottom;
  HDC dc = CreateCompatibleDC(target);
  // Made from `target`, not from `dc`: a fresh memory DC holds a monochrome bitmap, and one
  // compatible with it would lose the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(target, width, height);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  HBRUSH background = CreateSolidBrush(Background);
  FillRect(dc, &client, background);
  DeleteObject(background);

  HGDIOBJ font = SelectObject(dc, GetStockObject(ANSI_FIXED_FONT));
  TEXTMETRICA metrics;
  GetTextMetricsA(dc, &metrics);
  const int lineHeight = metrics.tmHeight + 2;
  const int margin = 16;
  const int digitHeight = std::max(20, height - 3 * margin - TextLines * lineHeight);
  const int digitWidth = std::min(digitHeight * 6 / 10, (width - 3 * margin) * 2 / 5);
  const int stroke = digitWidth / 6;
  // Before the first write all segments stay dark, so the waiting display is not mistaken for a
  // written byte 0.
  const simulator::Display lit =
      shown.writes != 0 ? simulator::DisplayFor(shown.value) : simulator::Display{0, 0, false};
  DrawDigit(dc, margin, margin, digitWidth, digitHeight, lit.tens);
  // The point is a square one stroke wide, at the foot of the gap of two strokes between the
  // digits, with half a stroke free on either side.
  FillBox(dc, margin + digitWidth + stroke / 2, margin, {0, digitHeight - stroke, stroke, stroke},
          lit.point ? LitSegment : DarkSegment);
  DrawDigit(dc, margin + digitWidth + 2 * stroke, margin, digitWidth, digitHeight, lit.ones);

  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, TextColour);
  int y = 2 * margin + digitHeight;
  for (const std::string& line : Lines()) {
    TextOutA(dc, margin, y, line.c_str(), static_cast<int>(line.size()));
    y += lineHeight;
  }
  SelectObject(dc, font);
  BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
  // The bitmap must be out of the DC before it can be deleted, and still in it for the copy above.
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

// Runs at each timer tick. Only the first failed read is recorded and repainted, so a lasting
// fault does not redraw the window at every tick.
void Follow(HWND window) {
  simulator::PortState now;
  std::string why;
  if (!state->Read(now, why)) {
    if (failure.empty()) {
      failure = "tessaline-display: " + why;
      InvalidateRect(window, nullptr, FALSE);
    }
    return;
  }
  if (now == shown) return;
  shown = now;
  InvalidateRect(window, nullptr, FALSE);
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      Follow(window);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint also marks the window as painted; without it WM_PAINT would come again without
      // end.
      HDC dc = BeginPaint(window, &paint);
      Paint(window, dc);
      EndPaint(window, &paint);
      return 0;
    }
    // Claims the background as erased, since Paint() covers the whole client area; erasing first
    // would flicker.
    case WM_ERASEBKGND:
      return 1;
    // The digits scale with the window, so all of it is redrawn, not just the part uncovered.
    case WM_SIZE:
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_CHAR:
      if (wParam == 'q' || wParam == 'Q' || wParam == VK_ESCAPE) DestroyWindow(window);
      return 0;
    // Closing the window and the quit keys both end here; the posted quit message makes
    // GetMessageA return 0 and ends WinMain's loop.
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

// One line where the starter can see it: standard error when there is one, else a message box.
void Tell(const std::string& line) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  const std::string whole = line + "\r\n";
  DWORD written = 0;
  // A windowed program may have no standard error, or one that refuses the write; either way the
  // message box takes over.
  if (error != nullptr && error != INVALID_HANDLE_VALUE &&
      WriteFile(error, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr)) {
    return;
  }
  MessageBoxA(nullptr, line.c_str(), "Tessaline display", MB_OK | MB_ICONERROR);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  std::string why;
  // Kept to the end of the process.
  state = simulator::SharedState::Open(why).release();
  if (state == nullptr) {
    Tell("tessaline-display: the port state cannot be used: " + why);
    return 1;
  }
  // The result can be ignored: the first timer tick reads again and reports a failure in the
  // window.
  state->Read(shown, why);

  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.lpszClassName = "TessalineDisplay";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowA("TessalineDisplay", "Tessaline display", WS_OVERLAPPEDWINDOW, 0, 0, 420, 360, nullptr,
                              nullptr, instance, nullptr);
  if (window == nullptr) {
    Tell("tessaline-display: no window can be made");
    return 1;
  }
  ShowWindow(window, show);
  SetTimer(window, PollTimer, PollMs, nullptr);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    // Turns key presses into the WM_CHAR messages that the quit keys depend on.
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}
