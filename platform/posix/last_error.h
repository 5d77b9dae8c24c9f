// SPDX-License-Identifier: GPL-2.0-or-later
// The Linux stand-in for the OS's per-thread last error: set by the stand-ins that can fail.
#pragma once

#include <string>

namespace platform::posix {

void SetLastError(int code, std::string text);
/// errno and its text.
void SetLastErrorFromErrno();

}  // namespace platform::posix
