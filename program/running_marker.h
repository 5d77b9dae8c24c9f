// SPDX-License-Identifier: GPL-2.0-or-later
// The running-instance marker: the global atom by which running clocks are told to stop.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessaline {

inline constexpr std::string_view RunningMarker = "TessalineRunning";

/// The handle of this instance's marker; 0 while none was added, or when the add failed.
extern std::uint16_t MarkerHandle;
/// The number of this instance's removal of the markers in the count that every instance of the
/// user (of the session, on Windows) shares; 0 while it made none, or the count cannot be had.
extern std::uint64_t MarkerRemoval;

/// Takes away every reference to the marker, whoever added it: each running clock then ends at
/// its next check.
void RemoveRunningMarkers();

/// Takes away every reference to the marker and adds this instance's own, in one step where the
/// system allows it; keeps its handle in MarkerHandle.
void ReplaceRunningMarkers();

/// Whether this instance's marker is still there: a name of the marker's length behind its handle,
/// and no removal of the markers since this instance's own.
bool RunningMarkerPresent();

/// Deletes this instance's marker, if one was added and no removal of the markers came since: never
/// the marker of an instance that replaced this one, under whatever handle.
void DeleteRunningMarker();

}  // namespace tessaline
