// SPDX-License-Identifier: GPL-2.0-or-later
// Module-level values that the start-up sequence writes once, before any worker starts, and that
// the workers only read afterwards; so no lock guards them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace tessaline {

// The switch values as typed; each user converts them with ParseInt and its own default.
extern std::string PortAddressText;  // /o
extern std::string XorText;          // /xor
extern std::string DelayText;        // /d
extern std::string SchematicText;    // /s

/// The clock's read of the time of day: local time, or universal time under /utc.
using TimeSourceProc = void (*)(platform::SystemTime&);
extern TimeSourceProc TimeSource;

}  // namespace tessaline
