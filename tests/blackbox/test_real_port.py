# SPDX-License-Identifier: GPL-2.0-or-later
"""The real port library, libinpout32.so on libieee1284, on a machine whose port cannot be had.

The build puts it beside the program, where the program looks first, so that the program runs on
the port right after the build; the other tests run copies of the program in directories of their
own. The library says once on standard error why the port cannot be had and what to do; writes are dropped and reads
give FF, so that every status line carries the warning; the clock ends as usual when another run
stops it. Standard output holds the status lines and nothing else.

TESSALINE_REAL_PORT_LIB names the built library, TESSALINE_PORT_LIBRARY its kind: parport (the
default) or gpio, the library on eight GPIO lines, which has one set of lines for every address.
"""

import os
import re
import shutil
from pathlib import Path

import pytest

from conftest import WINE

REAL_LIBRARY = os.environ.get("TESSALINE_REAL_PORT_LIB", "")
ON_GPIO = os.environ.get("TESSALINE_PORT_LIBRARY", "parport") == "gpio"

pytestmark = [
    pytest.mark.skipif(bool(WINE), reason="the real port library belongs to the Linux build"),
    pytest.mark.skipif(not REAL_LIBRARY, reason="TESSALINE_REAL_PORT_LIB names no library"),
]

WARNING = b" FF WARNING OUTPUT BYTE DOESN'T REMEMBER WHAT IT WAS SET TO!"
STATUS_LINES = 16  # eight cycles of 50 ms halves, many port accesses


def kernel_port_addresses():
    """The base addresses of the ports that the kernel knows here; the test needs none at its address."""
    addresses = set()
    for base in Path("/proc/sys/dev/parport").glob("*/base-addr"):
        try:
            addresses.add(int(base.read_text().split()[0]))
        except (OSError, ValueError, IndexError):
            pass
    return addresses


def port_at(address):
    """Whether this machine has a port that the library may reach at `address`: for the GPIO library,
    which has the same lines at every address, any GPIO chip."""
    if ON_GPIO:
        return any(Path("/dev").glob("gpiochip*"))
    return address in kernel_port_addresses()


def with_real_library(program):
    """A copy of the program with the built port library beside it, where the program looks first."""
    own = program.directory / "program-real"
    own.mkdir()
    shutil.copy2(program.path, own / program.path.name)
    shutil.copy2(REAL_LIBRARY, own / "libinpout32.so")
    program.path = own / program.path.name
    program.env.pop("LIBIEEE1284_DEBUG", None)
    return program


def assert_told_once_and_every_line_warns(running, address):
    lines = running.output.split(b"\r\n")
    assert lines.pop() == b""
    assert lines[:4] == [b"09" + WARNING, b"05" + WARNING] * 2
    assert all(line in (b"09" + WARNING, b"05" + WARNING) for line in lines)

    report = running.stderr().decode()
    if ON_GPIO:
        assert report == ("libinpout32: no GPIO chip labelled pinctrl-rp1, pinctrl-bcm2711, pinctrl-bcm2835, nor gpiochip0 "
                          "(chips found: none); name one of them in TESSALINE_GPIO, "
                          "as described in the builder's guide. Writes are dropped and reads give 0xFF.\n"), report
        return
    assert re.fullmatch(
        r"libinpout32: [^\n]*\b" + re.escape(address) + r"\b[^\n]*; [^\n]*(modprobe|adduser|rmmod|dmesg)[^\n]*\. "
        r"Writes to " + re.escape(address) + r" are dropped and reads give 0xFF\.\n",
        report), report


def test_the_program_in_the_build_tree_finds_the_library_built_beside_it(program):
    # The first run after the build: the program where the build left it, no /v, no set-up.
    if port_at(0x378):
        pytest.skip("this machine has a parallel port at 0x378")
    program.path = Path(os.environ["TESSALINE"]).resolve()
    assert Path(REAL_LIBRARY).resolve() == program.path.parent / "libinpout32.so"
    program.env.pop("LIBIEEE1284_DEBUG", None)
    running = program.start("/o", "378", "/d", "50", faketime="2026-12-16 09:05:00")
    running.read_until(lambda output: output.count(b"\r\n") >= 4)
    assert program.run("/q").code == 0
    assert running.wait() == 0
    assert_told_once_and_every_line_warns(running, "0x378")


@pytest.mark.parametrize("args, address", [
    ([], "0x378"),
    (["/o", "278"], "0x278"),
    (["/o", "3bc"], "0x3BC"),
    (["/o", "FFFFFFFF"], "0xFFFFFFFF"),
])
def test_a_port_that_cannot_be_had_is_told_once_and_every_line_warns(program, args, address):
    if port_at(int(address, 16)):
        pytest.skip(f"this machine has a parallel port at {address}")
    running = with_real_library(program).start("/d", "50", *args, faketime="2026-12-16 09:05:00")
    running.read_until(lambda output: output.count(b"\r\n") >= STATUS_LINES)
    assert running.running()

    assert program.run("/q").code == 0
    assert running.wait() == 0

    assert_told_once_and_every_line_warns(running, address)
