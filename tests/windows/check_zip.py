# SPDX-License-Identifier: GPL-2.0-or-later
"""Makes the download, tessaline-VERSION-winBITS.zip, with CPack as a user of the build would, and
checks what is in it; the 64-bit program is unpacked and run from the unpacked folder under Wine.

The environment says what to check:
  TESSALINE            the built program, tessaline.exe
  TESSALINE_BITS       32 or 64, the bitness the build was made for
  TESSALINE_CPACK      the cpack command, and TESSALINE_CPACK_CONFIG the build's CPackConfig.cmake
  TESSALINE_VERSION    the version in the zip's name
  TESSALINE_RESOURCES  the resources/ directory (the diagrams' sizes)
  TESSALINE_COPYING    the licence's text, COPYING at the root of the source tree
  TESSALINE_WINE       the Wine loader, when the program can run here (64-bit only)
  TESSALINE_DOUBLES    the directory with the port library's doubles (full/, ...)

Run with: /usr/bin/python3 -m pytest -q check_zip.py
"""

import os
import re
import struct
import subprocess
import tempfile
import zipfile
from pathlib import Path

import pytest

PROGRAM = Path(os.environ["TESSALINE"])
BITS = int(os.environ["TESSALINE_BITS"])
VERSION = os.environ["TESSALINE_VERSION"]
RESOURCES = Path(os.environ["TESSALINE_RESOURCES"])
COPYING = Path(os.environ["TESSALINE_COPYING"])
WINE = os.environ.get("TESSALINE_WINE", "")
DOUBLES = Path(os.environ.get("TESSALINE_DOUBLES", "."))

NAME = f"tessaline-{VERSION}-win{BITS}"
FILES = {"tessaline.exe", "README.txt", "COPYING.txt", "pinout.png", "clock.png", "schematic.png",
         "breadboard.png",
         # The display simulator, with a copy of the program of its own that finds its port library.
         "simulator/tessaline.exe", "simulator/inpout32.dll", "simulator/tessaline-display.exe",
         "simulator/try-the-clock.cmd"}

needs_wine = pytest.mark.skipif(not WINE, reason="a 32-bit program cannot run on these machines")


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    directory = tmp_path_factory.mktemp("package")
    subprocess.run([os.environ["TESSALINE_CPACK"], "-G", "ZIP", "--config", os.environ["TESSALINE_CPACK_CONFIG"],
                    "-B", str(directory)], check=True, capture_output=True, timeout=300)
    return directory / f"{NAME}.zip"


@pytest.fixture(scope="module")
def unpacked(package, tmp_path_factory):
    directory = tmp_path_factory.mktemp("unpacked")
    with zipfile.ZipFile(package) as archive:
        archive.extractall(directory)
    return directory / NAME


def test_zip_holds_one_folder_with_the_program_readme_licence_diagrams_and_simulator(package):
    with zipfile.ZipFile(package) as archive:
        names = archive.namelist()
    assert sorted(name for name in names if not name.endswith("/")) == sorted(f"{NAME}/{file}" for file in FILES)


@pytest.mark.parametrize("copy", ["tessaline.exe", "simulator/tessaline.exe"])
def test_zip_carries_the_built_program(unpacked, copy):
    assert (unpacked / copy).read_bytes() == PROGRAM.read_bytes()


def test_simulator_batch_file_has_windows_line_ends(unpacked):
    # cmd.exe reads a batch file with bare LF line ends wrongly around labels and long lines.
    text = (unpacked / "simulator" / "try-the-clock.cmd").read_bytes()
    assert text.isascii() and text.endswith(b"\r\n")
    assert text.count(b"\n") == text.count(b"\r\n") == text.count(b"\r")


def test_readme_is_plain_text_with_windows_line_ends(unpacked):
    text = (unpacked / "README.txt").read_bytes()
    assert text.isascii()
    assert text.endswith(b"\r\n")
    assert text.count(b"\n") == text.count(b"\r\n") == text.count(b"\r")
    assert b"@" not in text, "a placeholder was left unfilled"
    assert all(len(line) <= 80 for line in text.split(b"\r\n"))
    assert b"GNU General Public License, version 2" in text and b"COPYING.txt" in text


