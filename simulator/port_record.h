// SPDX-License-Identifier: GPL-2.0-or-later
// The record that the simulated port library shares with the display: the last byte written, its
// address and a count of writes, with a magic and a check so that a damaged record is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace simulator {

/// The port as the display sees it. `writes` 0: nothing has been written yet.
struct PortState {
  std::uint32_t writes = 0;
  std::uint32_t address = 0;
  std::uint8_t value = 0;
  friend bool operator==(const PortState&, const PortState&) = default;
};

/// Size of the record in bytes; a file or mapping of any other size is damaged.
inline constexpr std::size_t RecordSize = 24;
/// Offset of the 32-bit count of writes, on which the display's waits are keyed.
inline constexpr std::size_t WritesOffset = 8;

/// The record's bytes for `state` (native byte order: it never leaves the machine).
void EncodeRecord(const PortState& state, unsigned char (&record)[RecordSize]);

/// The state in `record`, or nothing when the record is damaged (wrong magic, a value above 0xFF,
/// a check that does not match).
std::optional<PortState> DecodeRecord(const unsigned char (&record)[RecordSize]);

/// `state` after one more write of `value` at `address`; the count skips 0 when it wraps.
PortState AfterWrite(const PortState& state, std::uint32_t address, std::uint8_t value);

}  // namespace simulator
