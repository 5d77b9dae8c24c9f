# SPDX-License-Identifier: GPL-2.0-or-later
"""The FTDI port library's real path: the installed program, through tessaline-ftdi, on an FT232R in
a small Linux guest under QEMU. The chip is ft232r_emulator, a USB device in software on the guest's
dummy_hcd, which the kernel's USB stack, ftdi_sio and libftdi meet as they would meet the chip.

One boot runs every case (guest_init.sh), as users who are not root; each is checked twice: from
what the program printed, and from the emulator's log of every byte latched on the chip's pins, the
witness of what reached them.

TESSALINE_BUILD_DIR names the built build tree, TESSALINE_GUEST_KERNEL the directory holding vmlinuz
and the USB modules of Debian's kernel (put there by scripts/install-dependencies.sh),
TESSALINE_USB_WORK where the guest is built and its console kept for a person to read, and
TESSALINE_FT232R_EMULATOR the emulator, built statically for the guest.
"""

import os
import re
import shutil
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import guest as emulated  # noqa: E402  the guest's root, its run under QEMU, its files on the console
from hardware.test_real_port_qemu import uncompressed_kernel  # noqa: E402  the same kernel, unpacked

BUILD = Path(os.environ.get("TESSALINE_BUILD_DIR", "build/default")).resolve()
KERNEL = Path(os.environ.get("TESSALINE_GUEST_KERNEL", "/var/cache/tessaline/guest-kernel"))
WORK = Path(os.environ.get("TESSALINE_USB_WORK", BUILD / "tests" / "usb")).resolve()
EMULATOR = Path(os.environ.get("TESSALINE_FT232R_EMULATOR", BUILD / "tests" / "ft232r_emulator"))
INIT = Path(__file__).with_name("guest_init.sh")
GADGET = Path(__file__).with_name("ft232r_gadget.sh")  # the chip put on the guest's bus, shared
QEMU = "qemu-system-x86_64"
# In the order they load: each needs the ones before it.
MODULES = ("usb-common", "usbcore", "udc-core", "dummy_hcd", "configfs", "libcomposite", "usb_f_fs",
           "usbserial", "ftdi_sio")
PREFIX = "/usr/local"
BOOT_TIMEOUT = 240  # seconds for the whole boot; the guest needs about a quarter of it

SERIAL = "A50285BI"
WARNING = b" FF WARNING OUTPUT BYTE DOESN'T REMEMBER WHAT IT WAS SET TO!"
UNTIL_THEN = " Writes are dropped and reads give 0xFF until then."

PASSWD = "root:x:0:0:root:/root:/bin/sh\nclock:x:1000:1000::/tmp:/bin/sh\nstranger:x:1001:1001::/tmp:/bin/sh\n"
GROUP = "root:x:0:\nplugdev:x:46:clock\nclock:x:1000:\nstranger:x:1001:\n"


run = emulated.run


def needed_tools():
    missing = [tool for tool in (QEMU, "cpio", "ldd") if shutil.which(tool) is None]
    missing += [str(KERNEL / name) for name in ["vmlinuz"] + [m + ".ko" for m in MODULES]
                if not (KERNEL / name).is_file()]
    missing += [str(path) for path in (Path("/bin/busybox"), EMULATOR) if not path.is_file()]
    return missing


