// SPDX-License-Identifier: GPL-2.0-or-later
// How the port libraries hand their lines from one clock to the next: the bounded wait for a holder
// on its way out, and how often lines that cannot be had are asked for again.
#pragma once

#include <cstdint>

namespace ports {

/// How long the first use of the lines waits for another program to let them go. A clock that a
/// new start replaces ends at its next check of the running-instance marker, which comes within two
/// of its delays and one cycle's work: 2.05 s with the default delay of 1024 ms. A library does not
/// know that delay, so it waits a fixed 5 s, room for a slow machine with the default and for old
/// clocks with delays up to about 2.4 s; lines held longer are reported and taken later.
inline constexpr int HOLDER_WAIT_MS = 5000;
/// How often the holder is looked at during that wait: the new run's first byte reaches the lines
/// at most this long after the old run has let them go.
inline constexpr int HOLDER_POLL_MS = 20;
/// After lines were reported: the least time between two tries to take them; for lines in use, the
/// least time between two looks whether they are still there. No access waits for either.
inline constexpr int RETRY_MS = 250;

/// The times of the tries to take lines again: at most one a RETRY_MS, none waited for.
class Retries {
 public:
  /// Whether a try is due at `now`; when it is, the next one is RETRY_MS away.
  bool Due(std::int64_t now) {
    if (now < next_) return false;
    next_ = now + RETRY_MS;
    return true;
  }
  /// No try before RETRY_MS from `now`.
  void Defer(std::int64_t now) { next_ = now + RETRY_MS; }

 private:
  std::int64_t next_ = 0;
};

}  // namespace ports
