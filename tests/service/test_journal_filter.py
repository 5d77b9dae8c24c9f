# SPDX-License-Identifier: GPL-2.0-or-later
"""The script that the clock's systemd unit runs (service/tessaline-service), on this machine, with a
stand-in for the program: a small script that writes the program's lines, CR LF and all, and ends
the way a case asks. The script's standard output stands for the journal.

What the unit needs of it: every line that the filter lets through reaches the journal while the
program runs on (no block of 4 KB awaited), nothing is lost when systemd ends the unit's processes
all at once, and its exit status tells an end to restart from one to respect.
"""

import os
import select
import shlex
import signal
import subprocess
import time
from pathlib import Path

import pytest

SERVICE = Path(__file__).resolve().parents[2] / "service" / "tessaline-service"
WARNING = "09 FF WARNING OUTPUT BYTE DOESN'T REMEMBER WHAT IT WAS SET TO!"
BOUND = 30  # seconds for anything that the filter must do at once, on a machine however busy


def stand_in(tmp_path, body):
    """A program for the script to run: a shell script that does `body`."""
    program = tmp_path / "program"
    program.write_text("#!/bin/bash\n" + body + "\n")
    program.chmod(0o755)
    return program


def lines_until(stream, wanted, bound):
    """Reads the script's output until a line equals `wanted`, for at most `bound` seconds; gives the
    lines read and the seconds it took, or None when the line did not come."""
    started = time.monotonic()
    output = b""
    while time.monotonic() - started < bound:
        ready, _, _ = select.select([stream], [], [], 0.2)
        if ready:
            chunk = os.read(stream.fileno(), 65536)
            if not chunk:
                break
            output += chunk
            if wanted.encode() + b"\n" in output:
                return output.decode().splitlines(), time.monotonic() - started
    return output.decode().splitlines(), None


def start(program, tmp_path):
    """The script running `program` in a process group of its own, as a unit's processes are."""
    return subprocess.Popen([str(SERVICE), str(program)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=(tmp_path / "stderr").open("wb"), start_new_session=True)


def end(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGKILL)
    process.wait(BOUND)


def test_a_warning_line_reaches_the_journal_while_the_program_runs_on(tmp_path):
    # A port that does not exist: the first status line is a warning, and the clock then waits a
    # minute before its next one. Its line must be through before that.
    program = stand_in(tmp_path, f"printf '%s\\r\\n' {shlex.quote(WARNING)}; exec sleep 60")
    process = start(program, tmp_path)
    try:
        lines, seconds = lines_until(process.stdout, WARNING, BOUND)
        assert seconds is not None, f"no warning line while the program ran; got {lines}"
        assert process.poll() is None
        print(f"the warning line through the filter in {seconds:.3f} s")
    finally:
        end(process)


def test_a_stop_of_all_the_units_processes_loses_no_line(tmp_path):
    # systemd's stop sends SIGTERM to every process of the unit at once: the script, the program and
    # the filter. The lines that the program wrote before it must all reach the journal.
    written = tmp_path / "written"
    reports = [f"EOSError: report {n}" for n in range(1, 4)]
    body = "".join(f"printf '%s\\r\\n' {shlex.quote(line)}\n" for line in [*reports, "09 C8 OK", WARNING])
    program = stand_in(tmp_path, body + f"touch {written}\nexec sleep 60")
    process = start(program, tmp_path)
    try:
        deadline = time.monotonic() + BOUND
        while not written.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert written.exists()
        os.killpg(process.pid, signal.SIGTERM)
        output, _ = process.communicate(timeout=BOUND)
    finally:
        end(process)
    assert output.decode().splitlines() == [*reports, WARNING]


# What the program does, and the exit status by which the unit restarts the clock or lets it be.
ENDS = [
    ("told to stop by a /q or a clock in its place", "printf '09 C8 OK\\r\\n'; exit 0", 0),
    ("a rejected switch", "printf 'Exception EBadXORValue in module tessaline at 00000000.\\r\\n'; exit 1", 1),
    ("an error reported", "printf '09 C8 OK\\r\\nEOSError: the port library cannot be loaded\\r\\n'; exit 0", 3),
    ("killed", "printf '09 C8 OK\\r\\n'; kill -KILL $$", 128 + 9),
    ("a crash", "kill -SEGV $$", 128 + 11),
]


@pytest.mark.parametrize("body, status", [(body, status) for _, body, status in ENDS],
                         ids=[name for name, _, _ in ENDS])
def test_the_exit_status_tells_the_ends_apart(tmp_path, body, status):
    process = start(stand_in(tmp_path, body), tmp_path)
    try:
        process.communicate(timeout=BOUND)
    finally:
        end(process)
    assert process.returncode == status


def test_a_filter_that_dies_ends_the_clock_with_a_status_to_restart(tmp_path):
    # The program writes a status line a tenth of a second, ignoring the broken pipe's signal, as
    # systemd's services do, and ends with 0 once a write fails, as the clock does.
    program = stand_in(tmp_path, "trap '' PIPE\nwhile printf '09 C8 OK\\r\\n' 2>/dev/null; do sleep 0.1; done\nexit 0")
    process = start(program, tmp_path)
    try:
        deadline = time.monotonic() + BOUND
        filters = []
        while not filters and time.monotonic() < deadline:
            found = subprocess.run(["pgrep", "-s", str(process.pid), "-x", "mawk"], stdout=subprocess.PIPE,
                                   check=False)
            filters = found.stdout.split()
            time.sleep(0.05)
        assert len(filters) == 1, filters
        os.kill(int(filters[0]), signal.SIGKILL)
        process.communicate(timeout=BOUND)
    finally:
        end(process)
    assert process.returncode == 3
