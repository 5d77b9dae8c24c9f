// SPDX-License-Identifier: GPL-2.0-or-later
// The running-instance marker: the global atom by which running clocks are told to stop.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessaline {

inline constexpr std::string_view RunningMarker = "TessalineRunning";

/// The handle of this instance's marker; 0 while none was added, or when the add failed.
extern std::uint16_t MarkerHandle;

/// Takes away every reference to the marker, whoever added it: each running clock then ends at
/// its next check.
void RemoveRunningMarkers();

/// Adds this instance's marker and keeps its handle in MarkerHandle.
void AddRunningMarker();

/// Whether this instance's marker is still there: a name of the marker's length behind its handle.
bool RunningMarkerPresent();

/// Deletes this instance's marker, if one was added.
void DeleteRunningMarker();

}  // namespace tessaline
