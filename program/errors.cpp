// SPDX-License-Identifier: GPL-2.0-or-later
// The program's errors and the text of an OS error.
#include "program/errors.h"

#include "platform/platform.h"

namespace tessaline {

// Not inlined, so that the return address names the code that raised the error.
[[gnu::noinline]] Exception::Exception(std::string message)
    : message_(std::move(message)),
      address_(platform::CodeOffset(__builtin_extract_return_addr(__builtin_return_address(0)))) {}

EOSError EOSError::FromLastError() {
  const platform::OSError error = platform::LastOSError();
  if (error.code == 0) return EOSError("A call to an OS function failed");
  return EOSError(SystemErrorMessage(error.code, error.text));
}

std::string SystemErrorMessage(int code, std::string_view osText) {
  // The OS's texts end in full stops, blanks and line breaks; the report ends its own lines.
  std::size_t end = osText.size();
  while (end > 0) {
    const auto c = static_cast<unsigned char>(osText[end - 1]);
    if (c > ' ' && c != '.') break;
    --end;
  }
  // Appended piece by piece: GCC 12 warns, wrongly, of overlapping copies in the sum of these texts.
  std::string message = "System Error.  Code: ";
  message.append(std::to_string(code)).append(".\r\n").append(osText.substr(0, end));
  return message;
}

}  // namespace tessaline
