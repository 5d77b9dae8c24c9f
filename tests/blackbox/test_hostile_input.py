# SPDX-License-Identifier: GPL-2.0-or-later
"""Input a user or a parent process can throw at the program: an endless line, empty arguments,
standard input and output left non-blocking."""

import fcntl
import os
import subprocess
import time

import pytest

from conftest import linux_only, read_port_log
from waiting import wait_until

PINOUT_PROMPT = b"Enter bit to oscillate between 0 and 7,any other number quits: "
ENDLESS = 128 << 20  # bytes of one line without a line end
GROWTH_BOUND = 32 << 20  # far above the program's own needs, far below the line


def peak_memory(pid):
    """The process's peak resident memory in bytes (VmHWM)."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM")


def feed(running, total, byte=b"0"):
    """Writes `total` bytes of one line; a pipe takes them only as fast as the program reads."""
    chunk = byte * (1 << 20)
    for _ in range(total // len(chunk)):
        running.send(chunk)


# Every place the program waits for a line: the usage wait, the About screen, the viewer, the
# clock's pause loop, the pinout prompt; and what each shows once the line ends.
@linux_only
@pytest.mark.parametrize("args, after_the_line", [
    ([], b"Press enter to quit..."),
    (["/a"], b"Press enter to return..."),
    (["/s", "1"], b""),
    (["/v", "/d", "100000"], b"Tessaline paused"),
    (["/t", "/v", "/d", "100000"], PINOUT_PROMPT * 2),
])
def test_an_endless_line_keeps_memory_flat(program, args, after_the_line):
    running = program.start(*args)
    feed(running, 1 << 20)  # the program is up and reading
    before = peak_memory(running.process.pid)
    feed(running, ENDLESS)
    growth = peak_memory(running.process.pid) - before
    assert growth < GROWTH_BOUND, f"peak memory grew by {growth >> 20} MB over a {ENDLESS >> 20} MB line"
    running.send(b"\n")
    running.expect(after_the_line, timeout=60)
    running.close_input()
    if args[:1] != ["/v"]:  # the clock runs on unattended after the end of its input
        assert running.wait(timeout=60) == 0


@linux_only
@pytest.mark.parametrize("blanks, prefix, digits, mask", [(40 << 20, b"", b"5", 0x20),
                                                          (0, b"0x", b"7", 0x80),
                                                          (40 << 20, b"", b"8", None)],
                         ids=["decimal", "hexadecimal", "outside"])
def test_an_endless_pinout_answer_is_converted_whole(program, tmp_path, blanks, prefix, digits, mask):
    """Any number of blanks and leading zeros before the digits: the bit is ParseInt's answer."""
    answer = b" " * blanks + prefix + b"0" * (40 << 20) + digits
    log = tmp_path / "port.log"
    running = program.with_library().start("/t", "/d", "100000", env={"INPOUT_DOUBLE_LOG": str(log)})
    running.expect(PINOUT_PROMPT, timeout=60)
    before = peak_memory(running.process.pid)
    for at in range(0, len(answer), 1 << 20):
        running.send(answer[at:at + (1 << 20)])
    assert peak_memory(running.process.pid) - before < GROWTH_BOUND
    running.send(b"\n")
    if mask is None:  # outside 0..7: the run ends
        assert running.wait(timeout=60) == 0
        assert running.output == PINOUT_PROMPT
        return
    running.read_until(lambda output: output.count(PINOUT_PROMPT) == 2, timeout=60)
    wait_until(lambda: len(read_port_log(log)) >= 9, what=lambda: f"the second worker's pass: {read_port_log(log)}")
    assert read_port_log(log)[-4:] == [("W", 0x378, 0), ("R", 0x378), ("R", 0x378), ("W", 0x378, mask)]


# An empty argument is skipped as the Windows build skips a pair of quotes in its command line.
@pytest.mark.parametrize("args, same_as", [
    (["/v", "", "/q"], ["/v", "/q"]),
    (["/a", "", "/?"], ["/?"]),
    (["", "", "/xor", "", "300"], ["/xor", "300"]),
])
def test_an_empty_argument_is_skipped(program, args, same_as):
    result = program.run(*args)
    expected = program.run(*same_as)
    assert (result.stdout, result.code) == (expected.stdout, expected.code)


@linux_only
def test_a_non_blocking_input_is_waited_for(program):
    reading, writing = os.pipe()
    os.set_blocking(reading, False)  # the open pipe is shared: the program's end is non-blocking too
    try:
        process = subprocess.Popen(program.command([]), stdin=reading, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, env=program.environment(), cwd=program.directory)
    finally:
        os.close(reading)
    output = b""
    while not output.endswith(b"Press enter to quit..."):
        chunk = os.read(process.stdout.fileno(), 4096)
        assert chunk, output
        output += chunk
    time.sleep(0.2)  # a window in which the program reads an empty pipe, and must not give up
    try:
        os.write(writing, b"\n")
    except BrokenPipeError:
        pass  # it gave up already; its output says how
    os.close(writing)
    assert process.wait(timeout=10) == 0
    assert process.stdout.read() == b""
    assert output == program.run("/?").stdout + b"Press enter to quit..."


@linux_only
def test_a_non_blocking_output_is_waited_for(program):
    reading, writing = os.pipe()
    fcntl.fcntl(writing, 1031, 4096)  # F_SETPIPE_SZ: a small pipe,
    os.set_blocking(writing, False)
    filled = 0
    try:
        while True:  # full before the program starts, so its first write finds no room
            filled += os.write(writing, b"-" * 4096)
    except BlockingIOError:
        pass
    try:
        process = subprocess.Popen(program.command(["/?"]), stdin=subprocess.DEVNULL, stdout=writing,
                                   stderr=subprocess.DEVNULL, env=program.environment(), cwd=program.directory)
    finally:
        os.close(writing)
    time.sleep(0.2)  # a window in which the program finds the pipe full, and must not give up
    os.set_blocking(reading, True)
    with os.fdopen(reading, "rb") as pipe:
        output = pipe.read()
    assert process.wait(timeout=10) == 0
    assert output == b"-" * filled + program.run("/?").stdout
