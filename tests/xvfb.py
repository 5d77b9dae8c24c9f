# SPDX-License-Identifier: GPL-2.0-or-later
"""A virtual X server of a test's own, for the tests that look at terminals' windows."""

import contextlib
import os
import subprocess


@contextlib.contextmanager
def virtual_screen(size):
    """Runs Xvfb with one screen of `size` ("WIDTHxHEIGHT") on a display number of its own and gives
    its DISPLAY name."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24", "-nolisten",
                               "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    try:
        assert number, "Xvfb gave no display"
        yield f":{number}"
    finally:
        server.terminate()
        server.wait(10)
