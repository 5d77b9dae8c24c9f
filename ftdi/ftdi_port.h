// SPDX-License-Identifier: GPL-2.0-or-later
// The clock's byte on the eight pins of an FTDI chip in asynchronous bit-bang mode: the device that
// the user named is opened on first use and kept for the run. An FTDI chip is also everybody's
// USB-serial cable, wired to a router's console or a microcontroller, so no other device is ever
// opened: with none named, one line lists the ones seen. Where the device cannot be had, one line
// on standard error says why and what to do; from then on writes are dropped and reads give 0xFF,
// and the device is tried again now and then. Every port address reaches the same eight pins.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "ftdi/ftdi_calls.h"
#include "ports/holding.h"

namespace ftdi {

/// The name of the environment variable that the library reads, and nothing else does.
inline constexpr const char* SETTING_NAME = "TESSALINE_FTDI";

/// What a read gives where the pins cannot be had: every data line high, as on an open bus.
inline constexpr std::int32_t UNREACHABLE_PORT_VALUE = 0xFF;

/// The device as the setting names it: by serial number ("A50285BI") or by USB bus path ("1-1.4",
/// the bus, then the port on each hub on the way). Blanks around it do not count.
struct DeviceSetting {
  std::string text;
  bool byBusPath = false;
};

/// The setting read: none for null, the empty text or blanks alone.
std::optional<DeviceSetting> ParseDeviceSetting(const char* text);

class FtdiPort {
 public:
  explicit FtdiPort(const FtdiCalls& calls);
  /// Lets the chip go. The library's own instance lives until the process ends, which lets it go.
  ~FtdiPort();
  FtdiPort(const FtdiPort&) = delete;
  FtdiPort& operator=(const FtdiPort&) = delete;

  /// The eight pins' levels, D0 in bit 0: 0..255.
  std::int32_t Read(std::int32_t address);
  /// Drives the eight pins with the low 8 bits of `value`.
  void Write(std::int32_t address, std::int32_t value);

 private:
  bool Acquire();
  ports::Attempt TryTake();
  void Put(std::uint8_t value);
  void Drop(const CallError& error, bool reading);

  const FtdiCalls& calls_;
  const ports::Timing timing_;
  // The program calls from one thread at a time; the lock makes the lazy open safe all the same.
  std::mutex mutex_;
  ports::Holding holding_;
  FtdiDevice* device_ = nullptr;        // null: the device cannot be had now, and the user has been told why
  std::string name_;                    // how a report names the device: "the FTDI device A50285BI at 1-1"
  std::optional<std::uint8_t> wanted_;  // the byte last written by the program, dropped or not
  bool readFailureReported_ = false;
  bool writeFailureReported_ = false;
};

}  // namespace ftdi
