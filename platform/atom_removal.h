// SPDX-License-Identifier: GPL-2.0-or-later
// The removal of every reference to an atom from a table that takes one reference away a pass.
#pragma once

namespace platform {

/// The most references an atom can hold in Windows' table: at this count Windows pins the atom,
/// and a pinned atom is never deleted, however often it is asked to be.
inline constexpr int MostAtomReferences = 0xFFFF;

/// Deletes the atom that `find` names, one reference a pass, until `find` names none; after
/// MostAtomReferences passes the atom is pinned, and the removal gives up on it.
template <typename Find, typename Delete>
void RemoveEveryReference(Find find, Delete remove) {
  for (int pass = 0; pass < MostAtomReferences && find() != 0; ++pass) remove(find());
}

}  // namespace platform
