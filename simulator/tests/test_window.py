# SPDX-License-Identifier: GPL-2.0-or-later
"""The Windows display under Wine: a screenshot of its window on a virtual X screen shows the
clock's digits as the wiring lights them, for the clock running through the simulated port library.

The environment says what to run:
  TESSALINE          the Windows program (tessaline.exe)
  TESSALINE_DISPLAY  tessaline-display.exe
  TESSALINE_SIM_DLL  the simulated port library, inpout32.dll
  TESSALINE_WINE     the Wine loader
"""

import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest
from PIL import Image

from digit_groups import DECIMAL_GLYPHS as GLYPHS, read_window_digits

PROGRAM = Path(os.environ["TESSALINE"]).resolve()
DISPLAY_EXE = Path(os.environ["TESSALINE_DISPLAY"]).resolve()
SIM_DLL = Path(os.environ["TESSALINE_SIM_DLL"]).resolve()
WINE = os.environ["TESSALINE_WINE"]
WINESERVER = str(Path(WINE).parent / "wineserver")
FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"

@pytest.fixture(scope="module")
def screen(tmp_path_factory):
    """A virtual X screen and a Wine prefix of the test's own, with its server kept warm."""
    home = tmp_path_factory.mktemp("wine")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        assert chunk, "Xvfb did not start"
        number += chunk
    os.close(read_end)
    env = dict(os.environ, DISPLAY=":" + number.decode().strip(), WINEPREFIX=str(home / "prefix"),
               WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    subprocess.Popen([WINESERVER, "-p"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, start_new_session=True)
    subprocess.run([WINE, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=600, check=False)
    yield env, home
    subprocess.run([WINESERVER, "-k"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    xvfb.terminate()
    xvfb.wait()


def screenshot(env, path):
    shot = subprocess.run(f"xwd -root -silent | /usr/bin/convert xwd:- {path}", shell=True, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert shot.returncode == 0
    return Image.open(path).convert("RGB")


def wait_for_picture(env, path, expected, timeout=30):
    deadline = time.monotonic() + timeout
    seen = None
    while time.monotonic() < deadline:
        try:
            seen = read_window_digits(screenshot(env, path))
            if seen == expected:
                return
        except AssertionError as error:
            seen = str(error)
        time.sleep(0.2)
    raise AssertionError(f"the window did not show {expected}; last seen {seen}")


def test_the_window_shows_the_clock_at_0905(screen, tmp_path):
    env, home = screen
    errors = open(tmp_path / "stderr", "wb")
    display = subprocess.Popen([WINE, str(DISPLAY_EXE)], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=errors)
    # The program with the simulated port library beside it, where Windows looks first.
    own = tmp_path / "program"
    own.mkdir()
    shutil.copy2(PROGRAM, own / PROGRAM.name)
    shutil.copy2(SIM_DLL, own / "inpout32.dll")
    clock = None
    try:
        wait_for_picture(env, tmp_path / "dark.png", ("", "", False))
        clock_env = dict(env, LD_PRELOAD=FAKETIME_LIBRARY, FAKETIME="@2026-12-16 09:05:00", DONT_FAKE_MONOTONIC="1")
        clock = subprocess.Popen([WINE, str(own / PROGRAM.name), "/o", "378", "/d", "3000"], env=clock_env,
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=errors)
        wait_for_picture(env, tmp_path / "hours.png", (GLYPHS[0], GLYPHS[9], False))
        wait_for_picture(env, tmp_path / "minutes.png", (GLYPHS[0], GLYPHS[5], True))
    finally:
        for process in (clock, display):
            if process is not None:
                process.kill()
                process.wait()
        errors.close()
