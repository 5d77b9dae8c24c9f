# SPDX-License-Identifier: GPL-2.0-or-later
"""The About screen, byte for byte after the banner."""

from pathlib import Path

RESOURCES = Path(__file__).resolve().parents[2] / "resources" / "about"

PROMPT = b"Press enter to return..."


def expected_screen():
    banner = (RESOURCES / "banner.txt").read_bytes()
    identity = dict(line.split("=", 1) for line in (RESOURCES / "identity.txt").read_text().splitlines())
    return (banner + b"\r\n" + b"quorvantine Tessaline(32-bit)\r\nVersion 1.0.0.0\r\n" +
            identity["Comments"].encode() + b"\r\n" + PROMPT)


def test_the_screen_then_enter_ends_the_run(program):
    running = program.start("/a", "/v", "/t")
    running.expect(PROMPT)
    assert running.output == expected_screen()
    running.send(b"\n")
    assert running.wait() == 0
    assert running.output == expected_screen()


def test_the_end_of_input_ends_the_run_right_after_the_prompt(program):
    result = program.run("/A", "/xor", "999")
    assert (result.stdout, result.code) == (expected_screen(), 0)
