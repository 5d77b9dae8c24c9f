// SPDX-License-Identifier: GPL-2.0-or-later
// The port driver: the two port operations, bound to the port library or to the virtual port.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tessaline {

inline constexpr std::int32_t DEFAULT_PORT_ADDRESS = 0x378;

// One slot form for the library's entry points and the virtual port's routines alike.
using PortReadProc = std::int32_t(TESSALINE_WINAPI*)(std::int32_t address);
using PortWriteProc = void(TESSALINE_WINAPI*)(std::int32_t address, std::int32_t value);

extern PortReadProc PortRead;
extern PortWriteProc PortWrite;

/// Binds the slots: to the virtual port under /v, else to "Inp32" and "Out32" of inpout32.dll.
void BindPortDriver();
/// Raises EOSError, from the OS's last error, when a slot stayed empty.
void CheckPortDriver();

/// A single byte that stands for the data register at every address.
std::int32_t TESSALINE_WINAPI VirtualPortRead(std::int32_t address);
void TESSALINE_WINAPI VirtualPortWrite(std::int32_t address, std::int32_t value);

/// The port address: the /o text as hexadecimal digits, else DEFAULT_PORT_ADDRESS.
std::int32_t PortAddress();

}  // namespace tessaline
