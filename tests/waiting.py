# SPDX-License-Identifier: GPL-2.0-or-later
"""Waiting for what the system under test does in its own time (a window's size, a file, a process's
end, a terminal's answer): the condition itself looked at again and again, within a bound generous
enough for a machine busy with other work, never a fixed sleep."""

import time

# Seconds that a test gives anything to come about, on 2 cores busy with other builds as well.
GENEROUS = 60


def wait_until(condition, timeout=GENEROUS, what="the condition", interval=0.05):
    """Looks at `condition()` until it gives a true value, and returns that value; fails the test
    when `timeout` seconds pass without one, naming `what` (a text, or a function giving one, called
    only then to say what was seen instead)."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            said = what() if callable(what) else what
            raise AssertionError(f"{said}: not within {timeout} s")
        time.sleep(interval)
