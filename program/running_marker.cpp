// SPDX-License-Identifier: GPL-2.0-or-later
// The running-instance marker: the global atom by which running clocks are told to stop.
#include "program/running_marker.h"

#include "platform/platform.h"

namespace tessaline {

std::uint16_t MarkerHandle = 0;
std::uint64_t MarkerRemoval = 0;

void RemoveRunningMarkers() { MarkerRemoval = platform::GlobalReplaceAtom(RunningMarker, false).number; }

void ReplaceRunningMarkers() {
  const platform::AtomReplacement replaced = platform::GlobalReplaceAtom(RunningMarker, true);
  MarkerRemoval = replaced.number;
  MarkerHandle = replaced.atom;
}

bool RunningMarkerPresent() {
  // By handle and length: a marker another instance added under another handle does not keep this
  // clock alive. The system may give a freed handle out again at once (Windows does), so the
  // marker's name behind this clock's handle may be a newer instance's: the count of removals
  // tells that one apart.
  char name[256];
  const platform::AtomLook look = platform::GlobalLookAtAtom(MarkerHandle, name, 255);
  return look.nameLength == static_cast<int>(RunningMarker.size()) && look.latestReplacement == MarkerRemoval;
}

void DeleteRunningMarker() {
  // By handle and count, as the check goes: a marker that replaced this one may sit under the very
  // same handle, and deleting it would end the clock that replaced this one.
  if (MarkerHandle != 0) platform::GlobalDeleteOwnAtom(MarkerHandle, MarkerRemoval);
}

}  // namespace tessaline
