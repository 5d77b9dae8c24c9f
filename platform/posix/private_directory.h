// SPDX-License-Identifier: GPL-2.0-or-later
// The per-user directory that holds state shared by this user's processes: the table of running
// clocks, and the display simulator's port state. Needs nothing but the C library.
#pragma once

#include <optional>
#include <string>

namespace platform::posix {

/// $XDG_RUNTIME_DIR when it names a directory, else /tmp/tessaline-<uid>, made when missing.
/// Either must be a real directory (no link), the user's own, open to no one else; otherwise no
/// directory, and `why` says what is wrong with it.
std::optional<std::string> UserStateDirectory(std::string& why);

}  // namespace platform::posix
