// SPDX-License-Identifier: GPL-2.0-or-later
// The clock worker: the time of day on the two-digit display, hours and minutes in turn.
#include "program/clock_worker.h"

#include <array>
#include <string_view>

#include "platform/platform.h"
#include "program/command_line.h"
#include "program/console.h"
#include "program/port_driver.h"
#include "program/running_marker.h"
#include "program/settings.h"

namespace tessaline {

namespace {

constexpr std::uint8_t HOUR_INDICATOR = 0x80;

constexpr std::array<std::string_view, 2> StatusMessages = {
    " WARNING OUTPUT BYTE DOESN'T REMEMBER WHAT IT WAS SET TO!",
    " OK",
};

std::int32_t Mask() { return ParseInt(XorText, 0); }

std::uint8_t Digits(unsigned value) { return static_cast<std::uint8_t>((value % 10) << 3 | (value / 10)); }

// Write, read for the verdict, read for the value shown, status line: one step, so that a pause
// never cuts a status line short.
bool ShowHalf(WorkerControl& control, unsigned value, std::uint8_t clockByte) {
  const WorkerControl::Step step(control);
  if (!step) return false;
  PortWrite(PortAddress(), clockByte);
  const bool matches = PortRead(PortAddress()) == clockByte;
  const std::int32_t shown = PortRead(PortAddress());
  console::WriteLine(StatusLine(value, shown, matches));
  return true;
}

// Waits out the delay after a half; `deadline` is the schedule's last one and becomes the next.
bool Delay(WorkerControl& control, std::int64_t& deadline) {
  const std::int64_t delay = DelayMilliseconds(DelayText, DEFAULT_CLOCK_DELAY_MS) * platform::NanosecondsPerMillisecond;
  deadline = NextDeadline(deadline, delay, platform::SteadyNanoseconds());
  return control.WaitUntil(deadline);
}

}  // namespace

std::uint8_t HourByte(unsigned hour, std::int32_t mask) {
  return static_cast<std::uint8_t>((Digits(hour) | HOUR_INDICATOR) ^ mask);
}

std::uint8_t MinuteByte(unsigned minute, std::int32_t mask) { return static_cast<std::uint8_t>(Digits(minute) ^ mask); }

unsigned TwelveHourForm(unsigned hour) {
  if (hour == 0) hour = 12;
  return hour > 12 ? hour - 12 : hour;
}

std::string StatusLine(unsigned value, std::int32_t readBack, bool readBackMatches) {
  static constexpr char HexDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (auto bits = static_cast<std::uint32_t>(readBack); bits != 0 || hex.size() < 2; bits >>= 4) {
    hex.insert(hex.begin(), HexDigits[bits & 0xF]);
  }
  std::string line;
  line += static_cast<char>('0' + value / 10 % 10);
  line += static_cast<char>('0' + value % 10);
  line += ' ';
  line += hex;
  line += StatusMessages[readBackMatches ? 1 : 0];
  return line;
}

std::int32_t DelayMilliseconds(const std::string& text, std::int32_t fallback) {
  // A negative count would reach the system's sleep as a wait of weeks, or without end, during
  // which the clock could not be stopped; it gets the default delay instead.
  const std::int32_t delay = ParseInt(text, fallback);
  return delay < 0 ? fallback : delay;
}

std::int64_t NextDeadline(std::int64_t previous, std::int64_t delay, std::int64_t now) {
  return now - previous > delay ? now + delay : previous + delay;
}

void ClockWorker(WorkerControl& control) {
  std::int64_t deadline = platform::SteadyNanoseconds();
  for (;;) {
    platform::SystemTime sample;
    bool twelveHour = false;
    {
      const WorkerControl::Step step(control);
      if (!step) return;
      if (!RunningMarkerPresent()) platform::ExitProcess(0);
      TimeSource(sample);
      twelveHour = FindSwitch("/12");
    }
    // Both halves show this one sample, even when the minutes go out after the hour has turned.
    const unsigned hour = twelveHour ? TwelveHourForm(sample.hour) : sample.hour;
    if (!ShowHalf(control, hour, HourByte(hour, Mask()))) return;
    if (!Delay(control, deadline)) return;
    if (!ShowHalf(control, sample.minute, MinuteByte(sample.minute, Mask()))) return;
    if (!Delay(control, deadline)) return;
  }
}

}  // namespace tessaline
