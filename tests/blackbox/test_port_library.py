# SPDX-License-Identifier: GPL-2.0-or-later
"""The port library: where it is looked for, the addresses it is given, and the order of access."""

import re
import shutil

import pytest

from conftest import DOUBLE_NAME, DOUBLES, WINE, linux_only, read_port_log

WARNING = b" WARNING OUTPUT BYTE DOESN'T REMEMBER WHAT IT WAS SET TO!"


def run_clock(program, log, *args, lines=2, env=None, faketime=None):
    running = program.start("/d", "20", *args, env={"INPOUT_DOUBLE_LOG": str(log), **(env or {})},
                            faketime=faketime)
    running.read_until(lambda output: output.count(b"\r\n") >= lines)
    running.kill()
    return running.output.split(b"\r\n")[:lines]


@pytest.mark.parametrize("args, address", [
    ([], 0x378), (["/o"], 0x378), (["/o", "3BC"], 0x3BC), (["/o", "3bc"], 0x3BC), (["/o", "000000278"], 0x278),
    (["/o", "0x3BC"], 0x378), (["/o", "1FFFFFFFF"], 0x378), (["/o", "FFFFFFFF"], 0xFFFFFFFF),
    # One argument that holds a blank matches no switch; nor do near misses: every default holds.
    (["/o 3BC"], 0x378), (["-a", "/a:", "hello", "-o", "3BC"], 0x378),
])
def test_each_half_writes_then_reads_twice_at_the_address_of_o(program, tmp_path, args, address):
    log = tmp_path / "port.log"
    lines = run_clock(program.with_library(), log, *args)
    entries = read_port_log(log)
    assert entries[0] == ("L", 0)
    first_half = entries[1:4]
    assert [entry[0] for entry in first_half] == ["W", "R", "R"]
    assert all(entry[1] == address for entry in first_half)
    # What went out is what the status line shows, read back.
    assert lines[0].endswith(b" %02X OK" % first_half[0][2])
    assert first_half[0][2] & 0x80 and not entries[4][2] & 0x80


@linux_only
@pytest.mark.parametrize("mode, expected", [
    ("echo", [b"09 C8 OK", b"05 28 OK"]),
    ("extra", [b"09 1C8" + WARNING, b"05 128" + WARNING]),
    ("ff", [b"09 FF" + WARNING, b"05 FF" + WARNING]),
])
def test_the_read_back_verdict(program, tmp_path, mode, expected):
    lines = run_clock(program.with_library(), tmp_path / "port.log", env={"INPOUT_DOUBLE_MODE": mode},
                      faketime="2026-12-16 09:05:00")
    assert lines == expected


def test_a_clock_running_for_seconds_reads_back_every_byte_until_quit(program, tmp_path):
    # A call into the library in the wrong calling convention upsets the stack at the first call or,
    # at the latest, over a few hundred of them.
    log = tmp_path / "port.log"
    clock = program.with_library().start("/d", "100", env={"INPOUT_DOUBLE_LOG": str(log)})
    clock.read_until(lambda output: output.count(b"\r\n") >= 40, timeout=30)
    assert program.run("/q").code == 0
    assert clock.wait() == 0
    lines = clock.lines_seen()
    assert lines.pop() == b""
    entries = read_port_log(log)
    assert entries[0] == ("L", 0)
    halves = [entries[start:start + 3] for start in range(1, len(entries), 3)]
    assert len(halves) == len(lines)
    for line, half in zip(lines, halves):
        assert half == [("W", 0x378, half[0][2]), ("R", 0x378), ("R", 0x378)], (line, half)
        assert re.fullmatch(rb"[0-9]{2} %02X OK" % half[0][2], line), (line, half)
    assert [half[0][2] & 0x80 for half in halves[:4]] == [0x80, 0, 0x80, 0]


def test_the_virtual_port_never_loads_the_library(program, tmp_path):
    log = tmp_path / "port.log"
    lines = run_clock(program.with_library(), log, "/o", "/V")
    assert read_port_log(log) == []
    assert all(line.endswith(b" OK") for line in lines)


def test_the_library_beside_the_program_is_found(program, tmp_path):
    lines = run_clock(program.with_library(), tmp_path / "port.log", env={"INPOUT_DOUBLE_MODE": "ff"})
    assert all(line.endswith(WARNING) for line in lines)


@linux_only
def test_the_loaders_usual_search_is_the_second_place(program, tmp_path):
    lines = run_clock(program, tmp_path / "port.log",
                      env={"LD_LIBRARY_PATH": str(DOUBLES / "full"), "INPOUT_DOUBLE_MODE": "ff"})
    assert all(line.endswith(WARNING) for line in lines)


def test_the_current_directory_is_never_searched(program, tmp_path):
    planted = tmp_path / "cwd"
    planted.mkdir()
    shutil.copy2(DOUBLES / "full" / DOUBLE_NAME, planted / DOUBLE_NAME)
    log = tmp_path / "port.log"
    result = program.run("/d", "20", cwd=planted, env={"INPOUT_DOUBLE_LOG": str(log)})
    assert result.stdout.startswith(b"EOSError: System Error.  Code: ")
    assert read_port_log(log) == []
