// SPDX-License-Identifier: GPL-2.0-or-later
// The wait for a holder on its way out, the tries now and then, and the reports of a device that
// carries the clock's lines.
#include "ports/holding.h"

#include <algorithm>

namespace ports {

// The first use waits, within its bound, for a device that another program holds: the access that
// asked is held up once, and its byte goes out as soon as the device is free, rather than the clock
// dropping its first writes and showing a warning at every start that replaces a clock.
bool Holding::TakeFirst(const std::function<Attempt()>& tryTake) {
  const std::int64_t deadline = timing_.monotonicMs() + HOLDER_WAIT_MS;
  Attempt attempt = tryTake();
  while (!attempt.taken && attempt.holderMayLetGo) {
    const std::int64_t left = deadline - timing_.monotonicMs();
    if (left <= 0) break;
    timing_.sleepMs(static_cast<int>(std::min<std::int64_t>(left, DEVICE_POLL_MS)));
    attempt = tryTake();
  }
  if (attempt.taken) return held_ = true;
  report_(attempt.report);
  retrying_ = attempt.mayPass;
  nextTry_ = timing_.monotonicMs() + RETRY_MS;
  return false;
}

bool Holding::Acquire(const std::function<Attempt()>& tryTake, const std::function<std::string()>& taken) {
  if (held_) return true;
  if (!tried_) {
    tried_ = true;
    return TakeFirst(tryTake);
  }
  if (!retrying_) return false;
  const std::int64_t now = timing_.monotonicMs();
  if (now < nextTry_) return false;
  nextTry_ = now + RETRY_MS;
  if (!tryTake().taken) return false;
  held_ = true;
  report_(taken());
  return true;
}

void Holding::Lost(std::string_view report) {
  held_ = false;
  retrying_ = true;
  nextTry_ = timing_.monotonicMs() + RETRY_MS;
  report_(report);
}

}  // namespace ports