def build_initramfs(work):
    root = work / "root"
    shutil.rmtree(root, ignore_errors=True)
    for directory in ("bin", "sbin", "usr/bin", "usr/sbin", "proc", "sys", "dev", "tmp", "etc", "modules"):
        (root / directory).mkdir(parents=True)
    shutil.copy2("/bin/busybox", root / "bin" / "busybox")
    shutil.copy2(INIT, root / "init")
    (root / "init").chmod(0o755)
    shutil.copy2(emulated.GUEST_SCRIPT, root / "guest_side.sh")
    shutil.copy2(GADGET, root / "ft232r_gadget.sh")
    shutil.copy2(EMULATOR, root / "ft232r_emulator")
    (root / "etc" / "passwd").write_text(PASSWD)
    (root / "etc" / "group").write_text(GROUP)
    for module in MODULES:
        shutil.copy2(KERNEL / f"{module}.ko", root / "modules" / f"{module}.ko")

    # The program as `cmake --install` lays it out, stripped as the Debian package has it.
    installed = run(["cmake", "--install", str(BUILD), "--prefix", PREFIX, "--strip"],
                    env=dict(os.environ, DESTDIR=str(root)))
    assert installed.returncode == 0, installed.stderr.decode()
    prefix = root / PREFIX.lstrip("/")
    program = prefix / "bin" / "tessaline"
    libraries = list(prefix.glob("lib*/tessaline-ftdi/libinpout32.so"))
    assert program.is_file() and (prefix / "bin" / "tessaline-ftdi").is_file() and len(libraries) == 1
    for binary in (program, libraries[0]):
        listed = run(["ldd", str(binary)])
        assert listed.returncode == 0, listed.stderr.decode()
        emulated.copy_shared_libraries(listed.stdout.decode(), root)
    return emulated.pack_cpio(root, work / "initramfs.cpio")


def boot(work, kernel, initramfs):
    console = work / "console.log"
    command = [QEMU, "-accel", "tcg", "-m", "256", "-nographic", "-no-reboot", "-nic", "none",
               "-kernel", str(kernel), "-initrd", str(initramfs),
               "-append", "console=ttyS0 quiet panic=-1"]
    seconds = emulated.run_to_end(command, console, BOOT_TIMEOUT)
    return console.read_bytes(), seconds


class Chip:
    """The emulator's log: the bytes latched and the read-pins answered, by step."""

    LINE = re.compile(r"(out|pins|request|event|mark|ready) (.*)")

    def __init__(self, log):
        self.steps = {None: []}  # name: [(kind, time, fields...)]
        self.started = {}
        current = None
        for line in log.splitlines():
            found = self.LINE.fullmatch(line)
            assert found, line
            kind, rest = found.groups()
            if kind == "mark":
                number, *name, time = rest.split(" ")
                current = " ".join(name)
                self.steps[current] = []
                self.started[current] = float(time)
            else:
                time, *fields = rest.split(" ")
                self.steps[current].append((kind, float(time), *fields))

    def events(self, step, kind):
        return [event for event in self.steps[step] if event[0] == kind]

    def latched(self, step):
        """The bytes latched on the pins in a step: "c8 28 ..."."""
        return " ".join(fields[0] for _, _, *fields in self.events(step, "out"))


class Guest(emulated.GuestFiles):
    def __init__(self, files, seconds):
        super().__init__(files)
        self.chip = Chip(files["chip.log"].decode())
        self.seconds = seconds


@pytest.fixture(scope="module")
def guest():
    missing = needed_tools()
    assert not missing, f"missing {', '.join(missing)}: run scripts/install-dependencies.sh"
    WORK.mkdir(parents=True, exist_ok=True)
    (WORK / "figures.txt").unlink(missing_ok=True)
    console, seconds = boot(WORK, uncompressed_kernel(WORK), build_initramfs(WORK))
    files = emulated.guest_files(console)
    # Each step's mark is in the chip's log once, in the order the guest made them.
    marks = [name for _, name in emulated.markers(files)]
    guest = Guest(files, seconds)
    assert [name for name in guest.chip.steps if name is not None] == marks, files["chip.log"].decode()[-2000:]
    return guest


def record(name, text):
    """A measured figure, kept beside the console for a person: figures.txt."""
    with (WORK / "figures.txt").open("a") as out:
        out.write(f"{name}: {text}\n")


def status_bytes(lines):
    """The bytes that the status lines say went out: "c8 28 ..."."""
    return bytes(int(line.split(b" ")[1], 16) for line in lines).hex(" ")


