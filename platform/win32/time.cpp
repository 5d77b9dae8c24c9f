// SPDX-License-Identifier: GPL-2.0-or-later
// The time of day on Windows, local and universal, as the system keeps it.
#include "platform/win32/windows_api.h"

namespace platform {

namespace {

void Copy(const SYSTEMTIME& from, SystemTime& to) {
  to.year = from.wYear;
  to.month = from.wMonth;
  to.dayOfWeek = from.wDayOfWeek;
  to.day = from.wDay;
  to.hour = from.wHour;
  to.minute = from.wMinute;
  to.second = from.wSecond;
  to.milliseconds = from.wMilliseconds;
}

}  // namespace

void GetLocalTime(SystemTime& time) {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  Copy(now, time);
}

void GetSystemTime(SystemTime& time) {
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  Copy(now, time);
}

}  // namespace platform
