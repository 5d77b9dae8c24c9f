// SPDX-License-Identifier: GPL-2.0-or-later
// The Linux viewer's share of standard input: the terminal's answers and the repaint key.
#pragma once

namespace platform::posix {

/// Takes what belongs to the viewer out of `count` bytes that standard input gave in `buffer`,
/// and returns the count left: the terminal's answers to the questions asked of it (all of the
/// bytes while it waits for them, the answers alone when they come late), and the RepaintKey
/// while the viewer has the terminal, with a repaint asked for.
long TakeViewerInput(char* buffer, long count);

}  // namespace platform::posix
