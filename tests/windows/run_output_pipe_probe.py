# SPDX-License-Identifier: GPL-2.0-or-later
"""The Windows clock on an output pipe that its parent made non-blocking (PIPE_NOWAIT), whose writes
take 0 bytes while it is full: the clock waits for its reader, as it does on a blocking pipe and as
the Linux build does, and never ends with an error of its own making. output_pipe_probe.exe runs
the clock under Wine and reads its output slowly.

The environment says what to run:
  TESSALINE             the built tessaline.exe
  TESSALINE_PIPE_PROBE  the built output_pipe_probe.exe
  TESSALINE_WINE        the Wine loader
  TESSALINE_WINE_PREFIX a Wine prefix for this test alone, made on first use and kept: a clock
                        started in a shared one would end the clocks of other runs there

Run with: /usr/bin/python3 -m pytest -q run_output_pipe_probe.py
"""

import os
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from port_double import without_double_settings  # noqa: E402

PROGRAM = Path(os.environ["TESSALINE"]).resolve()
PROBE = Path(os.environ["TESSALINE_PIPE_PROBE"]).resolve()
WINE = os.environ["TESSALINE_WINE"]
WINESERVER = str(Path(WINE).with_name("wineserver"))
PREFIX = Path(os.environ["TESSALINE_WINE_PREFIX"]).resolve()

SECONDS = 5
STATUS_LINE = re.compile(rb"\d\d [0-9A-F]{2} OK\r\n")


def windows_path(path):
    # Wine's drive Z: is the root of the Unix file system.
    return "Z:" + str(path).replace("/", "\\")


def test_clock_waits_for_a_full_non_blocking_pipe(tmp_path):
    env = without_double_settings(dict(os.environ, WINEDEBUG="-all", WINEPREFIX=str(PREFIX),
                                       WINEDLLOVERRIDES="mscoree,mshtml="))
    PREFIX.parent.mkdir(parents=True, exist_ok=True)
    # Output into files: Wine's helper processes inherit the handles and would hold a pipe open.
    output, errors = tmp_path / "output", tmp_path / "errors"
    with open(output, "wb") as out, open(errors, "wb") as err:
        code = subprocess.run([WINE, str(PROBE), windows_path(PROGRAM), str(SECONDS)], stdin=subprocess.DEVNULL,
                              stdout=out, stderr=err, env=env, timeout=SECONDS + 120).returncode
    subprocess.run([WINESERVER, "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    text, report = output.read_bytes(), errors.read_bytes()
    assert b"Error" not in text + report, (text + report)[-500:]
    assert code == 0, f"probe ended with {code} (1: the clock ended, 2: its output stopped): {report!r}"
    # Every line whole and a status line; the last one may be cut where the probe stopped reading.
    lines = text.split(b"\r\n")
    whole = [line + b"\r\n" for line in lines[:-1]]
    assert len(whole) > SECONDS * 10, text[-300:]
    assert all(STATUS_LINE.fullmatch(line) for line in whole), [line for line in whole if not STATUS_LINE.fullmatch(line)][:5]
