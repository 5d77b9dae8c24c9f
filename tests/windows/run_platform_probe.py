# SPDX-License-Identifier: GPL-2.0-or-later
"""Runs platform_probe.exe under Wine, once with the port library's double beside it and once with
the double planted in the current directory only, and fails on any check the probe reports failed.

The environment says what to run:
  TESSALINE_PROBE      the built platform_probe.exe
  TESSALINE_WINE       the Wine loader
  TESSALINE_RESOURCES  the resources/ directory
  TESSALINE_DOUBLES    the directory with the port library's doubles (full/, ...)

Run with: /usr/bin/python3 -m pytest -q run_platform_probe.py
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from port_double import without_double_settings  # noqa: E402

PROBE = Path(os.environ["TESSALINE_PROBE"]).resolve()
WINE = os.environ["TESSALINE_WINE"]
RESOURCES = Path(os.environ["TESSALINE_RESOURCES"]).resolve()
DOUBLE = Path(os.environ["TESSALINE_DOUBLES"]).resolve() / "full" / "inpout32.dll"


def windows_path(path):
    # Wine's drive Z: is the root of the Unix file system.
    return "Z:" + str(path).replace("/", "\\")


@pytest.mark.parametrize("where", ["beside", "planted"])
def test_platform_layer(tmp_path, where):
    program = tmp_path / "program"
    current = tmp_path / "current"
    program.mkdir()
    current.mkdir()
    shutil.copy2(PROBE, program / PROBE.name)
    shutil.copy2(DOUBLE, (program if where == "beside" else current) / DOUBLE.name)
    env = without_double_settings(dict(os.environ, WINEDEBUG="-all"))
    # Output into files: Wine's helper processes inherit the handles and would hold a pipe open.
    with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
        probe = subprocess.Popen([WINE, str(program / PROBE.name), windows_path(RESOURCES), where],
                                 stdin=subprocess.PIPE, stdout=output, stderr=errors, cwd=current, env=env)
        # The writer's end closed after one line: the end of the probe's input.
        probe.stdin.write(b"line\r\n")
        probe.stdin.close()
        code = probe.wait(timeout=120)
        output.seek(0)
        report = output.read()
    assert b"\r\r\n" not in report
    assert report.endswith(b"checked\r\n"), report
    assert (code, report) == (0, b"checked\r\n"), report.decode(errors="replace")
