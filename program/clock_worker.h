// SPDX-License-Identifier: GPL-2.0-or-later
// The clock worker: the time of day on the two-digit display, hours and minutes in turn.
#pragma once

#include <cstdint>
#include <string>

#include "program/worker_control.h"

namespace tessaline {

inline constexpr std::int32_t DEFAULT_CLOCK_DELAY_MS = 1024;

/// The byte on the port's data lines: tens digit in bits 0-2, ones digit in bits 3-6, bit 7 set
/// for hours and clear for minutes; then XORed with the mask.
std::uint8_t HourByte(unsigned hour, std::int32_t mask);
std::uint8_t MinuteByte(unsigned minute, std::int32_t mask);

/// 0 shows as 12, 13 to 23 as 1 to 11.
unsigned TwelveHourForm(unsigned hour);

/// The status line of one half: the two digits of `value`, a blank, the value read back in
/// upper-case hexadecimal (at least two digits), and the text of the read-back verdict.
std::string StatusLine(unsigned value, std::int32_t readBack, bool readBackMatches);

/// A delay text as milliseconds; a text that is not a usable delay gives `fallback`.
std::int32_t DelayMilliseconds(const std::string& text, std::int32_t fallback);

/// The deadline after `previous` on an absolute schedule, so that the work of a half and the
/// wake-up's lateness do not add up: `previous` plus `delay`. When `now` is more than a delay past
/// `previous` (a stopped process, a suspended machine), the schedule starts afresh from `now`
/// instead of catching up with a burst of overdue lines. All in steady-clock nanoseconds.
std::int64_t NextDeadline(std::int64_t previous, std::int64_t delay, std::int64_t now);

/// The worker's body; returns only when stopped, and otherwise ends the process when this
/// instance's running marker is gone.
void ClockWorker(WorkerControl& control);

}  // namespace tessaline
