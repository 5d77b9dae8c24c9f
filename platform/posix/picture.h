// SPDX-License-Identifier: GPL-2.0-or-later
// The Linux viewer's requests to draw its picture again, from signal handlers and typed keys.
#pragma once

namespace platform::posix {

/// The one place where a repaint of the viewer's picture is asked for: on a change of the
/// terminal's size (SIGWINCH), on the return from a stop (SIGCONT), and on the RepaintKey
/// (Ctrl+L). The painter's next pass sends the picture again; between requests (and size
/// changes) it sends nothing, so an idle viewer writes nothing. Async-signal-safe: it only sets a
/// lock-free flag. A wake-up of the painter's wait belongs here, so that it need not poll.
void RequestRepaint();

/// Takes what belongs to the viewer out of `count` bytes that standard input gave in `buffer`,
/// and returns the count left: the terminal's answers to the viewer's questions while it waits
/// for them (all of the bytes then), and the RepaintKey while the viewer has the terminal, with a
/// repaint asked for.
long TakeViewerInput(char* buffer, long count);

}  // namespace platform::posix
