// SPDX-License-Identifier: GPL-2.0-or-later
// The per-user port state that the simulated port library writes and the display follows. Each
// platform supplies it in a file of its own; no OS type crosses this header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "simulator/port_record.h"

namespace simulator {

class SharedState {
 public:
  /// Opens the user's port state, making it when it does not exist yet. Nothing, and `why` says
  /// what is wrong in one line, when it is refused: not the user's own, a link, damaged.
  static std::unique_ptr<SharedState> Open(std::string& why);

  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;
  ~SharedState();

  /// Records one write and wakes every display that waits; false and `why` when the state is
  /// damaged. A state that another process holds for long misses the write rather than hold up the
  /// caller: true, and the display shows the next one.
  bool Publish(std::uint32_t address, std::uint8_t value, std::string& why);

  /// The state as it stands, or as `state` already holds it when another process holds the state
  /// for long; false and `why` when it is damaged.
  bool Read(PortState& state, std::string& why);

  /// Waits until the count of writes is no longer `seen`: at once when it already differs. It may
  /// also return early (a signal, a damaged state); the caller reads again to see what happened.
  void WaitForChange(std::uint32_t seen);

  /// Whether the state's name now gives another state than the one opened (removed, replaced),
  /// which the display and the port library open anew.
  bool Replaced() const;

  /// Where the state lives, for messages.
  const std::string& Where() const;

  struct Handle;

 private:
  explicit SharedState(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace simulator
