// SPDX-License-Identifier: GPL-2.0-or-later
// The table behind the Linux stand-in for global atoms, and its form in the table file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace platform::posix {

/// Reference-counted names under handles 0xC000 to 0xFFFF. Names are 1 to 255 characters and
/// compared without regard to ASCII case. New handles are handed out round-robin, so a freed
/// handle is not given out again while unused ones remain.
class AtomTable {
 public:
  static constexpr std::uint16_t FirstHandle = 0xC000;
  static constexpr std::uint16_t LastHandle = 0xFFFF;
  static constexpr std::size_t MaxNameLength = 255;
  /// More references than processes can ever exist on Linux (its largest process id): a count
  /// above it is damage, and an add beyond it fails.
  static constexpr std::uint32_t MaxReferenceCount = 1U << 22;

  /// Reads the table file's text. What cannot be read counts as absent; nothing here can fail.
  static AtomTable Parse(std::string_view text);
  /// The file's text; it ends with a line of its own, so that whatever stands after it (an old
  /// tail that a killed write left behind) is no part of the table.
  std::string Serialize() const;
  /// Whether an operation changed the table since it was read, so that it must be written back.
  bool Changed() const { return changed_; }

  std::uint16_t Add(std::string_view name);  // 0 when the name is unfit or the table is full
  std::uint16_t Find(std::string_view name) const;
  void Delete(std::uint16_t handle);
  /// Takes away every reference to `name` at once, however many there are.
  void Remove(std::string_view name);
  /// The name behind `handle`, nullptr when it names no atom.
  const std::string* Name(std::uint16_t handle) const;

  /// The number of the latest start counted in this table; 0 while none was.
  std::uint64_t LatestStart() const { return latestStart_; }
  /// Counts one more start. A table that has counted none (a new one, or one that was lost or
  /// damaged) begins at `freshStart`, a number that no earlier table is likely to have reached, so
  /// that a clock whose start was counted in a lost table never takes a later start for its own.
  void CountStart(std::uint64_t freshStart);

 private:
  struct Entry {
    std::string name;
    std::uint32_t count = 0;
  };
  std::map<std::uint16_t, Entry> entries_;
  std::map<std::string, std::uint16_t> handleByFoldedName_;
  std::uint16_t next_ = FirstHandle;
  std::uint64_t latestStart_ = 0;
  bool changed_ = false;
};

}  // namespace platform::posix