def test_the_chip_enumerates_as_an_ft232r_that_the_serial_driver_takes_first(guest):
    assert guest.text("bound.held") == "ftdi_sio"
    # As the udev rule of the reference leaves it: group plugdev may use it, nobody else.
    assert re.match(r"crw-rw----\s+1\s+0\s+46\s", guest.text("device")), guest.text("device")
    assert guest.text("emulator.err") == ""


def test_the_library_sets_asynchronous_bit_bang_with_all_pins_out(guest):
    # bRequest 0x0B, set bit mode: mode 1 (asynchronous bit-bang) in the high byte, mask FF.
    requests = [fields for _, _, *fields in guest.chip.events("hours_and_minutes", "request")]
    assert ["40", "0b", "01ff"] in [fields[:3] for fields in requests], requests


@pytest.mark.parametrize("name, expected", [
    ("hours_and_minutes", (b"09 C8 OK", b"05 28 OK")),
    ("inverted", (b"09 37 OK", b"05 D7 OK")),
    ("by_bus_path", (b"09 C8 OK", b"05 28 OK")),
])
def test_every_status_lines_byte_is_latched_on_the_pins_in_order(guest, name, expected):
    lines = guest.lines(name)
    assert len(lines) >= 4, lines
    assert lines == [expected[i % 2] for i in range(len(lines))]
    assert guest.chip.latched(name) == status_bytes(lines)
    # Each byte read back from the pins twice, as the clock reads the port: the verdict, the value.
    pins = [fields[0] for _, _, *fields in guest.chip.events(name, "pins")]
    assert pins[:2 * len(lines)] == [byte for byte in status_bytes(lines).split() for _ in (0, 1)]
    assert guest.text(f"{name}.err") == ""
    # /q from a second process of the same user ended it, saying nothing.
    assert guest.text(f"{name}.code") == "exit 0"
    assert (guest.text(f"{name}.quit.out"), guest.text(f"{name}.quit.err")) == ("", "")
    # The chip is held while the clock runs, and let go when it ends.
    assert (guest.text(f"{name}.held"), guest.text(f"{name}.released")) == ("usbfs", "none")
    assert guest.chip.latched(f"{name} ended") == ""


def test_the_pinout_test_toggles_bit_7_and_stops_at_the_end(guest):
    prompt = b"Enter bit to oscillate between 0 and 7,any other number quits: "
    assert guest.files["pinout.out"] == prompt * 2
    assert guest.text("pinout.code") == "exit 0"
    assert guest.text("pinout.err") == ""
    assert (guest.text("pinout.held"), guest.text("pinout.released")) == ("usbfs", "none")
    latched = guest.chip.latched("pinout")
    assert re.fullmatch(r"00( 01 00)*( 01)? 00( 80 00)*( 80)?", latched), latched
    assert latched.count("80") >= 3, latched
    assert guest.chip.latched("pinout ended") == ""


def test_with_no_device_named_the_report_lists_the_chip_and_nothing_reaches_it(guest):
    assert guest.text("unnamed.err") == (
        f"libinpout32: no FTDI device is named in TESSALINE_FTDI (FTDI devices seen: {SERIAL} at 1-1 (FT232R USB "
        "UART)); set it to the serial number or the USB bus path of the one wired to the clock. Writes are dropped "
        "and reads give 0xFF.")
    lines = guest.lines("unnamed")
    assert len(lines) >= 4 and lines == [(b"09", b"05")[i % 2] + WARNING for i in range(len(lines))], lines
    assert guest.chip.steps["unnamed"] == []  # not even a request
    assert guest.text("unnamed.held") == "none"
    assert guest.text("unnamed.code") == "exit 0"


def test_a_user_outside_plugdev_is_told_and_nothing_reaches_the_chip(guest):
    device = guest.text("device").split()[-1]
    assert guest.text("outside_plugdev.err") == (
        f"libinpout32: no permission to use the FTDI device {SERIAL} at 1-1 ({device}); give the FTDI devices to the "
        "plugdev group with a udev rule and join that group, as the reference describes, then log in again." +
        UNTIL_THEN)
    lines = guest.lines("outside_plugdev")
    assert len(lines) >= 4 and all(line.endswith(WARNING) for line in lines), lines
    assert guest.chip.latched("outside_plugdev") == ""
    assert guest.text("outside_plugdev.code") == "exit 0"


