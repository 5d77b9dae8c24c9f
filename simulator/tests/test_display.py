# SPDX-License-Identifier: GPL-2.0-or-later
"""The display simulator as a user runs it: the clock through the simulated port library, and
tessaline-display in a terminal (a tmux pane of its own), read back from the screen.

The environment says what to run:
  TESSALINE_SIM      the tessaline-sim wrapper of the build tree
  TESSALINE_DISPLAY  the tessaline-display program
  TESSALINE          the program itself (for /q)
  TESSALINE_EMULATOR the user-mode emulator that runs a build for another processor (qemu-aarch64),
                     with TESSALINE_FAKETIME the libfaketime of that processor
"""

import os
import shlex
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest
from collections import Counter

from digit_groups import tens_point_ones

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests"))
from xvfb import virtual_screen  # noqa: E402
from waiting import wait_until  # noqa: E402

SIM = Path(os.environ["TESSALINE_SIM"]).resolve()
DISPLAY = Path(os.environ["TESSALINE_DISPLAY"]).resolve()
PROGRAM = Path(os.environ["TESSALINE"]).resolve()
EMULATOR = shlex.split(os.environ.get("TESSALINE_EMULATOR", ""))
DISPLAY_COMMAND = EMULATOR + [str(DISPLAY)]
# The wrapper is a shell script that runs the program itself, which only an emulator can run for a
# build of another processor: there the test does what the wrapper does, through the emulator.
SIM_COMMAND = EMULATOR + [str(SIM.parent / "lib" / "tessaline")] if EMULATOR else [str(SIM)]
FAKETIME_LIBRARY = os.environ.get("TESSALINE_FAKETIME", "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1")
STATE_NAME = "tessaline-port"

LIT, DARK = "\u2588", "\u2591"

# The 74LS47's glyphs, as the data sheet's figure shows them, by the segments they light.
GLYPHS = {0: "abcdef", 5: "acdfg", 6: "cdefg", 7: "abc", 9: "abcfg", 10: "deg"}


