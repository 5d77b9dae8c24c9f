// SPDX-License-Identifier: GPL-2.0-or-later
// The shared record's layout: magic (8 bytes), writes, address, value, check (32 bits each).
#include "simulator/port_record.h"

#include <cstring>

namespace simulator {

namespace {

constexpr unsigned char Magic[8] = {'T', 'S', 'L', 'P', 'O', 'R', 'T', 1};
// The check must stay last, as it covers the bytes 0 to 19 before it.
constexpr std::size_t AddressOffset = 12, ValueOffset = 16, CheckOffset = 20;

// Copying bytes avoids misaligned access; the fields are in the machine's own byte order.
std::uint32_t Load(const unsigned char (&record)[RecordSize], std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

void Store(unsigned char (&record)[RecordSize], std::size_t offset, std::uint32_t value) {
  std::memcpy(record + offset, &value, sizeof value);
}

// FNV-1a over everything before the check: stray bytes that keep the magic are still caught.
std::uint32_t Check(const unsigned char (&record)[RecordSize]) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < CheckOffset; ++i) hash = (hash ^ record[i]) * 16777619u;
  return hash;
}

}  // namespace

// The check is stored last because it is computed from the fields already in the record.
void EncodeRecord(const PortState& state, unsigned char (&record)[RecordSize]) {
  std::memcpy(record, Magic, sizeof Magic);
  Store(record, WritesOffset, state.writes);
  Store(record, AddressOffset, state.address);
  Store(record, ValueOffset, state.value);
  Store(record, CheckOffset, Check(record));
}

// Nothing is returned unless magic, check and value range all hold. A value of 1C8 hex with a
// matching check is refused rather than cut down to C8.
std::optional<PortState> DecodeRecord(const unsigned char (&record)[RecordSize]) {
  if (std::memcmp(record, Magic, sizeof Magic) != 0 || Load(record, CheckOffset) != Check(record)) return std::nullopt;
  const std::uint32_t value = Load(record, ValueOffset);
  if (value > 0xFF) return std::nullopt;
  return PortState{Load(record, WritesOffset), Load(record, AddressOffset), static_cast<std::uint8_t>(value)};
}

// The count skips 0 when it wraps, so FFFFFFFF is followed by 1: the display takes 0 to mean that
// nothing was written yet.
PortState AfterWrite(const PortState& state, std::uint32_t address, std::uint8_t value) {
  const std::uint32_t writes = state.writes + 1 == 0 ? 1 : state.writes + 1;
  return PortState{writes, address, value};
}

}  // namespace simulator