def split_at_warnings(lines):
    """The status lines as runs of OK lines and of WARNING lines: [(True, [...]), (False, [...]), ...]."""
    runs = []
    for line in lines:
        ok = line.endswith(b" OK")
        if not runs or runs[-1][0] != ok:
            runs.append((ok, []))
        runs[-1][1].append(line)
    return runs


def test_the_chip_unplugged_under_the_clock_is_told_once_and_taken_again_when_back(guest):
    assert guest.text("unplugged.err").splitlines() == [
        f"libinpout32: the FTDI device {SERIAL} at 1-1 is unplugged; plug it in again, and it is taken again at "
        "once." + UNTIL_THEN,
        f"libinpout32: the FTDI device {SERIAL} at 1-1 is taken now; writes reach it."]
    runs = split_at_warnings(guest.lines("unplugged"))
    assert [ok for ok, _ in runs] == [True, False, True], runs
    # FF while the chip is away; the last warning line may show the clock's byte, when the chip came
    # back between the line's two reads.
    assert all(line in (b"09" + WARNING, b"05" + WARNING) for line in runs[1][1][:-1])
    assert status_bytes(runs[0][1]).startswith(guest.chip.latched("unplugged"))
    # Once plugged in again, the clock's bytes reach the pins again, each one of its status lines.
    assert guest.chip.latched("unplugged bound").endswith(status_bytes(runs[2][1]))
    assert guest.text("unplugged.code") == "exit 0"


def test_a_new_clock_takes_the_chip_over_from_the_clock_it_ends(guest):
    assert guest.text("replaced.old.code") == "exit 0"
    assert guest.text("replaced.old.err") == ""
    assert (guest.text("replaced.err"), guest.text("replaced.code")) == ("", "exit 0")
    outs = guest.chip.events("replaced new", "out")
    values = [fields[0] for _, _, *fields in outs]
    first = next((i for i, value in enumerate(values) if value not in ("37", "d7")), None)
    assert first is not None, values
    assert set(values[first:]) <= {"c8", "28"}, values
    latency = outs[first][1] - guest.chip.started["replaced new"]
    # Had within the library's wait: no "in use" line (above). The time includes the new process's
    # start on the emulated machine, kept for a person.
    record("takeover", f"the new clock's first byte {latency:.2f} s after its start")
    assert latency > 0
    lines = guest.lines("replaced")
    assert len(lines) >= 4 and all(line.endswith(b" OK") for line in lines), lines
    assert " ".join(values[first:]) == status_bytes(lines)


def test_figures_of_the_boot_and_of_a_status_line_over_usb(guest):
    """Not a speed check: the figures a person reads, recorded in figures.txt, and their sanity."""
    first = guest.chip.events("hours_and_minutes", "out")[0][1]
    booted, ended = (float(value) for value in guest.text("uptime").split()[1::2])
    record("boot", f"the clock's first byte on the pins {first:.2f} s after the kernel's start; the guest ran "
                   f"{ended:.1f} s of its own, QEMU {guest.seconds:.1f} s in all")
    # One status line: the byte out on bulk OUT, then two read-pins control transfers.
    events = [event for event in guest.chip.steps["fastest"] if event[0] in ("out", "pins")]
    outs = [i for i, event in enumerate(events) if event[0] == "out"]
    assert len(outs) >= 100, len(outs)
    whole = (events[outs[-1]][1] - events[outs[0]][1]) / (len(outs) - 1)
    transfers = [events[i + 2][1] - events[i][1] for i in outs[:-1] if events[i + 2][0] == "pins"]
    transfers.sort()
    record("status line", f"{whole * 1000:.2f} ms each at /d 0 ({len(outs)} lines); its write and two "
                          f"read-backs {transfers[len(transfers) // 2] * 1000:.2f} ms (median, as the chip saw them)")
    assert whole > 0 and transfers
