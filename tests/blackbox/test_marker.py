# SPDX-License-Identifier: GPL-2.0-or-later
"""The running-instance marker: starting a clock, a pinout test or /q stops the clocks that run."""

import os
import time

import pytest

from conftest import WINE, linux_only


def start_clock(program, *args):
    running = program.start("/v", "/d", "20", *args)
    running.read_until(lambda output: output.count(b"\r\n") >= 1)
    return running


def still_running_after(running, lines=5):
    count = running.output.count(b"\r\n")
    try:
        running.read_until(lambda output: output.count(b"\r\n") >= count + lines)
    except AssertionError:  # its output ended, or stopped coming
        return False
    return running.running()


def test_quit_stops_a_running_clock(program):
    clock = start_clock(program)
    assert (program.run("/q").code) == 0
    assert clock.wait() == 0


# Windows gives a freed atom handle out again at once: a new clock's marker then lands on the handle
# that the old clock checks, and the old clock runs on beside the new one. The Linux table hands
# handles out round-robin, so there the new clock always stops the old.
@linux_only
def test_quit_stops_every_running_clock(program):
    first = start_clock(program)
    # The second clock's start stops the first; start it again so that two run side by side.
    second = start_clock(program)
    assert first.wait() == 0
    third = start_clock(program)
    assert second.wait() == 0
    assert program.run("/q").code == 0
    assert third.wait() == 0


@pytest.mark.skipif(not WINE, reason="Windows reuses atom handles")
def test_clocks_sharing_a_reused_handle_both_end_at_quit(program):
    # The old clock outlives the new one's start only when its own check misses the moment between
    # the new one's removal of the markers and the adding of its own. A slow start (the 32-bit Wine
    # runs emulated) widens that moment, so the pair is started again until the case arises.
    for _ in range(3):
        old = start_clock(program)
        new = start_clock(program)
        if still_running_after(old):
            break
        assert program.run("/q").code == 0
        assert new.wait() == 0
    else:
        pytest.fail("the old clock never outlived the start of a new one")
    assert program.run("/q").code == 0
    assert old.wait() == 0
    assert new.wait() == 0


@linux_only
def test_a_new_clock_stops_the_one_running(program):
    old = start_clock(program)
    new = start_clock(program)
    assert old.wait() == 0
    assert still_running_after(new)


def test_a_pinout_test_stops_a_running_clock(program):
    clock = start_clock(program)
    pinout = program.start("/t", "/v")
    pinout.expect(b"Enter bit")
    assert clock.wait() == 0
    pinout.send(b"9\n")
    assert pinout.wait() == 0


def test_a_start_that_fails_at_the_binding_has_stopped_the_clocks_already(program):
    clock = start_clock(program)
    result = program.run("/t")  # no /v and no library
    assert result.stdout.startswith(b"EOSError: ")
    assert clock.wait() == 0


@pytest.mark.parametrize("args", [["/s", "2", "/q"], ["/a", "/q"], ["/xor", "999", "/q"], ["/?", "/q"]])
def test_runs_that_end_early_leave_the_markers_alone(program, args):
    clock = start_clock(program)
    program.run(*args)
    assert still_running_after(clock)


def test_a_paused_clock_outlives_quit_until_its_resume(program):
    clock = start_clock(program)
    clock.send(b"\n")
    clock.expect(b"Tessaline paused")
    assert program.run("/q").code == 0
    time.sleep(0.3)
    assert clock.running()
    clock.send(b"\n")
    assert clock.wait() == 0


@linux_only
def test_a_marker_left_by_a_clock_ended_from_outside_is_removed_by_quit(program):
    clock = start_clock(program)
    clock.kill()
    table = program.env["XDG_RUNTIME_DIR"] + "/tessaline-atoms"
    running_marker = "54657373616C696E6552756E6E696E67"  # the marker's name as the table file keeps it
    with open(table) as text:
        assert running_marker in text.read()
    assert program.run("/q").code == 0
    with open(table) as text:
        assert running_marker not in text.read()


@linux_only
def test_without_a_usable_table_the_clock_ends_at_its_first_check(program, tmp_path):
    shared = tmp_path / "shared"
    shared.mkdir(mode=0o755)  # open to others: refused
    result = program.run("/v", "/d", "20", env={"XDG_RUNTIME_DIR": str(shared)})
    assert (result.stdout, result.code) == (b"", 0)
    assert b"cannot be used" in result.stderr


# A table file that counts the marker a huge number of times: the removal takes every reference in
# one locked operation, and a count beyond what processes could ever hold is damage.
@linux_only
@pytest.mark.parametrize("count", ["FFFFFFFF", "FFFF", "400000"])
def test_quit_ends_at_once_on_a_table_counting_the_marker_endlessly(program, count):
    table = program.env["XDG_RUNTIME_DIR"] + "/tessaline-atoms"
    running_marker = "54657373616C696E6552756E6E696E67"
    with open(table, "w") as text:
        text.write(f"tessaline-atoms 1\nnext C001\nC000 {count} {running_marker}\n")
    assert program.run("/q", timeout=5).code == 0
    # Gone or taken as damage: a clock started now runs on its own marker, and /q ends it.
    clock = start_clock(program)
    assert still_running_after(clock)
    assert program.run("/q", timeout=5).code == 0
    assert clock.wait() == 0
    with open(table) as text:
        assert count not in text.read()


@linux_only
def test_a_clock_sees_its_marker_go_whatever_the_table_was_replaced_by(program):
    # The clock keeps its table open between checks: a table file deleted and made anew by another
    # run must still end it.
    clock = start_clock(program)
    os.unlink(program.env["XDG_RUNTIME_DIR"] + "/tessaline-atoms")
    assert clock.wait() == 0
