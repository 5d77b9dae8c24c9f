// SPDX-License-Identifier: GPL-2.0-or-later
// The running-instance marker: the global atom by which running clocks are told to stop.
#include "program/running_marker.h"

#include <string>

#include "platform/platform.h"

namespace tessaline {

std::uint16_t MarkerHandle = 0;

void RemoveRunningMarkers() { platform::GlobalRemoveAtom(RunningMarker); }

void AddRunningMarker() { MarkerHandle = platform::GlobalAddAtom(RunningMarker); }

bool RunningMarkerPresent() {
  // By handle and length alone: a marker another instance added under another handle does not
  // keep this clock alive.
  char name[256];
  return platform::GlobalGetAtomName(MarkerHandle, name, 255) == static_cast<int>(RunningMarker.size());
}

void DeleteRunningMarker() {
  if (MarkerHandle != 0) platform::GlobalDeleteAtom(MarkerHandle);
}

}  // namespace tessaline