def test_licence_is_the_gpl_text_word_for_word_with_windows_line_ends(unpacked):
    text = (unpacked / "COPYING.txt").read_bytes()
    assert text == COPYING.read_bytes().replace(b"\n", b"\r\n")


def test_readme_tells_every_switch_and_the_library(unpacked):
    text = (unpacked / "README.txt").read_text()
    for switch in ["/?", "/a", "/o", "/xor", "/h", "/s 1", "/s 2", "/q", "/v", "/d", "/t", "/utc", "/12"]:
        assert re.search(rf"tessaline {re.escape(switch)}\b|tessaline {re.escape(switch)} ", text), switch
    assert "inpout32.dll" in text
    assert "current folder is NOT searched" in text


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", f"{path.name} is no PNG"
    return struct.unpack_from(">II", data, 16)


@pytest.mark.parametrize("picture, bitmap", [("pinout.png", "pinout.bmp"), ("clock.png", "clock.bmp")])
def test_diagram_pictures_are_the_programs_diagrams_at_twice_the_size(unpacked, picture, bitmap):
    width, height = struct.unpack_from("<ii", (RESOURCES / "diagrams" / bitmap).read_bytes(), 18)
    assert png_size(unpacked / picture) == (2 * width, height * 2)


def test_schematic_is_the_documents_schematic_and_prints_at_its_size(unpacked):
    picture = (unpacked / "schematic.png").read_bytes()
    assert picture == (RESOURCES.parent / "doc" / "images" / "schematic.png").read_bytes()
    assert b"pHYs" in picture, "without its resolution the schematic prints at no known size"


def test_readme_is_the_builders_guide_too(unpacked):
    text = (unpacked / "README.txt").read_text()
    for needed in ["schematic.png", "74LS07", "100 nF", "251 mA", "1N4001", "pins 18", "Back-feed", "upper right",
                   "The test before plugging in", "Troubleshooting by symptom", "USB-to-parallel"]:
        assert needed in text, needed


def run_unpacked(folder, *args, stdin=b"", env=None):
    """The unpacked program under Wine, started from another folder, as a user would from a prompt."""
    environment = dict(os.environ, WINEDEBUG="-all", **(env or {}))
    with tempfile.TemporaryDirectory() as current, tempfile.TemporaryFile() as output, \
            tempfile.TemporaryFile() as errors:
        # Output into files: Wine's helper processes inherit the handles and would hold a pipe open.
        code = subprocess.run([WINE, str(folder / "tessaline.exe"), *args], input=stdin, stdout=output,
                              stderr=errors, cwd=current, env=environment, timeout=120).returncode
        output.seek(0)
        return code, output.read()


@needs_wine
def test_unpacked_program_runs_and_reports_a_missing_library(unpacked):
    code, output = run_unpacked(unpacked, "/?")
    assert code == 0
    assert output.startswith(b"Usage: tessaline.exe [/a] [/o outputaddr]"), output[:80]
    code, output = run_unpacked(unpacked, "/t")
    assert code == 0
    assert output.startswith(b"EOSError: System Error.  Code: 126.\r\n"), output  # the module is not found


@needs_wine
def test_unpacked_simulator_copy_loads_the_simulated_port_library(unpacked):
    # The pinout test binds the port library; the main folder's program reports it missing (above).
    code, output = run_unpacked(unpacked / "simulator", "/t", stdin=b"9\r\n")
    assert (code, output) == (0, b"Enter bit to oscillate between 0 and 7,any other number quits: ")


@needs_wine
def test_unpacked_program_uses_a_port_library_put_beside_it(unpacked, tmp_path):
    library = unpacked / "inpout32.dll"
    library.write_bytes((DOUBLES / "full" / "inpout32.dll").read_bytes())
    log = tmp_path / "port.log"
    try:
        code, output = run_unpacked(unpacked, "/t", stdin=b"9\r\n", env={"INPOUT_DOUBLE_LOG": str(log)})
    finally:
        library.unlink()
    assert (code, output) == (0, b"Enter bit to oscillate between 0 and 7,any other number quits: ")
    # Loaded; the test may end before its worker's first write.
    assert log.read_text().splitlines()[:1] == ["L 0"]
