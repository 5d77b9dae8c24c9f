# SPDX-License-Identifier: GPL-2.0-or-later
"""The Windows program's windows as a person sees them: the program runs under Wine in a console
window of Wine's own (wineconsole) on a virtual X server (Xvfb), and the tests look at the screen
(xwd), at the window's title and map state (xwininfo, xev) and type into the console (xdotool).

- /s 1 and /s 2 paint their diagram over the console window's client area, stretched to it.
- The pinout test's title alternates between the register's two values, and follows a new bit.
- /h hides the console window; a handled error shows it again; a clock keeps it hidden.
- The pinout test gives back the console's title as it found it, a long one too.
- Where the console's window is a pseudo console's hidden stand-in (Windows Terminal), the diagram
  shows in a window of the program's own (stand_in_probe.exe), and Enter in the console ends it, as
  do Enter and Escape in that window, which has the keyboard.

The environment says what to run:
  TESSALINE              the built tessaline.exe (64-bit)
  TESSALINE_PROBE        the built stand_in_probe.exe
  TESSALINE_WINE         the Wine loader
  TESSALINE_RESOURCES    the resources/ directory (the diagrams' bitmaps)
  TESSALINE_WINE_PREFIX  a Wine prefix for these tests alone, made on first use and kept
  TESSALINE_SHOTS        where the screenshots are left for a person to look at

Run with: /usr/bin/python3 -m pytest -q run_window_tests.py
"""

import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from port_double import without_double_settings  # noqa: E402
from waiting import wait_until  # noqa: E402

PROGRAM = Path(os.environ["TESSALINE"]).resolve()
PROBE = Path(os.environ["TESSALINE_PROBE"]).resolve()
WINE = os.environ["TESSALINE_WINE"]
WINESERVER = str(Path(WINE).with_name("wineserver"))
DIAGRAMS = Path(os.environ["TESSALINE_RESOURCES"]).resolve() / "diagrams"
PREFIX = Path(os.environ["TESSALINE_WINE_PREFIX"]).resolve()
SHOTS = Path(os.environ["TESSALINE_SHOTS"]).resolve()

SCREEN = (1024, 768)
# Console window of 126 x 40 character cells, and a screen buffer of the same size, so that the
# console shows no scroll bar and its client area is the whole X window. With Wine's 8 x 16 cell
# both diagrams are stretched up, the pinout one barely across and much more down: each direction
# scaled by itself.
CONSOLE_SETTINGS = """Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Console]
"WindowSize"=dword:0028007e
"ScreenBufferSize"=dword:0028007e
"""

WINDOW_WAIT = 60  # seconds; Wine's first start in a fresh prefix is slow on a busy machine
PAINT_WAIT = 20

# Share of the picture's black pixels that must be black in the window, and share of the window's
# black pixels that must belong to the picture, each within one pixel, the stretch's rounding.
MATCH = 0.9


def windows_path(path):
    # Wine's drive Z: is the root of the Unix file system.
    return "Z:" + str(path).replace("/", "\\")


