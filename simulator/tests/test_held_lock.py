# SPDX-License-Identifier: GPL-2.0-or-later
"""The Windows port library's writes while another holds the port state's mutex for long, under
Wine: held_lock_probe.exe holds it past the library's wait while the library writes twice, lets it
go and writes once more. The writes under the held mutex are missed, the one after it shows: the
display still follows the port.

The environment says what to run:
  TESSALINE_HELD_LOCK_PROBE the built held_lock_probe.exe
  TESSALINE_SIM_DLL         the simulated port library, inpout32.dll
  TESSALINE_WINE            the Wine loader
  TESSALINE_WINE_PREFIX     a Wine prefix for this test alone, made on first use and kept: the port
                            state is one for a whole prefix

Run with: /usr/bin/python3 -m pytest -q test_held_lock.py
"""

import os
import subprocess
from pathlib import Path

PROBE = Path(os.environ["TESSALINE_HELD_LOCK_PROBE"]).resolve()
SIM_DLL = Path(os.environ["TESSALINE_SIM_DLL"]).resolve()
WINE = os.environ["TESSALINE_WINE"]
WINESERVER = str(Path(WINE).with_name("wineserver"))
PREFIX = Path(os.environ["TESSALINE_WINE_PREFIX"]).resolve()


def windows_path(path):
    # Wine's drive Z: is the root of the Unix file system.
    return "Z:" + str(path).replace("/", "\\")


def test_a_write_under_a_mutex_held_for_long_is_missed_and_the_next_gets_through(tmp_path):
    env = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=str(PREFIX), WINEDLLOVERRIDES="mscoree,mshtml=")
    PREFIX.parent.mkdir(parents=True, exist_ok=True)
    # Output into files: Wine's helper processes inherit the handles and would hold a pipe open.
    output, errors = tmp_path / "output", tmp_path / "errors"
    with open(output, "wb") as out, open(errors, "wb") as err:
        code = subprocess.run([WINE, str(PROBE), windows_path(SIM_DLL)], stdin=subprocess.DEVNULL, stdout=out,
                              stderr=err, env=env, timeout=600).returncode
    subprocess.run([WINESERVER, "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    text, report = output.read_bytes(), errors.read_bytes()
    assert (code, text) == (0, b"writes 2 address 378 value 44\r\n"), (code, text, report)
    assert b"cannot follow" not in report, report
