#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Figures for the display simulator, printed for a person to compare, never asserted:
how long a write through the simulated port library takes to show on tessaline-display's
screen, and how much CPU the display uses while the byte stays the same.

    bench/display_latency.py build/default
"""

import ctypes
import fcntl
import os
import pty
import select
import statistics
import struct
import sys
import tempfile
import termios
import time
from pathlib import Path

build = Path(sys.argv[1] if len(sys.argv) > 1 else "build/default").resolve()
runtime = tempfile.mkdtemp(prefix="tessaline-bench-")
os.environ["TESSALINE_STATE_DIR"] = runtime
library = ctypes.CDLL(str(build / "simulator/lib/libinpout32.so"))

pid, master = pty.fork()
if pid == 0:
    os.environ["TERM"] = "xterm"
    os.execv(str(build / "simulator/tessaline-display"), ["tessaline-display"])
fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))


def read_until(text, timeout=2.0):
    seen = b""
    deadline = time.monotonic() + timeout
    while text not in seen:
        ready, _, _ = select.select([master], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            raise SystemExit(f"no {text!r} on the screen")
        seen += os.read(master, 65536)
    return time.monotonic()


read_until(b"nothing written yet")
latencies = []
for i in range(200):
    byte = (i * 37 + 1) & 0xFF
    start = time.monotonic()
    library.Out32(0x378, byte)
    latencies.append((read_until(b"Byte %02X hex" % byte) - start) * 1000)
    time.sleep(0.01)

ticks = os.sysconf("SC_CLK_TCK")
def cpu_seconds():
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks

before, idle_start = cpu_seconds(), time.monotonic()
time.sleep(10)
idle = (cpu_seconds() - before) / (time.monotonic() - idle_start) * 100

os.write(master, b"q")
os.waitpid(pid, 0)
print(f"write to screen: median {statistics.median(latencies):.2f} ms, "
      f"max {max(latencies):.2f} ms over {len(latencies)} writes")
print(f"CPU while unchanged: {idle:.2f} % of one core over 10 s")