def read_digits(screen):
    """The two digits and the point as a person sees them: (tens segments, ones segments, point lit).

    The digits are the only block characters on the screen; unlit segments are drawn faint, so each
    digit's box shows whatever is lit. A segment is read at its middle."""
    band = [line for line in screen if LIT in line or DARK in line]
    assert band, "no digits on the screen:\n" + "\n".join(screen)
    width = max(len(line) for line in band)
    band = [line.ljust(width) for line in band]
    columns = [c for c in range(width) if any(line[c] in (LIT, DARK) for line in band)]
    tens, point, ones = tens_point_ones(columns)
    height = len(band)

    def segments(group):
        left, right = group[0], group[-1]
        middle = (left + right) // 2
        places = {"a": (0, middle), "b": (height // 4, right), "c": (3 * height // 4, right),
                  "d": (height - 1, middle), "e": (3 * height // 4, left), "f": (height // 4, left),
                  "g": ((height - 1) // 2, middle)}
        lit = ""
        for name, (row, column) in places.items():
            assert band[row][column] in (LIT, DARK), f"segment {name} is not where a segment belongs"
            if band[row][column] == LIT:
                lit += name
        return lit

    point_lit = any(line[c] == LIT for line in band for c in point)
    return segments(tens), segments(ones), point_lit


class Terminal:
    """A tmux server of the test's own, with one pane of 80 x 24."""

    def __init__(self, tmp_path, env):
        self.socket = f"tessaline-sim-test-{os.getpid()}-{tmp_path.name}"
        self.env = env

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, *args], env=self.env, capture_output=True, text=True,
                              check=check)

    def start(self, command):
        self.tmux("new-session", "-d", "-s", "S", "-x", "80", "-y", "24", command)
        self.tmux("set-option", "-t", "S", "remain-on-exit", "on")

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "S").stdout.splitlines()

    def wait_for(self, predicate, timeout=30, what="the screen"):
        deadline = time.monotonic() + timeout
        while True:
            screen = self.screen()
            try:
                if predicate(screen):
                    return screen
            except AssertionError:
                pass
            if time.monotonic() > deadline:
                raise AssertionError(f"{what} did not come; the screen:\n" + "\n".join(screen))
            time.sleep(0.02)

    def pane_pid(self):
        return int(self.tmux("display", "-p", "-t", "S", "#{pane_pid}").stdout)

    def stop(self):
        self.tmux("kill-server", check=False)


@pytest.fixture
def env(tmp_path):
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    environment = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "TMUX")}
    environment.update(TESSALINE_STATE_DIR=str(runtime), LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm-256color")
    return environment


@pytest.fixture
def terminal(tmp_path, env):
    term = Terminal(tmp_path, env)
    yield term
    term.stop()


@pytest.fixture
def started(env):
    processes = []

    def start(*args, faketime=None):
        environment = dict(env)
        if faketime:
            environment.update(LD_PRELOAD=FAKETIME_LIBRARY, FAKETIME="@" + faketime, DONT_FAKE_MONOTONIC="1")
        if EMULATOR:
            # What the wrapper does; the preload reaches the program alone, not the emulator's own loader.
            environment["LD_LIBRARY_PATH"] = str(SIM.parent / "lib")
            if "LD_PRELOAD" in environment:
                environment["QEMU_SET_ENV"] = "LD_PRELOAD=" + environment.pop("LD_PRELOAD")
        process = subprocess.Popen([*SIM_COMMAND, *args], env=environment, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        processes.append(process)
        return process

    yield start
    for process in processes:
        process.kill()
        process.wait()


def showing(expected_tens, expected_ones, point, text):
    def predicate(screen):
        return read_digits(screen) == (expected_tens, expected_ones, point) and any(text in line for line in screen)
    return predicate


def digit_rows(screen):
    return sum(1 for line in screen if LIT in line or DARK in line)


def test_nothing_written_yet_shows_dark_digits_and_says_so_at_any_size(terminal):
    # tmux takes a frame in pieces, so a capture may catch one half drawn: each state is waited for
    # whole.
    def dark(screen):
        return read_digits(screen) == ("", "", False)

    terminal.start(shlex.join(DISPLAY_COMMAND))
    screen = terminal.wait_for(lambda s: any("nothing written yet" in line for line in s) and dark(s),
                               what="dark digits and the words")
    small = digit_rows(screen)
    terminal.tmux("resize-window", "-t", "S", "-x", "160", "-y", "50")
    screen = terminal.wait_for(lambda s: digit_rows(s) > small and dark(s), what="larger dark digits")
    assert len(screen) == 50 and all(len(line) <= 160 for line in screen)


@pytest.mark.parametrize("switches, hours, minutes", [
    # 09:05: hours 0 and 9 with the point dark (pin 9 high), minutes 0 and 5 with the point lit.
    ([], (GLYPHS[0], GLYPHS[9], False, "Byte C8 hex"), (GLYPHS[0], GLYPHS[5], True, "Byte 28 hex")),
    # Inverted: tens input 7; ones 6 (no top bar) and 10 (the decoder's odd glyph); the point swaps.
    (["/xor", "255"], (GLYPHS[7], GLYPHS[6], True, "Byte 37 hex"), (GLYPHS[7], GLYPHS[10], False, "Byte D7 hex")),
], ids=["plain", "xor-255"])
def test_the_clock_at_0905_shows_what_the_wiring_lights(terminal, started, switches, hours, minutes):
    terminal.start(shlex.join(DISPLAY_COMMAND))
    terminal.wait_for(lambda s: any("nothing written yet" in line for line in s))
    clock = started("/o", "378", "/d", "100", *switches, faketime="2026-12-16 09:05:00")
    terminal.wait_for(showing(*hours), what="the hours")
    terminal.wait_for(showing(*minutes), what="the minutes")
    assert clock.poll() is None


def test_the_pinout_test_marks_the_pin_that_is_high(terminal, started):
    terminal.start(shlex.join(DISPLAY_COMMAND))
    pinout = started("/t", "/d", "100")
    terminal.wait_for(lambda s: "Level  L  L  L  L  L  L  L  H" in s, what="pin 2 high")
    terminal.wait_for(lambda s: "Level  L  L  L  L  L  L  L  L" in s, what="pin 2 low")
    pinout.stdin.write(b"3\n")
    pinout.stdin.flush()
    terminal.wait_for(lambda s: "Level  L  L  L  L  H  L  L  L" in s, what="pin 5 high")


def children(pid):
    return [int(p) for p in Path(f"/proc/{pid}/task/{pid}/children").read_text().split()]


@pytest.mark.parametrize("way_out, status", [
    ("q", 0), ("C-c", 0), ("TERM", 128 + 15), ("HUP", 128 + 1), ("SEGV", 128 + 11),
])
def test_every_way_out_gives_the_terminal_back(terminal, tmp_path, way_out, status):
    modes = tmp_path / "modes"
    display = shlex.join(DISPLAY_COMMAND)
    terminal.start(f"stty -g > {modes}.before; {display}; echo \"ended $?\"; stty -g > {modes}.after; sleep 60")
    terminal.wait_for(lambda s: any("nothing written yet" in line for line in s))
    if way_out in ("q", "C-c"):
        terminal.tmux("send-keys", "-t", "S", way_out)
    else:
        display, = children(terminal.pane_pid())
        os.kill(display, getattr(__import__("signal"), "SIG" + way_out))
    screen = terminal.wait_for(lambda s: any(line.startswith("ended ") for line in s), what="the end")
    assert f"ended {status}" in screen
    # The main screen is back, without a trace of the display, and the terminal's modes are as before.
    assert not any(LIT in line or DARK in line or "nothing written" in line for line in screen)
    after = Path(f"{modes}.after")
    wait_until(lambda: after.exists() and after.read_text().endswith("\n"), what="the modes after the display")
    assert Path(f"{modes}.after").read_text() == Path(f"{modes}.before").read_text()


# --- The shared state refused ------------------------------------------------------------------

def plant_symlink(state, tmp_path):
    target = tmp_path / "elsewhere"
    target.write_bytes(b"keep me")
    state.symlink_to(target)
    return "is a symbolic link", lambda: target.read_bytes() == b"keep me"


def plant_other_users_file(state, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("making another user's file needs root")
    state.write_bytes(b"")
    os.chown(state, 65534, 65534)
    return "is not this user's own file", lambda: state.read_bytes() == b""


def plant_hard_link(state, tmp_path):
    other = tmp_path / "other-name"
    other.write_bytes(b"")
    os.link(other, state)
    return "has more than one name", lambda: other.read_bytes() == b""


def plant_damage(content):
    def plant(state, tmp_path):
        state.write_bytes(content)
        return "is damaged", lambda: state.read_bytes() == content
    return plant


PLANTS = {
    "symlink": plant_symlink,
    "other-user": plant_other_users_file,
    "hard-link": plant_hard_link,
    "damaged-garbage": plant_damage(b"x" * 24),
    "damaged-short": plant_damage(b"TSLPORT\x01\x00"),
    "damaged-long": plant_damage(b"\x00" * 4096),
}


@pytest.mark.parametrize("plant", PLANTS.values(), ids=PLANTS.keys())
def test_the_display_refuses_a_state_that_is_not_sound(env, tmp_path, plant):
    state = Path(env["TESSALINE_STATE_DIR"]) / STATE_NAME
    reason, untouched = plant(state, tmp_path)
    result = subprocess.run(DISPLAY_COMMAND, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    assert result.returncode == 1
    assert result.stdout == b""
    lines = result.stderr.decode().splitlines()
    assert len(lines) == 1 and str(state) in lines[0] and reason in lines[0], lines
    assert untouched()


@pytest.mark.parametrize("plant", PLANTS.values(), ids=PLANTS.keys())
def test_the_clock_runs_on_when_the_state_is_refused(env, tmp_path, started, plant):
    state = Path(env["TESSALINE_STATE_DIR"]) / STATE_NAME
    reason, untouched = plant(state, tmp_path)
    clock = started("/d", "20")
    lines = [clock.stdout.readline() for _ in range(4)]
    clock.kill()
    _, error = clock.communicate()
    # The registers still read back; the state is left alone, and said so once.
    assert all(line.endswith(b" OK\r\n") for line in lines), lines
    said = error.decode().splitlines()
    assert len(said) == 1 and said[0].startswith("inpout32 (display simulator): ") and reason in said[0], said
    assert untouched()


def test_a_directory_open_to_others_is_refused(env, tmp_path):
    runtime = Path(env["TESSALINE_STATE_DIR"])
    runtime.chmod(0o770)
    result = subprocess.run(DISPLAY_COMMAND, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    assert result.returncode == 1
    lines = result.stderr.decode().splitlines()
    assert len(lines) == 1 and "is not a private directory of this user" in lines[0], lines
    assert not (runtime / STATE_NAME).exists()


# --- What a user met: the digits at the left, the point named for minutes during the pinout test --

@pytest.mark.parametrize("columns", [80, 160])
def test_the_digits_stand_in_the_middle_of_the_window(terminal, columns):
    terminal.start(shlex.join(DISPLAY_COMMAND))
    terminal.tmux("resize-window", "-t", "S", "-x", str(columns), "-y", "30")
    screen = terminal.wait_for(lambda s: len(s[0]) <= columns and digit_rows(s) > 0 and len(s) == 30,
                               what="the digits")
    screen = terminal.wait_for(lambda s: abs(digits_middle(s) - columns / 2) <= 2, what="the digits in the middle")
    assert abs(digits_middle(screen) - columns / 2) <= 2


def digits_middle(screen):
    columns = [c for line in screen for c, ch in enumerate(line) if ch in (LIT, DARK)]
    return (min(columns) + max(columns) + 1) / 2


def test_pin_9_is_named_by_what_it_does_and_hours_only_as_the_clock_alternates(terminal, started):
    terminal.start(shlex.join(DISPLAY_COMMAND))
    pinout = started("/t", "/d", "100")
    screen = terminal.wait_for(lambda s: "Level  L  L  L  L  L  L  L  H" in s, what="pin 2 high")
    assert "Pin 9 low: point lit" in screen
    assert not any("inutes" in line or "ours" in line for line in screen)
    pinout.kill()
    started("/o", "378", "/d", "100", faketime="2026-12-16 09:05:00")
    terminal.wait_for(lambda s: "Pin 9 high: point dark (the clock shows hours)" in s, what="the hours")
    terminal.wait_for(lambda s: "Pin 9 low: point lit (the clock shows minutes)" in s, what="the minutes")


# --- The shared state: a lock held elsewhere, a file replaced ---------------------------------------

def lines_within(process, count, seconds):
    """Up to `count` lines of the process's output, as many as come within `seconds`."""
    import select
    deadline = time.monotonic() + seconds
    output = b""
    while output.count(b"\n") < count and (left := deadline - time.monotonic()) > 0:
        if select.select([process.stdout], [], [], left)[0]:
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                break
            output += chunk
    return output.splitlines(keepends=True)[:count]


def test_a_lock_held_on_the_state_stops_neither_the_clock_nor_q(env, started):
    import fcntl
    state = Path(env["TESSALINE_STATE_DIR"]) / STATE_NAME
    clock = started("/d", "50")
    assert lines_within(clock, 1, seconds=60), "the clock wrote nothing"  # the state file is there
    with open(state, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)  # as `flock` by hand, or a display stopped in its read
        lines = lines_within(clock, 20, seconds=60)
        assert len(lines) == 20, "the clock stopped while the state's lock was held"
        quit_run = subprocess.run([*EMULATOR, str(PROGRAM), "/q"], env=env, capture_output=True, timeout=20)
        assert quit_run.returncode == 0
        assert clock.wait(timeout=60) == 0
    assert all(line.endswith(b" OK\r\n") for line in lines), lines


def test_the_display_follows_a_state_file_that_was_replaced(env, terminal, started):
    state = Path(env["TESSALINE_STATE_DIR"]) / STATE_NAME
    terminal.start(shlex.join(DISPLAY_COMMAND))
    first = started("/o", "378", "/d", "100")
    terminal.wait_for(lambda s: "port 378" in s[0], what="the first clock's writes")
    first.kill()
    first.wait()
    state.unlink()  # as the display's own message for a damaged file asks, or a cleaner does
    started("/o", "2BC", "/d", "100")
    terminal.wait_for(lambda s: "port 2BC" in s[0], what="the new clock's writes")


def test_a_running_clock_follows_its_state_file_once_removed(env, terminal, started):
    # The display's own advice for a damaged file is to remove it: the display opens a new one by
    # its name, and the clock's writes must go there too.
    state = Path(env["TESSALINE_STATE_DIR"]) / STATE_NAME
    terminal.start(shlex.join(DISPLAY_COMMAND))
    started("/o", "378", "/d", "50")
    terminal.wait_for(lambda s: "port 378" in s[0], what="the clock's writes")
    removed = state.stat().st_ino
    state.unlink()

    def writes_in_a_new_file():
        try:
            record = state.read_bytes()
            return state.stat().st_ino != removed and len(record) == 24 and int.from_bytes(record[8:12], "little")
        except FileNotFoundError:
            return 0

    deadline = time.monotonic() + 20
    while not writes_in_a_new_file():
        assert time.monotonic() < deadline, "the clock's writes never reached the file by its name"
        time.sleep(0.05)
    first = writes_in_a_new_file()
    while writes_in_a_new_file() <= first:
        assert time.monotonic() < deadline, "the clock's writes stopped reaching the file by its name"
        time.sleep(0.05)
    terminal.wait_for(lambda s: "port 378" in s[0] and not any("nothing written yet" in line for line in s),
                      what="the clock's writes in the new file")


# --- Real pixels: where the terminal takes images, the digits come as LEDs -----------------------

@pytest.fixture
def x_display():
    if any(shutil.which(tool) is None for tool in ("Xvfb", "xterm", "xwd", "convert")):
        pytest.skip("needs Xvfb, xterm, xwd and ImageMagick")
    with virtual_screen("1000x700") as name:
        yield name


def red_pixels(display, path):
    """How many pixels of the screen are the LEDs' red, and how many the dark panel's: an unlit
    segment is the panel with one pixel in a few lit, faint."""
    subprocess.run(f"xwd -root -silent | convert xwd:- -depth 8 rgb:{path}", shell=True, check=True, timeout=30,
                   env=dict(os.environ, DISPLAY=display))
    data = path.read_bytes()
    colours = Counter(data[at:at + 3] for at in range(0, len(data), 3))
    lit = sum(n for (red, green, blue), n in colours.items() if red > 200 and green < 80 and blue < 80)
    panel = sum(n for (red, green, blue), n in colours.items() if 8 < red < 60 and green < 20 and blue < 20)
    return lit, panel


def test_a_terminal_with_images_shows_the_digits_as_leds(env, x_display, started, tmp_path):
    # xterm as a VT340 draws sixel images: lit segments in bright red on a dark panel, in pixels.
    xterm = subprocess.Popen(["xterm", "-ti", "vt340", "-fn", "-misc-fixed-medium-r-normal--18-120-100-100-c-90-iso10646-1",
                              "-geometry", "100x34+0+0", "-e", *DISPLAY_COMMAND],
                             env=dict(env, DISPLAY=x_display), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        started("/o", "378", "/d", "100", faketime="2026-12-16 09:05:00")
        deadline = time.monotonic() + 30
        lit = panel = 0
        while time.monotonic() < deadline and not (lit > 2000 and panel > 2000):
            time.sleep(0.5)
            lit, panel = red_pixels(x_display, tmp_path / "screen.rgb")
        assert lit > 2000, "no lit segment drawn in pixels"
        assert panel > 2000, "no panel drawn in pixels"
    finally:
        xterm.terminate()
        xterm.wait(10)
