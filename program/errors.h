// SPDX-License-Identifier: GPL-2.0-or-later
// The program's errors: the platform's small exception hierarchy and Tessaline's own EBadXORValue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaline {

/// Base of every error the program reports. It remembers where in the program it was raised,
/// for the last-resort report.
class Exception {
 public:
  explicit Exception(std::string message);
  virtual ~Exception() = default;

  virtual std::string_view ClassName() const { return "Exception"; }
  const std::string& Message() const { return message_; }
  /// Offset of the raising code within the program's image.
  std::uint32_t Address() const { return address_; }

 private:
  std::string message_;
  std::uint32_t address_;
};

/// A call to the operating system failed.
class EOSError : public Exception {
 public:
  using Exception::Exception;
  std::string_view ClassName() const override { return "EOSError"; }

  /// Built from the OS's last-error code at this moment.
  static EOSError FromLastError();
};

/// A console read or write was refused.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
  std::string_view ClassName() const override { return "EInOutError"; }
};

inline constexpr std::string_view MsgXorRange = "Xor value must be between 0 and 255";

/// The /xor value is not a number from 0 to 255.
class EBadXORValue : public Exception {
 public:
  EBadXORValue() : Exception(std::string(MsgXorRange)) {}
  std::string_view ClassName() const override { return "EBadXORValue"; }
};

/// The message of an OS error: "System Error.  Code: N." and the OS's text on a line of its own.
std::string SystemErrorMessage(int code, std::string_view osText);

}  // namespace tessaline
