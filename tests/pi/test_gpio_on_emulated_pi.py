# SPDX-License-Identifier: GPL-2.0-or-later
"""The GPIO port library's real path: the arm64 Debian package's program in a small Linux guest on
QEMU's Raspberry Pi 3, booting Debian's own arm64 kernel, whose pinctrl-bcm2835 driver gives the
header's GPIO lines as gpiochip0.

One boot runs every case (guest_init.sh); each is checked twice: from what the program printed in
the guest, and from QEMU's trace of the writes to the GPIO block's registers, the host's own witness
of the levels and directions that the lines took. The cases run as a user in group gpio, never as
root.

TESSALINE_BUILD_DIR names the built arm64 build tree, TESSALINE_PI_GUEST the directory holding the
kernel's Image, the Pi 3's device tree, the watchdog's module and the arm64 busybox (put there by
scripts/install-dependencies.sh), TESSALINE_PI_WORK where the guest is built and its console and
trace are kept for a person to read. TESSALINE_PI_USERLAND, where set, names another release's arm64
files (Debian 13's, unpacked by scripts/install-dependencies.sh) whose libraries the guest takes in
place of this machine's arm64 ones (Debian 12's): the trixie build runs on trixie's libgpiod 2 and C
library, the bookworm build on bookworm's libgpiod 1.6.
"""

import os
import re
import shutil
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import guest as emulated  # noqa: E402  the guest's root, its run under QEMU, its files on the console

BUILD = Path(os.environ.get("TESSALINE_BUILD_DIR", "build/arm64")).resolve()
GUEST = Path(os.environ.get("TESSALINE_PI_GUEST", "/var/cache/tessaline/pi-guest"))
WORK = Path(os.environ.get("TESSALINE_PI_WORK", BUILD / "tests" / "pi")).resolve()
USERLAND = Path(os.environ["TESSALINE_PI_USERLAND"]) if os.environ.get("TESSALINE_PI_USERLAND") else None
INIT = Path(__file__).with_name("guest_init.sh")
QEMU = "qemu-system-aarch64"
LOADER = "/lib/ld-linux-aarch64.so.1"  # the arm64 loader, run in qemu-aarch64 to list a program's libraries
GUEST_FILES = ("Image", "bcm2837-rpi-3-b.dtb", "bcm2835_wdt.ko", "busybox")
BOOT_TIMEOUT = 900  # seconds for the whole boot: under 30 on an idle machine, far more on a busy one

# The clock's lines, data bit 0 first: the GPIO port library's default, header pins 29, 31, 32, 33,
# 35, 36, 37 and 38.
LINES = (5, 6, 12, 13, 19, 16, 26, 20)
MARKER_LINE = 21  # guest_init.sh's step markers, header pin 40
GPFSEL0, GPSET0, GPCLR0 = 0x00, 0x1C, 0x28
FUNCTION_OUTPUT = 1

WARNING = b" FF WARNING OUTPUT BYTE DOESN'T REMEMBER WHAT IT WAS SET TO!"
DROPPED = " Writes are dropped and reads give 0xFF."

PASSWD = "root:x:0:0:root:/root:/bin/sh\nclock:x:1000:1000::/tmp:/bin/sh\nstranger:x:1001:1001::/tmp:/bin/sh\n"
GROUP = "root:x:0:\ngpio:x:997:clock\nclock:x:1000:\nstranger:x:1001:\n"


run = emulated.run


def needed_tools():
    missing = [tool for tool in (QEMU, "qemu-aarch64", "cpio", "cpack", "dpkg-deb") if shutil.which(tool) is None]
    missing += [str(GUEST / name) for name in GUEST_FILES if not (GUEST / name).is_file()]
    if not Path(LOADER).is_file():
        missing.append(LOADER)
    return missing


