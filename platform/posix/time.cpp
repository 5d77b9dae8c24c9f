// SPDX-License-Identifier: GPL-2.0-or-later
// The time of day on Linux, local and universal.
#include <time.h>

#include "platform/platform.h"

namespace platform {

namespace {

// One clock reading feeds both the calendar fields and the milliseconds, so they belong to the
// same instant; `breakDown` alone decides between local time and UTC.
void Sample(SystemTime& result, struct tm* (*breakDown)(const time_t*, struct tm*)) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm parts {};
  breakDown(&now.tv_sec, &parts);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
  result.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
  result.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
  result.dayOfWeek = static_cast<std::uint16_t>(parts.tm_wday);
  result.day = static_cast<std::uint16_t>(parts.tm_mday);
  result.hour = static_cast<std::uint16_t>(parts.tm_hour);
  result.minute = static_cast<std::uint16_t>(parts.tm_min);
  result.second = static_cast<std::uint16_t>(parts.tm_sec);
  // Cut, not rounded: 999,999,999 ns gives 999, never 1000.
  result.milliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
}

}  // namespace

void GetLocalTime(SystemTime& time) { Sample(time, localtime_r); }
void GetSystemTime(SystemTime& time) { Sample(time, gmtime_r); }

}  // namespace platform
