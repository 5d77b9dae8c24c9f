# SPDX-License-Identifier: GPL-2.0-or-later
"""The usage text, the order of the start-up sequence, and the program's two error reports."""

import os
import re
import subprocess
import tempfile

import pytest

from conftest import PROGRAM_NAME, WINE, linux_only, read_port_log

USAGE = (
    f"Usage: {PROGRAM_NAME} [/a] [/o outputaddr] [/xor value] [/t] [/s schematicId] [/utc] [/12] [/q] [/h] "
    "[/d msecs] [/v]\r\n"
    "Parameters:\r\n"
    "/a     Shows the About Screen\r\n"
    "/o     Output address to parallel port data register(in hex) default is 378\r\n"
    "/h     Hides the console window, unhides it on error\r\n"
    "/xor   Invert the output using xor operation. In decimal\r\n"
    "/v     Don't load inpout driver. Use a virtual debug function instead\r\n"
    "/t     Do a pinout test\r\n"
    "/s     Show schematic set schematicId to 1 for pinout or 2 for digital clock\r\n"
    "/utc   Use universal coordinated time instead of local time\r\n"
    "/12    Use 12 hour format instead of 24 hour\r\n"
    "/d     Number of milliseconds used in switching between hours and minutes default is 1024\r\n"
    "/q     Quits tessaline\r\n"
).encode()

XOR_REPORT = re.compile(
    rb"\AException EBadXORValue in module " + re.escape(PROGRAM_NAME.encode()) +
    rb" at [0-9A-F]{8}\.\nXor value must be between 0 and 255\.\r\n\Z")


def test_no_arguments_prints_the_usage_and_waits_for_enter(program):
    running = program.start()
    running.expect(USAGE + b"Press enter to quit...")
    assert running.running()
    running.send(b"\n")
    assert running.wait() == 0
    assert running.output == USAGE + b"Press enter to quit..."


def test_no_arguments_and_no_input_ends_at_once(program):
    result = program.run()
    assert (result.stdout, result.code) == (USAGE + b"Press enter to quit...", 0)


@pytest.mark.parametrize("args", [
    ["/?"], ["/v", "/d", "100", "/?"], ["/a", "/?"], ["/o", "/?"], ["/s", "1", "/?", "/t"], ["/xor", "999", "/?"],
])
def test_question_mark_anywhere_prints_the_usage_without_waiting(program, args):
    result = program.run(*args)
    assert (result.stdout, result.code) == (USAGE, 0)


VERSION = b"Tessaline 1.0.0.0\r\n"


def test_help_and_version_answer_and_leave_a_running_clock_alone(program):
    clock = program.start("/v", "/d", "20")
    clock.read_until(lambda output: output.count(b"\r\n") >= 2)
    # Typed alone or beside switches that would otherwise stop the clock or start another mode.
    for args, expected in [
        (["--help"], USAGE), (["--version"], VERSION), (["--HELP"], USAGE),
        (["/q", "--help"], USAGE), (["--version", "/t"], VERSION), (["/d", "5", "--version", "/q"], VERSION),
        (["--help", "--version"], USAGE), (["--version", "/xor", "999"], VERSION),
    ]:
        result = program.run(*args)
        assert (result.stdout, result.code) == (expected, 0), (args, result.stderr)
    seen = clock.output.count(b"\r\n")
    clock.read_until(lambda output: output.count(b"\r\n") >= seen + 4)
    assert clock.running()
    # Its marker is still in place: /q finds it and the clock ends at its next check.
    assert program.run("/q").code == 0
    assert clock.wait() == 0


@pytest.mark.parametrize("value", ["999", "-1", "abc", "0x100", "256", "/h", "5 ", "+-5"])
def test_a_rejected_xor_value_gets_the_last_resort_report(program, value):
    result = program.run("/xor", value, "/v")
    assert XOR_REPORT.match(result.stdout), result.stdout
    assert result.code == 1