@pytest.fixture(scope="module")
def display():
    reading, writing = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(writing), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
        pass_fds=(writing,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(writing)
    with os.fdopen(reading) as numbers:
        number = numbers.readline().strip()
    assert number, "Xvfb gave no display"
    yield ":" + number
    server.terminate()
    server.wait(timeout=30)


@pytest.fixture(scope="module")
def wine(display):
    """The environment of a Wine run in this module's prefix, on the virtual display."""
    env = dict(os.environ, WINEPREFIX=str(PREFIX), DISPLAY=display, WINEDEBUG="-all",
               # No offer to install Mono or Gecko, which would wait for a click.
               WINEDLLOVERRIDES="mscoree,mshtml=")
    without_double_settings(env)
    env.pop("TESSALINE_STATE_DIR", None)
    PREFIX.parent.mkdir(parents=True, exist_ok=True)
    settings = PREFIX.parent / "console-settings.reg"
    settings.write_text(CONSOLE_SETTINGS.replace("\n", "\r\n"))
    # Output into files: Wine's helper processes inherit the handles and would hold a pipe open.
    with open(PREFIX.parent / "wine-setup.log", "wb") as log:
        subprocess.run([WINE, "reg", "import", windows_path(settings)], env=env, stdin=subprocess.DEVNULL,
                       stdout=log, stderr=log, timeout=300, check=True)
    SHOTS.mkdir(parents=True, exist_ok=True)
    yield env
    end_wine(env)


def end_wine(env):
    """Ends every process of this module's prefix, and its server."""
    subprocess.run([WINESERVER, "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    subprocess.run([WINESERVER, "-w"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


class Run:
    """A Windows program under Wine, started by a test and ended with the test's prefix."""

    def __init__(self, env, command, log):
        self.env = env
        self.log = open(log, "wb")
        self.process = subprocess.Popen([WINE, *command], env=env, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=self.log)

    def end(self):
        if self.process.poll() is None:
            end_wine(self.env)
        self.process.wait(timeout=60)
        self.log.close()


@pytest.fixture
def run(wine, tmp_path):
    runs = []

    def start(command):
        runs.append(Run(wine, command, tmp_path / f"wine-{len(runs)}.log"))
        return runs[-1]

    yield start
    for started in runs:
        started.end()


def in_console(program, *arguments):
    return ["wineconsole", str(program), *arguments]


# One window of `xwininfo -root -tree`: id, "title", ("instance" "class"), WxH+X+Y.
WINDOW_LINE = re.compile(r'^\s*(0x[0-9a-f]+) "(.*)": \("([^"]*)" "([^"]*)"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)')


def windows_of(env, owner):
    """The windows of the Wine program `owner` (conhost.exe for the console), without the 1 x 1
    helpers: a list of (id, title, (x, y, width, height))."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True, timeout=30).stdout
    found = []
    for line in tree.splitlines():
        match = WINDOW_LINE.match(line)
        if match and match[4] == owner:
            width, height, x, y = (int(match[n]) for n in (5, 6, 7, 8))
            if width > 1 and height > 1:
                found.append((match[1], match[2], (x, y, width, height)))
    return found


def wait_for_window(env, owner, title=None, timeout=WINDOW_WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for window in windows_of(env, owner):
            if title is None or re.fullmatch(title, window[1]):
                return window
        time.sleep(0.2)
    pytest.fail(f"no window of {owner} within {timeout} s")


def window_info(env, window):
    return subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True, text=True, timeout=30).stdout


def map_state(env, window):
    return re.search(r"Map State: (\w+)", window_info(env, window))[1]


def window_area(env, window):
    """Where `window` is on the screen now: (x, y, width, height). Wine may move a window after
    it first shows it."""
    info = window_info(env, window)
    return tuple(int(re.search(label + r": +(-?\d+)", info)[1])
                 for label in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def type_into(env, window, text, key="Return"):
    """Types `text` and then `key` (Enter unless told) into `window`, as a person at the keyboard
    would: brings the window to the front and clicks into it first (there is no window manager to
    do it)."""
    subprocess.run(["xdotool", "windowraise", window, "mousemove", "--window", window, "10", "10", "click", "1"],
                   env=env, check=True, timeout=30)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=True, timeout=30)
    if text:
        subprocess.run(["xdotool", "type", "--delay", "50", text], env=env, check=True, timeout=30)
    subprocess.run(["xdotool", "key", key], env=env, check=True, timeout=30)


# Pictures as lists of rows, each row an int whose bit x is set where pixel x is black.

def black_rows(image_command, width, height):
    """Runs ImageMagick's convert on `image_command` (its input and operations) and reads the
    result, width x height, as black rows."""
    gray = subprocess.run(["convert", *image_command, "-colorspace", "gray", "-threshold", "50%", "-depth", "8",
                           "gray:-"], capture_output=True, check=True, timeout=60).stdout
    assert len(gray) == width * height
    black_to_one = bytes.maketrans(b"\x00\xff", b"10")
    # The leftmost pixel ends up in the highest bit; both pictures are read alike, so it matters not.
    return [int(gray[y * width:(y + 1) * width].translate(black_to_one), 2) for y in range(height)]


def screenshot(env, area, keep):
    """The black pixels of `area` (x, y, width, height) of the screen; the whole screen is kept as
    the PNG file `keep`."""
    x, y, width, height = area
    screen = subprocess.run(["xwd", "-root", "-silent"], env=env, capture_output=True, check=True, timeout=60).stdout
    subprocess.run(["convert", "xwd:-", str(keep)], input=screen, check=True, timeout=60)
    return black_rows([str(keep), "-crop", f"{width}x{height}+{x}+{y}", "+repage"], width, height)


def stretched_diagram(name, width, height):
    """The diagram's bitmap stretched to width x height, each direction by itself, pixels taken as
    they are (no smoothing), as a window's stretched copy takes them."""
    return black_rows([str(DIAGRAMS / name), "-sample", f"{width}x{height}!"], width, height)


def grown(rows, width):
    """Every black pixel grown by one pixel in each direction."""
    mask = (1 << width) - 1
    wide = [(row | row << 1 | row >> 1) & mask for row in rows]
    return [wide[y] | (wide[y - 1] if y > 0 else 0) | (wide[y + 1] if y + 1 < len(wide) else 0)
            for y in range(len(wide))]


def black_count(rows):
    return sum(row.bit_count() for row in rows)


def likeness(shot, expected, width):
    """(share of the expected black pixels found black in the shot, share of the shot's black
    pixels that the expected picture has black), each within one pixel."""
    expected_black = black_count(expected)
    shot_black = black_count(shot)
    found = sum((e & s).bit_count() for e, s in zip(expected, grown(shot, width)))
    belonging = sum((s & e).bit_count() for s, e in zip(shot, grown(expected, width)))
    return found / max(expected_black, 1), belonging / max(shot_black, 1)


def wait_for_picture(env, window, diagram, keep):
    """Screenshots of `window` until it shows `diagram` stretched over it; the last shot's rows
    and the window's area."""
    deadline = time.monotonic() + PAINT_WAIT
    expected_for = {}
    while True:
        area = window_area(env, window)
        width, height = area[2], area[3]
        if (width, height) not in expected_for:
            expected_for[width, height] = stretched_diagram(diagram, width, height)
        expected = expected_for[width, height]
        shot = screenshot(env, area, keep)
        found, belonging = likeness(shot, expected, width)
        if (found >= MATCH and belonging >= MATCH) or time.monotonic() > deadline:
            break
        time.sleep(0.5)
    assert 0 < black_count(expected) < width * height // 2
    assert found >= MATCH and belonging >= MATCH, (
        f"{keep.name}: {found:.1%} of the diagram's black pixels are black on the screen, and {belonging:.1%} "
        f"of the screen's black pixels belong to the diagram, in {width} x {height} at {area[0]}, {area[1]}")
    return shot, area


OTHER_DIAGRAM = {"pinout.bmp": "clock.bmp", "clock.bmp": "pinout.bmp"}


def assert_not_other_diagram(shot, area, diagram):
    # The likeness measure tells the two diagrams apart: the check above can fail.
    width, height = area[2], area[3]
    found, belonging = likeness(shot, stretched_diagram(OTHER_DIAGRAM[diagram], width, height), width)
    assert found < MATCH or belonging < MATCH


@pytest.mark.parametrize("schematic, diagram", [("1", "pinout.bmp"), ("2", "clock.bmp")])
def test_diagram_painted_over_the_console_window(run, wine, schematic, diagram):
    viewer = run(in_console(PROGRAM, "/s", schematic))
    window, _, _ = wait_for_window(wine, "conhost.exe")
    shot, area = wait_for_picture(wine, window, diagram, SHOTS / f"console-s{schematic}.png")
    assert_not_other_diagram(shot, area, diagram)

    # Enter in the console ends the viewer, and its window goes with it.
    type_into(wine, window, "")
    assert viewer.process.wait(timeout=60) == 0
    wait_until(lambda: windows_of(wine, "conhost.exe") == [], WINDOW_WAIT, "the console window's end")


def wait_for_titles(env, window, count, timeout=20):
    """The titles that `window` shows one after another, each once per change, until `count`
    changes have been seen."""
    titles = []
    deadline = time.monotonic() + timeout
    while len(titles) <= count and time.monotonic() < deadline:
        for found, title, _ in windows_of(env, "conhost.exe"):
            if found == window and (not titles or titles[-1] != title):
                titles.append(title)
        time.sleep(0.05)
    return titles


def test_pinout_title_alternates(run, wine):
    pinout = run(in_console(PROGRAM, "/t", "/v", "/d", "400"))
    window, _, _ = wait_for_window(wine, "conhost.exe", r"Tessaline \d+")
    # The first worker toggles bit 0 of the virtual port: 1, 0, 1, ...
    titles = wait_for_titles(wine, window, 4)
    assert len(titles) > 4 and set(titles) == {"Tessaline 0", "Tessaline 1"}, titles

    # Bit 3 asked for at the prompt: from then on the register alternates between 8 and 0.
    type_into(wine, window, "3")
    titles = wait_for_titles(wine, window, 6)
    later = titles[titles.index("Tessaline 8"):] if "Tessaline 8" in titles else []
    assert len(later) > 3 and set(later) == {"Tessaline 0", "Tessaline 8"}, titles

    # A number outside 0..7 ends the test.
    type_into(wine, window, "9")
    assert pinout.process.wait(timeout=60) == 0


def window_events(log):
    """Per X window, the sequence of "map" and "unmap" that xev saw on the root's children,
    without the synthetic ones sent for a window manager."""
    events = {}
    text = log.read_text()
    for kind, synthetic, window in re.findall(
            r"^(MapNotify|UnmapNotify) event, serial \d+, synthetic (YES|NO), window 0x[0-9a-f]+,\n"
            r"\s+event 0x[0-9a-f]+, window (0x[0-9a-f]+)", text, re.MULTILINE):
        if synthetic == "NO":
            events.setdefault(window, []).append("map" if kind == "MapNotify" else "unmap")
    return events


def mark_root(env, name):
    """Sets a property of the root window's, which xev, watching the root, tells of in its log."""
    subprocess.run(["xprop", "-root", "-f", name, "8s", "-set", name, "yes"], env=env, check=True, timeout=30)


@pytest.fixture
def root_events(wine, tmp_path):
    """Starts watching the windows made on the screen; returns the file that xev writes them to."""
    log = tmp_path / "xev.log"
    with open(log, "wb") as output:
        watcher = subprocess.Popen(["xev", "-root", "-event", "substructure", "-event", "property"], env=wine,
                                   stdout=output, stderr=subprocess.DEVNULL)

    def watching():
        # A property of the root's own, set until xev tells of it: from then on it sees every window.
        mark_root(wine, "TESSALINE_WATCHED")
        return "TESSALINE_WATCHED" in log.read_text()

    wait_until(watching, WINDOW_WAIT, "xev watching the screen", interval=0.2)
    yield log
    watcher.terminate()
    watcher.wait(timeout=30)


def events_so_far(env, log):
    """Per X window, the maps and unmaps that the server has sent up to now: a mark on the root,
    set now and waited for in xev's log, comes after every event sent before it."""
    mark = f"TESSALINE_SEEN_{time.monotonic_ns()}"
    mark_root(env, mark)
    wait_until(lambda: mark in log.read_text(), WINDOW_WAIT, "xev's account of the mark", interval=0.2)
    return window_events(log)


# Without /v and with no port library to be found, the binding fails: the handled error's report.
# The program runs in a command prompt's console, as a person runs it, so that the window shown for
# the report stays: a console of the program's own goes as the program ends, and Wine may destroy
# it before the X server has mapped it again. cmd sets the title once the program has ended.
@pytest.mark.parametrize("arguments, maps", [
    (["/h", "/12"], ["map", "unmap", "map"]),  # hidden at once, then shown by the error
    (["/12"], ["map"]),                        # never hidden
])
def test_hidden_window_shown_again_by_an_error(run, wine, root_events, tmp_path, arguments, maps):
    # A folder of its own: no port library beside the program.
    program = tmp_path / PROGRAM.name
    shutil.copy2(PROGRAM, program)
    run(in_console("cmd", "/k", " ".join([windows_path(program), *arguments, "&", "title", "ended"])))
    window, _, _ = wait_for_window(wine, "conhost.exe", "ended")
    shown = events_so_far(wine, root_events)
    assert shown.get(window) == maps, shown
    assert map_state(wine, window) == "IsViewable"


def test_hidden_window_stays_hidden_while_the_clock_runs(run, wine, root_events):
    run(in_console(PROGRAM, "/h", "/v"))
    deadline = time.monotonic() + WINDOW_WAIT
    while time.monotonic() < deadline and not any("unmap" in e for e in window_events(root_events).values()):
        time.sleep(0.2)
    time.sleep(3)  # a dozen clock lines later: a window in which the hidden window must not be shown
    shown = {window: events for window, events in window_events(root_events).items() if "map" in events}
    assert list(shown.values()) == [["map", "unmap"]], shown
    (window,) = shown
    assert map_state(wine, window) == "IsUnMapped"


@pytest.mark.parametrize("schematic, diagram", [("1", "pinout.bmp"), ("2", "clock.bmp")])
def test_diagram_in_a_window_of_its_own_beside_a_pseudo_console(run, wine, schematic, diagram):
    viewer = run(in_console(PROBE, schematic))
    console, _, _ = wait_for_window(wine, "conhost.exe")
    window, _, _ = wait_for_window(wine, PROBE.name, "Tessaline")
    shot, area = wait_for_picture(wine, window, diagram, SHOTS / f"own-window-s{schematic}.png")
    # A plain window over the screen, as the console's window maximized would be.
    assert area[2] >= SCREEN[0] * 0.9 and area[3] >= SCREEN[1] * 0.8, area
    assert_not_other_diagram(shot, area, diagram)

    # Enter in the console ends the program, and the diagram's window with it.
    type_into(wine, console, "")
    assert viewer.process.wait(timeout=60) == 0
    wait_until(lambda: windows_of(wine, PROBE.name) == [], WINDOW_WAIT, "the diagram window's end")


@pytest.mark.parametrize("key", ["Return", "KP_Enter", "Escape"])
def test_key_in_the_diagram_window_of_its_own_ends_the_viewer(run, wine, key):
    viewer = run(in_console(PROBE, "2"))
    wait_for_window(wine, "conhost.exe")
    window, _, _ = wait_for_window(wine, PROBE.name, "Tessaline")
    wait_for_picture(wine, window, "clock.bmp", SHOTS / f"own-window-{key}.png")

    type_into(wine, window, "", key)
    assert viewer.process.wait(timeout=60) == 0
    wait_until(lambda: windows_of(wine, PROBE.name) == [], WINDOW_WAIT, "the diagram window's end")


# Longer than the first buffer the program asks the title into, and than the second.
LONG_TITLE = "Clock bench " + " ".join(f"{n:04d}" for n in range(600))


def test_pinout_gives_a_long_title_back(run, wine, tmp_path):
    # The user's title set in the console before the program runs; after it, the console waits.
    script = tmp_path / "pinout.bat"
    script.write_bytes(f"@title {LONG_TITLE}\r\n@{windows_path(PROGRAM)} /t /v /d 400\r\n@pause\r\n".encode())
    pinout = run(in_console("cmd", "/c", windows_path(script)))
    window, _, _ = wait_for_window(wine, "conhost.exe", r"Tessaline \d+")
    type_into(wine, window, "9")
    deadline = time.monotonic() + PAINT_WAIT
    while time.monotonic() < deadline:
        title = next(title for found, title, _ in windows_of(wine, "conhost.exe") if found == window)
        if title == LONG_TITLE:
            break
        time.sleep(0.2)
    assert title == LONG_TITLE, f"{len(title)} characters: {title[:40]}...{title[-40:]}"
    # Any key ends the console's wait.
    type_into(wine, window, "")
    assert pinout.process.wait(timeout=60) == 0
