// SPDX-License-Identifier: GPL-2.0-or-later
// The seam between the FTDI port library and the system: every libftdi and libusb call, the setting,
// the clock and the report on standard error go through one table, so the tests can put a fake in
// its place. No libftdi or libusb type shows here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ftdi {

struct FtdiDevice;  // one FTDI chip held by this process, in bit-bang mode

/// An FTDI chip on a USB bus, as the system shows it to anyone, without opening it.
struct DeviceSeen {
  std::string busPath;  // "1-1.4": the bus and the ports on the way to it, as the kernel names it
  std::string serial;   // empty where the chip has none
  std::string product;  // "FT232R USB UART"; empty where unknown
  std::string node;     // its device file, "/dev/bus/usb/001/005"

  bool operator==(const DeviceSeen&) const = default;
};

/// Why a call failed, in the terms that decide what the user is told.
enum class Problem { None, NoPermission, Busy, Gone, Other };

/// What a failed call leaves: its cause and the library's own words on it.
struct CallError {
  Problem problem = Problem::None;
  std::string detail;
};

/// The calls that reach the system.
struct FtdiCalls {
  /// The FTDI chips on the USB buses (vendor 0403, the products that libftdi knows); false when the
  /// buses cannot be listed.
  bool (*listDevices)(std::vector<DeviceSeen>* devices, CallError* error);
  /// Opens the chip at `busPath`, detaching the serial driver, and sets it to asynchronous bit-bang
  /// mode with all eight pins as outputs; null on failure.
  FtdiDevice* (*openBitbang)(const char* busPath, CallError* error);
  void (*close)(FtdiDevice* device);
  /// Sends one byte to the pins; false on failure.
  bool (*writeByte)(FtdiDevice* device, std::uint8_t value, CallError* error);
  /// The pins' levels; false on failure.
  bool (*readPins)(FtdiDevice* device, std::uint8_t* value, CallError* error);
  /// The user's choice of device (the environment's TESSALINE_FTDI); null where none is made.
  const char* (*setting)();
  /// Writes one whole line (without its line end) to standard error.
  void (*report)(std::string_view line);
  std::int64_t (*monotonicMs)();
  void (*sleepMs)(int ms);
};

/// The table bound to libftdi, libusb and the real system.
const FtdiCalls& RealFtdiCalls();

}  // namespace ftdi