@pytest.mark.parametrize("args", [["/s", "1", "/xor", "300"], ["/h", "/xor", "999"], ["/t", "/q", "/xor", "-5"]])
def test_the_xor_check_comes_before_the_viewer_quit_and_pinout(program, args):
    result = program.run(*args)
    assert XOR_REPORT.match(result.stdout), result.stdout
    assert result.code == 1


def test_the_last_resort_report_names_the_same_place_every_run(program):
    first = program.run("/xor", "999")
    assert first.stdout == program.run("/XOR", "300", "/h").stdout


def test_about_comes_before_the_xor_check(program):
    result = program.run("/a", "/xor", "999")
    assert result.code == 0
    assert result.stdout.endswith(b"Press enter to return...")


@pytest.mark.parametrize("args", [["/q"], ["/Q", "/d", "5"], ["hello", "/q", "-a"], ["/s", "1", "/q"], ["/a", "/q"]])
def test_runs_that_end_before_the_binding_never_load_the_library(program, tmp_path, args):
    log = tmp_path / "port.log"
    result = program.with_library().run(*args, env={"INPOUT_DOUBLE_LOG": str(log)})
    assert result.code == 0
    assert read_port_log(log) == []


def test_without_the_library_the_handled_error_report_ends_the_run(program):
    result = program.run("/d", "100")
    assert result.code == 0
    assert result.stdout.startswith(b"EOSError: System Error.  Code: ")
    head, text, end = result.stdout.split(b"\r\n")
    assert re.fullmatch(rb"EOSError: System Error\.  Code: [1-9][0-9]*\.", head), head
    assert text and not text.endswith(b".") and end == b""


@linux_only
def test_the_linux_report_names_the_shared_object_that_is_missing(program):
    result = program.run("/t")
    assert result.stdout == (b"EOSError: System Error.  Code: 2.\r\n"
                             b"libinpout32.so: cannot open shared object file: No such file or directory\r\n")


@pytest.mark.parametrize("variant, missing", [("no_out32", b"Out32"), ("no_inp32", b"Inp32")])
def test_a_library_without_an_entry_point_fails_the_binding(program, variant, missing):
    result = program.with_library(variant).run("/d", "100")
    assert result.code == 0
    assert result.stdout.startswith(b"EOSError: System Error.  Code: ")
    if WINE:
        assert result.stdout.startswith(b"EOSError: System Error.  Code: 127.\r\n")  # ERROR_PROC_NOT_FOUND
    else:
        assert missing in result.stdout
    assert b" OK\r\n" not in result.stdout


def run_with_unreadable_input(program, *args):
    """Runs with standard input that refuses every read: a directory."""
    directory = os.open(program.directory, os.O_RDONLY)
    try:
        with tempfile.TemporaryFile() as stderr:
            completed = subprocess.run(program.command(args), stdin=directory, stdout=subprocess.PIPE,
                                       stderr=stderr, env=program.environment(), cwd=program.directory, timeout=20)
    finally:
        os.close(directory)
    return completed


@linux_only
@pytest.mark.parametrize("args", [["/v", "/d", "20"], ["/t", "/v"], ["/s", "0"]])
def test_a_refused_read_under_the_handler_gets_the_handled_report(program, args):
    completed = run_with_unreadable_input(program, *args)
    assert completed.returncode == 0
    assert completed.stdout.endswith(b"EInOutError: I/O error 21\r\n"), completed.stdout[-80:]


@linux_only
def test_a_refused_read_in_clock_mode_deletes_the_marker(program):
    run_with_unreadable_input(program, "/v", "/d", "20")
    with open(program.env["TESSALINE_STATE_DIR"] + "/tessaline-atoms") as table:
        assert "54657373616C696E6552756E6E696E67" not in table.read()  # the marker's name in hex


@linux_only
@pytest.mark.parametrize("args", [[], ["/a"]])
def test_a_refused_read_before_the_handler_gets_the_last_resort_report(program, args):
    completed = run_with_unreadable_input(program, *args)
    assert completed.returncode == 1
    assert re.search(rb"Exception EInOutError in module " + re.escape(PROGRAM_NAME.encode()) +
                     rb" at [0-9A-F]{8}\.\nI/O error 21\.\r\n\Z", completed.stdout), completed.stdout[-120:]
