# SPDX-License-Identifier: GPL-2.0-or-later
"""The clock: its status lines at fixed times of day, pause and resume, and the end of input."""

import re
import time

import pytest

from conftest import EMULATOR, WINE, linux_only

STATUS_LINE = re.compile(rb"[0-9]{2} [0-9A-F]{2,8} (OK|WARNING OUTPUT BYTE DOESN'T REMEMBER WHAT IT WAS SET TO!)")


def first_lines(running, count):
    running.read_until(lambda output: output.count(b"\r\n") >= count)
    return running.output.split(b"\r\n")[:count]


@pytest.mark.parametrize("clock, args, expected", [
    ("00:00", [], [b"00 80 OK", b"00 00 OK"]),
    ("09:05", [], [b"09 C8 OK", b"05 28 OK"]),
    ("23:59", [], [b"23 9A OK", b"59 4D OK"]),
    ("00:30", ["/12"], [b"12 91 OK", b"30 03 OK"]),
    ("12:07", ["/12"], [b"12 91 OK", b"07 38 OK"]),
    ("13:45", ["/12"], [b"01 88 OK", b"45 2C OK"]),
    ("09:05", ["/xor", "255"], [b"09 37 OK", b"05 D7 OK"]),
    ("09:05", ["/xor"], [b"09 37 OK", b"05 D7 OK"]),
    ("09:05", ["/xor", "$FF"], [b"09 37 OK", b"05 D7 OK"]),
    ("09:05", ["/XOR", "0x80"], [b"09 48 OK", b"05 A8 OK"]),
    ("09:05", ["/o", "3BC", "/d", "abc"], [b"09 C8 OK", b"05 28 OK"]),
])
def test_status_lines_at_a_fixed_time_of_day(program, clock, args, expected):
    running = program.start("/v", "/d", "50", *args, faketime=f"2026-12-16 {clock}:00")
    assert first_lines(running, 2) == expected


# Under the 32-bit Wine in qemu-user, a run given a time zone of its own (TZ) on a freshly made Wine
# prefix ends at its start without a line, again on a second try; it runs on the 64-bit Wine and on
# Linux.
@pytest.mark.skipif(bool(EMULATOR), reason="a time zone of its own upsets the 32-bit Wine under qemu-user")
@pytest.mark.parametrize("args, expected", [
    ([], [b"09 C8 OK", b"05 28 OK"]),
    (["/utc"], [b"00 80 OK", b"05 28 OK"]),
])
def test_utc_reads_universal_time(program, args, expected):
    # Nine hours east of Greenwich, 09:05 local time is 00:05 universal time.
    running = program.start("/v", "/d", "50", *args, faketime="2026-12-16 09:05:00", env={"TZ": "XST-9"})
    assert first_lines(running, 2) == expected


def test_both_halves_of_a_cycle_come_from_one_sample(program):
    # The hours' sample must come before 10:00:00, and Wine takes its time to start a program.
    start, delay = ("09:59:56", "5000") if WINE else ("09:59:59", "1500")
    running = program.start("/v", "/d", delay, faketime=f"2026-12-16 {start}")
    # The minutes go out after 10:00:00, and still show 59.
    assert first_lines(running, 2) == [b"09 C8 OK", b"59 4D OK"]


def test_every_line_is_a_whole_status_line(program):
    running = program.start("/v", "/d", "0")
    running.read_until(lambda output: output.count(b"\r\n") >= 200)
    for line in running.output.split(b"\r\n")[:200]:
        assert STATUS_LINE.fullmatch(line), line


def test_enter_pauses_and_resumes_the_clock(program):
    running = program.start("/v", "/d", "20")
    first_lines(running, 3)
    running.send(b"\n")
    running.expect(b"Tessaline paused")
    before, after = running.output.split(b"Tessaline paused")
    assert before.endswith(b"\r\n") and after == b""
    time.sleep(0.5)  # a window in which nothing may come: the clock is paused
    running.read_until(lambda output: True, timeout=0.1)
    assert running.output.endswith(b"Tessaline paused"), "a status line came during the pause"
    running.send(b"\n")
    running.read_until(lambda output: output.split(b"Tessaline paused")[1].count(b"\r\n") >= 3)
    resumed = running.output.split(b"Tessaline paused")[1].split(b"\r\n")
    assert all(STATUS_LINE.fullmatch(line) for line in resumed[:3]), resumed


def test_at_the_end_of_input_the_clock_runs_on_unpaused(program):
    running = program.start("/v", "/d", "20")
    first_lines(running, 1)
    running.close_input()
    count = running.output.count(b"\r\n")
    running.read_until(lambda output: output.count(b"\r\n") >= count + 10)
    assert b"paused" not in running.output


def test_input_ending_during_a_pause_lets_the_clock_go_on(program):
    running = program.start("/v", "/d", "20")
    first_lines(running, 1)
    running.send(b"\n")
    running.expect(b"Tessaline paused")
    running.close_input()
    running.read_until(lambda output: output.split(b"Tessaline paused")[1].count(b"\r\n") >= 5)
    assert running.output.count(b"Tessaline paused") == 1


def test_a_negative_delay_gets_the_default_and_the_clock_stays_pausable(program):
    running = program.start("/v", "/d", "-1")
    first_lines(running, 2)  # a second line at all: the delay was not a wait without end
    running.send(b"\n")
    running.expect(b"Tessaline paused")


@linux_only
def test_a_status_line_that_cannot_be_written_ends_the_run_with_zero(program):
    running = program.start("/v", "/d", "5")
    first_lines(running, 1)
    running.process.stdout.close()
    code = running.process.wait(timeout=60)
    assert code == 0
    assert b"EInOutError" in running.stderr()
