// SPDX-License-Identifier: GPL-2.0-or-later
// The port driver: the two port operations, bound to the port library or to the virtual port.
#include "program/port_driver.h"

#include "program/command_line.h"
#include "program/errors.h"
#include "program/settings.h"

namespace tessaline {

PortReadProc PortRead = nullptr;
PortWriteProc PortWrite = nullptr;

namespace {

std::uint8_t VirtualPort = 0;  // touched only by the one worker that drives the port

}  // namespace

std::int32_t TESSALINE_WINAPI VirtualPortRead(std::int32_t /*address*/) { return VirtualPort; }

void TESSALINE_WINAPI VirtualPortWrite(std::int32_t /*address*/, std::int32_t value) {
  VirtualPort = static_cast<std::uint8_t>(value & 0xFF);
}

void BindPortDriver() {
  if (FindSwitch("/v")) {
    PortWrite = VirtualPortWrite;
    PortRead = VirtualPortRead;
    return;
  }
  // Kept for the life of the process. Both look-ups are made whatever the load gave, so the
  // error reported is the OS's last word on the matter.
  const platform::LibraryHandle library = platform::LoadLibrary("inpout32.dll");
  PortRead = reinterpret_cast<PortReadProc>(platform::GetProcAddress(library, "Inp32"));
  PortWrite = reinterpret_cast<PortWriteProc>(platform::GetProcAddress(library, "Out32"));
}

void CheckPortDriver() {
  if (PortWrite == nullptr || PortRead == nullptr) throw EOSError::FromLastError();
}

std::int32_t PortAddress() { return ParseInt("$" + PortAddressText, DEFAULT_PORT_ADDRESS); }

}  // namespace tessaline