def debian_package(work):
    """The arm64 package as cpack builds it from the build tree, into a directory of the test's own."""
    packages = work / "cpack"
    shutil.rmtree(packages, ignore_errors=True)
    packed = run(["cpack", "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(packages)])
    assert packed.returncode == 0, packed.stdout.decode() + packed.stderr.decode()
    found = list(packages.glob("tessaline_*_arm64.deb"))
    assert len(found) == 1, sorted(p.name for p in packages.iterdir())
    return found[0]


def copy_shared_libraries(binary, root):
    """Each library that the arm64 loader resolves for `binary`, at the same path in the guest. Gives
    the libraries' file names."""
    if USERLAND is not None:
        return copy_userland_libraries(binary, root)
    listed = run(["qemu-aarch64", LOADER, "--list", str(binary)])
    assert listed.returncode == 0, listed.stderr.decode()
    emulated.copy_shared_libraries(listed.stdout.decode(), root)
    return [line.split()[0] for line in listed.stdout.decode().splitlines() if line.strip()]


def copy_userland_libraries(binary, root):
    """Each library that the other release's loader resolves for `binary` among that release's
    files, at its path in a root that has /usr merged, as that release's roots have it; the loader
    too, where the program's /lib/ld-linux-aarch64.so.1 finds it."""
    libraries = USERLAND / "usr" / "lib" / "aarch64-linux-gnu"
    loader = libraries / "ld-linux-aarch64.so.1"
    listed = run(["qemu-aarch64", str(loader), "--library-path", str(libraries), "--list", str(binary)])
    assert listed.returncode == 0, listed.stderr.decode()
    names = []
    for line in listed.stdout.decode().splitlines():
        parts = line.split()
        if len(parts) < 3 or parts[1] != "=>" or "ld-linux" in parts[0]:
            continue  # the loader, copied below
        assert parts[2].startswith(f"{USERLAND}/"), f"not one of {USERLAND}'s libraries: {line}"
        target = root / Path(parts[2]).relative_to(USERLAND)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(Path(parts[2]).resolve(), target)
        names.append(parts[0])
    shutil.copy2(loader.resolve(), root / "usr" / "lib" / loader.name)
    return names


def build_initramfs(work, package):
    root = work / "root"
    shutil.rmtree(root, ignore_errors=True)
    for directory in ("bin", "sbin", "usr/bin", "usr/sbin", "proc", "sys", "dev", "tmp", "etc", "modules"):
        (root / directory).mkdir(parents=True)
    shutil.copy2(GUEST / "busybox", root / "bin" / "busybox")
    shutil.copy2(INIT, root / "init")
    (root / "init").chmod(0o755)
    shutil.copy2(emulated.GUEST_SCRIPT, root / "guest_side.sh")
    shutil.copy2(INIT.with_name("header_lines.sh"), root / "header_lines.sh")
    (root / "etc" / "passwd").write_text(PASSWD)
    (root / "etc" / "group").write_text(GROUP)
    shutil.copy2(GUEST / "bcm2835_wdt.ko", root / "modules" / "bcm2835_wdt.ko")

    # The program as the Debian package installs it.
    unpacked = run(["dpkg-deb", "-x", str(package), str(root)])
    assert unpacked.returncode == 0, unpacked.stderr.decode()
    program = root / "usr" / "bin" / "tessaline"
    library = root / "usr" / "lib" / "tessaline" / "libinpout32.so"
    assert program.is_file() and library.is_file(), sorted(str(p) for p in root.rglob("*"))
    if USERLAND is not None:
        # /lib is /usr/lib in that release: the package's /lib goes there, and the link in its place.
        shutil.copytree(root / "lib", root / "usr" / "lib", dirs_exist_ok=True)
        shutil.rmtree(root / "lib")
        (root / "lib").symlink_to("usr/lib")
    loaded = [name for binary in (program, library) for name in copy_shared_libraries(binary, root)]
    # The library of the release's own libgpiod generation: 2.x's libgpiod.so.3, 1.x's libgpiod.so.2.
    assert ("libgpiod.so.3" if USERLAND is not None else "libgpiod.so.2") in loaded, loaded

    return emulated.pack_cpio(root, work / "initramfs.cpio")


def first_byte_seen(trace, position):
    """Whether the trace shows, from `position` on, a level set on a clock line; and where to go on
    reading next time (at the start of a line not yet whole)."""
    if not trace.exists():
        return False, position
    with trace.open("rb") as lines:
        lines.seek(position)
        for line in lines:
            if not line.endswith(b"\n"):
                break
            position += len(line)
            found = TRACE_LINE.search(line.decode(errors="replace"))
            if found and int(found.group(1), 16) & 0xFFF in (GPSET0, GPCLR0) and \
                    any(int(found.group(2), 16) & (1 << line) for line in LINES):
                return True, position
    return False, position


def boot(work, initramfs):
    """Boots the guest to its end; gives its console, its trace, the seconds from the start of QEMU
    to the first byte on the clock's lines and to the end."""
    trace = work / "trace.log"
    console = work / "console.log"
    for file in (trace, console):
        file.unlink(missing_ok=True)
    # One TCG thread: the boot takes a few seconds instead of tens on two cores. The watchdog's reset
    # ends QEMU (-no-reboot) once the guest is done.
    command = [QEMU, "-M", "raspi3b", "-m", "1G", "-accel", "tcg,thread=single", "-nographic", "-no-reboot",
               "-kernel", str(GUEST / "Image"), "-dtb", str(GUEST / "bcm2837-rpi-3-b.dtb"), "-initrd", str(initramfs),
               "-append", "console=ttyAMA0 rdinit=/init quiet",
               "-d", "trace:memory_region_ops_write", "-D", str(trace)]
    first_byte = None
    position = 0

    def look_for_first_byte(seconds):
        nonlocal first_byte, position
        if first_byte is None:
            seen, position = first_byte_seen(trace, position)
            if seen:
                first_byte = seconds

    seconds = emulated.run_to_end(command, console, BOOT_TIMEOUT, look_for_first_byte)
    return console.read_bytes(), trace, first_byte, seconds


TRACE_LINE = re.compile(r"memory_region_ops_write .*addr 0x([0-9a-f]+) value 0x([0-9a-f]+) size \d+ name 'bcm2835_gpio'")


def gpio_writes(trace):
    """(register offset, value) of every write to the GPIO block, in order."""
    writes = []
    with trace.open(errors="replace") as lines:
        for line in lines:
            if "bcm2835_gpio" not in line:
                continue
            found = TRACE_LINE.search(line)
            if found:
                writes.append((int(found.group(1), 16) & 0xFFF, int(found.group(2), 16)))
    return writes


class Step:
    """What the trace shows of the clock's lines in one step of the guest: the bytes they carried,
    and their functions (input, output, ...) between every two bytes."""

    def __init__(self):
        self.writes = []  # the writes that touched a clock line
        self.bytes = []
        self.functions_between_bytes = []

    def wire(self):
        return bytes(self.bytes).hex(" ")


def steps_of(writes, markers):
    """The guest's steps, by name, from the marker pulses on their line. The levels of the clock's
    lines are followed through every write; a byte is a burst of writes that sets each of the eight
    lines once (the kernel sets a chip's lines one by one), and a burst ends where a line comes again."""
    names = dict(markers)
    levels = {line: 0 for line in LINES}
    functions = {line: 0 for line in LINES}
    steps = {}
    current = None
    burst = set()
    pulses = 0

    def finish_burst():
        if burst and current is not None:
            current.bytes.append(sum(levels[line] << bit for bit, line in enumerate(LINES)))
        burst.clear()

    for register, value in writes:
        touched = set()
        if register in (GPSET0, GPCLR0):
            if register == GPSET0 and value & (1 << MARKER_LINE):
                finish_burst()
                pulses += 1
                current = steps.setdefault(names.get(pulses, f"pulse {pulses}"), Step())
            for line in LINES:
                if value & (1 << line):
                    if line in burst:
                        finish_burst()
                    if not burst and current is not None and current.bytes:
                        current.functions_between_bytes.append(dict(functions))
                    levels[line] = 1 if register == GPSET0 else 0
                    burst.add(line)
                    touched.add(line)
        elif GPFSEL0 <= register <= GPFSEL0 + 0x14:
            first = register // 4 * 10
            for line in LINES:
                if first <= line < first + 10:
                    function = (value >> (3 * (line - first))) & 7
                    if function != functions[line]:
                        touched.add(line)
                    functions[line] = function
        if touched and current is not None:
            current.writes.append((register, value))
    finish_burst()
    return steps


class Guest(emulated.GuestFiles):
    def __init__(self, files, steps, seconds):
        super().__init__(files)
        self.steps = steps
        self.seconds = seconds


@pytest.fixture(scope="module")
def package():
    missing = needed_tools()
    assert not missing, f"missing {', '.join(missing)}: run scripts/install-dependencies.sh"
    WORK.mkdir(parents=True, exist_ok=True)
    return debian_package(WORK)


@pytest.fixture(scope="module")
def guest(package):
    console, trace, first_byte, seconds = boot(WORK, build_initramfs(WORK, package))
    files = emulated.guest_files(console)
    markers = emulated.markers(files)
    steps = steps_of(gpio_writes(trace), markers)
    # Every marker of the guest shows in the trace, as one pulse each.
    assert [name for _, name in markers] == [name for name in steps if not name.startswith("pulse")], list(steps)
    guest = Guest(files, steps, seconds)
    # For a person: how long the boot took to the first byte on the lines and in all.
    uptime = dict(zip(*[iter(guest.text("uptime").split())] * 2))
    print(f"\nemulated Pi: /init at {uptime.get('booted')} s of the guest's uptime; the first byte on the lines "
          f"{first_byte or 0:.1f} s after QEMU's start; the whole boot {seconds:.1f} s")
    print(f"emulated Pi: the replacements from {uptime.get('replacing')} s to {uptime.get('ended')} s of the guest's "
          "uptime")
    return guest


def status_bytes(lines):
    """The bytes that the status lines say went out, as the trace shows them: "c8 28 ..."."""
    return bytes(int(line.split(b" ")[1], 16) for line in lines).hex(" ")


def all_outputs(functions):
    return all(functions[line] == FUNCTION_OUTPUT for line in LINES)


def test_the_header_chip_is_for_group_gpio(guest):
    assert re.match(r"crw-rw----\s+1\s+0\s+997\s", guest.text("device")), guest.text("device")
    assert guest.text("chips").split()[0] == "/dev/gpiochip0"


@pytest.mark.parametrize("name, expected", [
    ("hours_and_minutes", (b"09 C8 OK", b"05 28 OK")),
    ("inverted", (b"09 37 OK", b"05 D7 OK")),
    ("twelve_hour", (b"01 88 OK", b"45 2C OK")),
])
def test_the_clocks_bytes_reach_the_lines_one_per_status_line(guest, name, expected):
    lines = guest.lines(name)
    assert len(lines) >= 4, lines
    assert lines == [expected[i % 2] for i in range(len(lines))]
    step = guest.steps[name]
    assert step.wire() == status_bytes(lines)
    # Outputs between every two bytes: no line ever fell back to input while the clock ran.
    assert len(step.functions_between_bytes) == len(lines) - 1
    assert all(all_outputs(functions) for functions in step.functions_between_bytes), step.functions_between_bytes
    assert guest.text(f"{name}.err") == ""
    assert guest.text(f"{name}.code") == "exit 0"
    # The kernel shows the eight lines held by the clock as outputs while it runs.
    held = guest.text(f"{name}.held").splitlines()
    assert len(held) == 8 and all(re.search(r"\|tessaline\s*\) out (hi|lo)", line) for line in held), held
    assert guest.text(f"{name}.released").count("tessaline") == 0
    assert guest.steps[f"{name} ended"].wire() == ""


def test_the_pinout_test_marks_one_line_at_a_time(guest):
    prompt = b"Enter bit to oscillate between 0 and 7,any other number quits: "
    assert guest.files["pinout.out"] == prompt * 2
    assert guest.text("pinout.code") == "exit 0"
    # Bit 0 toggles from the start, bit 7 from the answer on; each worker first clears the lines.
    written = guest.steps["pinout"].wire()
    assert re.fullmatch(r"00( 01 00)*( 01)? 00( 80 00)*( 80)?", written), written
    assert written.count("01") >= 2 and written.count("80") >= 3, written
    assert guest.text("pinout.err") == ""
    assert guest.steps["pinout ended"].wire() == ""


@pytest.mark.parametrize("name, report", [
    ("no_chip", "libinpout32: no GPIO chip gpiochip7 (chips found: gpiochip0 [pinctrl-bcm2835]"),
    ("no_permission", "libinpout32: no permission to use /dev/gpiochip0; join the gpio group (sudo adduser $USER "
                      "gpio; on Debian first let that group use /dev/gpiochip*, see the builder's guide), then log in "
                      "again." + DROPPED),
    ("line_held", "libinpout32: line 26 of gpiochip0 [pinctrl-bcm2835] (data bit 6) is held by another program "
                  "(\"sysfs\"); stop that program, or choose other lines in TESSALINE_GPIO." + DROPPED),
])
def test_lines_that_cannot_be_had_are_told_once_and_no_byte_reaches_them(guest, name, report):
    told = guest.text(f"{name}.err")
    assert told.startswith(report) and told.endswith(DROPPED) and "\n" not in told, told
    lines = guest.lines(name)
    assert len(lines) >= 4, lines
    assert lines == [(b"09", b"05")[i % 2] + WARNING for i in range(len(lines))]
    # Not a level, not a direction: nothing touched the clock's lines.
    assert guest.steps[name].writes == []
    assert guest.text(f"{name}.code") == "exit 0"
    assert "tessaline" not in guest.text(f"{name}.held")


def test_q_from_a_second_process_ends_the_clock(guest):
    assert guest.text("stopped.code") == "exit 0"
    assert (guest.text("stopped.quit.out"), guest.text("stopped.quit.err")) == ("", "")
    lines = guest.lines("stopped")
    assert lines and guest.steps["stopped"].wire() == status_bytes(lines)
    assert guest.steps["stopped ended"].wire() == ""


# --- A new clock replaces a running one ----------------------------------------------------------

OLD_CLOCK = {0x37, 0xD7}  # the replaced clock runs inverted: 09:05 as 37 and D7


def test_a_new_clock_takes_the_lines_over_from_the_clock_it_replaces(guest):
    old_lines = guest.lines("replaced.old")
    assert len(old_lines) >= 3 and all(line.endswith(b" OK") for line in old_lines), old_lines
    assert (guest.text("replaced.old.err"), guest.text("replaced.old.code")) == ("", "exit 0")
    lines = guest.lines("replaced")
    assert len(lines) >= 4 and all(line.endswith(b" OK") for line in lines), lines
    assert (guest.text("replaced.err"), guest.text("replaced.code")) == ("", "exit 0")

    # From the new clock's start on: the old clock's last bytes, then the new clock's, never mixed.
    step = guest.steps["replaced new"]
    written = step.bytes
    first = next((i for i, value in enumerate(written) if value not in OLD_CLOCK), len(written))
    assert bytes(guest.steps["replaced"].bytes + written[:first]).hex(" ") == status_bytes(old_lines)
    assert bytes(written[first:]).hex(" ") == status_bytes(lines), bytes(written).hex(" ")
    # Outputs between every two of the new clock's bytes: it kept the lines once it had them.
    assert all(all_outputs(functions) for functions in step.functions_between_bytes[first:])
    assert guest.steps["replaced ended"].wire() == ""


def twenty_owner(value):
    """Which clock of the twenty replacements wrote `value` at 09:05 (clock K runs /xor K), or None."""
    return next((k for k in range(21) if value in (0xC8 ^ k, 0x28 ^ k)), None)


def test_twenty_replacements_in_a_row_leave_one_clock_with_its_bytes_on_the_lines(guest):
    written = guest.steps["twenty"].bytes
    owners = [twenty_owner(value) for value in written]
    # Each clock's bytes, then the next one's: no clock wrote after the one that replaced it.
    assert None not in owners and owners == sorted(owners), bytes(written).hex(" ")
    for k in range(21):
        lines = guest.lines(f"twenty.{k}")
        assert lines and all(line.endswith(b" OK") for line in lines), (k, lines)
        assert (guest.text(f"twenty.{k}.err"), guest.text(f"twenty.{k}.code")) == ("", "exit 0"), k
        # Every byte that the clock's status lines say went out is on the lines.
        assert bytes(value for value, clock in zip(written, owners) if clock == k).hex(" ") == status_bytes(lines), k
    assert len(guest.lines("twenty.20")) >= 5
    # At the end one clock runs, the last, and it holds the eight lines.
    assert len(guest.text("twenty.running").split()) == 1, guest.text("twenty.running")
    held = guest.text("twenty.held").splitlines()
    assert len(held) == 8 and all(re.search(r"\|tessaline\s*\) out (hi|lo)", line) for line in held), held
    assert guest.steps["twenty ended"].wire() == ""


def dpkg(*args):
    """dpkg, waiting its turn while another package tool holds the dpkg database's lock."""
    deadline = time.monotonic() + 600
    while True:
        result = run(["dpkg", *args])
        locked = b"dpkg frontend lock" in result.stderr or b"dpkg status database is locked" in result.stderr
        if not locked or time.monotonic() > deadline:
            return result
        time.sleep(2)


@pytest.mark.skipif(os.geteuid() != 0, reason="dpkg -i needs root")
def test_the_arm64_package_installs_beside_the_machines_own_architecture(package, tmp_path):
    # The machine has arm64 as a foreign architecture, with the package's arm64 dependencies.
    if run(["dpkg-query", "-W", "tessaline"]).returncode == 0:
        pytest.skip("dpkg knows a tessaline package on this machine already; the test leaves it alone")
    depends = run(["dpkg-deb", "-f", str(package), "Depends"]).stdout.decode()
    if USERLAND is not None:
        # Another release's package: its libgpiod is not this machine's, which is the point.
        assert "libgpiod3 (>= 2.1)" in depends and "libgpiod2" not in depends, depends
        pytest.skip("the package of another release installs on that release's root (the systemd boot)")
    assert "libgpiod2" in depends and "libieee1284" not in depends, depends
    installed = dpkg("-i", str(package))
    assert installed.returncode == 0, installed.stderr.decode()
    try:
        files = run(["dpkg-query", "-L", "tessaline:arm64"]).stdout.decode().split()
        assert "/usr/lib/tessaline/libinpout32.so" in files and "/usr/bin/tessaline" in files
        version = run(["qemu-aarch64", "/usr/bin/tessaline", "--version"], cwd=tmp_path)
        assert version.stdout == b"Tessaline 1.0.0.0\r\n", version.stdout
    finally:
        removed = dpkg("-P", "tessaline:arm64")
    assert removed.returncode == 0, removed.stderr.decode()
    assert not Path("/usr/lib/tessaline").exists()
