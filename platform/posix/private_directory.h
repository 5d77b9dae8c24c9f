// SPDX-License-Identifier: GPL-2.0-or-later
// The per-user directory that holds state shared by this user's processes: the table of running
// clocks, and the display simulator's port state. Needs nothing but the C library.
#pragma once

#include <optional>
#include <string>

namespace platform::posix {

/// The one directory of this user's shared state, the same from a login shell, cron, sudo -u or a
/// service, whatever their environments say: /run/user/<uid> where it is the user's own private
/// directory, else /tmp/tessaline-<uid>, made when missing. $TESSALINE_STATE_DIR, an absolute path,
/// sets another place for a set of clocks kept apart on purpose (the tests use it). The directory
/// must be a real directory (no link), the user's own, open to no one else; otherwise no
/// directory, and `why` says what is wrong with it.
std::optional<std::string> UserStateDirectory(std::string& why);

/// The same choice with the places given: the base of the runtime directories ("/run/user") and of
/// the fallback ("/tmp"), and the setting's value (nullptr when unset).
std::optional<std::string> UserStateDirectoryIn(const std::string& runtimeBase, const std::string& fallbackBase,
                                                const char* setting, std::string& why);

/// Takes flock's lock of `kind` on `descriptor`, waiting at most `milliseconds` for a holder to let
/// it go; false when it did not come in time, or the system refuses it.
bool LockWithin(int descriptor, int kind, long milliseconds);

}  // namespace platform::posix
