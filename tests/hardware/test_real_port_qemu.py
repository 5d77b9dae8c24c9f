# SPDX-License-Identifier: GPL-2.0-or-later
"""The port library's real path on a parallel port: the installed program in a small Linux guest
under QEMU, whose emulated PC has an LPT1 at 0x378 that parport_pc and ppdev take as a real port.

One boot runs every case (guest_init.sh); each is checked twice: from what the program printed in
the guest, and from QEMU's trace of the writes to the port's registers, the host's own witness of
the bytes that reached the wire. The cases run as a user in group lp, never as root: root would
reach the port directly without ppdev.

TESSALINE_BUILD_DIR names the built build tree, TESSALINE_GUEST_KERNEL the directory holding
vmlinuz and the parport, parport_pc and ppdev modules of Debian's kernel (put there by
scripts/install-dependencies.sh), TESSALINE_HARDWARE_WORK where the guest is built and its console
and trace are kept for a person to read.
"""

import lzma
import os
import re
import shutil
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import guest as emulated  # noqa: E402  the guest's root, its run under QEMU, its files on the console

BUILD = Path(os.environ.get("TESSALINE_BUILD_DIR", "build/default")).resolve()
KERNEL = Path(os.environ.get("TESSALINE_GUEST_KERNEL", "/var/cache/tessaline/guest-kernel"))
WORK = Path(os.environ.get("TESSALINE_HARDWARE_WORK", BUILD / "tests" / "hardware")).resolve()
INIT = Path(__file__).with_name("guest_init.sh")
QEMU = "qemu-system-x86_64"
MODULES = ("parport", "parport_pc", "ppdev")
PREFIX = "/usr/local"  # where guest_init.sh runs the program from
BOOT_TIMEOUT = 900  # seconds for the whole boot: about 25 on an idle machine, ten times that on a busy one

WARNING = b" FF WARNING OUTPUT BYTE DOESN'T REMEMBER WHAT IT WAS SET TO!"
DATA_REGISTER, STATUS_REGISTER = 0, 1
MARKER_BASE = 0xA0  # guest_init.sh's markers on the status register: 0xA1, 0xA2, ...

PASSWD = "root:x:0:0:root:/root:/bin/sh\nclock:x:1000:1000::/tmp:/bin/sh\nstranger:x:1001:1001::/tmp:/bin/sh\n"
GROUP = "root:x:0:\nlp:x:7:clock\nclock:x:1000:\nstranger:x:1001:\n"


run = emulated.run


def needed_tools():
    missing = [tool for tool in (QEMU, "cpio", "ldd") if shutil.which(tool) is None]
    missing += [str(KERNEL / name) for name in ["vmlinuz"] + [m + ".ko" for m in MODULES]
                if not (KERNEL / name).is_file()]
    if not Path("/bin/busybox").is_file():
        missing.append("/bin/busybox")
    return missing


def copy_shared_libraries(binary, root):
    """Each library that the loader resolves for `binary`, at the same path in the guest."""
    listed = run(["ldd", str(binary)])
    assert listed.returncode == 0, listed.stderr.decode()
    emulated.copy_shared_libraries(listed.stdout.decode(), root)


def uncompressed_kernel(work):
    """The kernel image without its compression: the XZ stream inside vmlinuz is an ELF vmlinux that
    QEMU boots directly (through its PVH entry), sparing the guest its slowest step under emulation,
    the decompression. Kept beside the guest for the next run."""
    packed = (KERNEL / "vmlinuz").read_bytes()
    start = packed.find(b"\xfd7zXZ\x00")
    if start < 0:
        return KERNEL / "vmlinuz"
    unpacked = work / "vmlinux"
    stamp = work / "vmlinux.from"
    source = f"{KERNEL / 'vmlinuz'} {len(packed)} {(KERNEL / 'vmlinuz').stat().st_mtime_ns}"
    if not (unpacked.is_file() and stamp.is_file() and stamp.read_text() == source):
        image = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(packed[start:])
        assert image[:4] == b"\x7fELF", "the XZ stream in vmlinuz holds no ELF image"
        unpacked.write_bytes(image)
        stamp.write_text(source)
    return unpacked


def build_initramfs(work):
    root = work / "root"
    shutil.rmtree(root, ignore_errors=True)
    for directory in ("bin", "sbin", "usr/bin", "usr/sbin", "proc", "sys", "dev", "tmp", "etc", "modules"):
        (root / directory).mkdir(parents=True)
    shutil.copy2("/bin/busybox", root / "bin" / "busybox")
    shutil.copy2(INIT, root / "init")
    (root / "init").chmod(0o755)
    shutil.copy2(emulated.GUEST_SCRIPT, root / "guest_side.sh")
    (root / "etc" / "passwd").write_text(PASSWD)
    (root / "etc" / "group").write_text(GROUP)
    for module in MODULES:
        shutil.copy2(KERNEL / f"{module}.ko", root / "modules" / f"{module}.ko")

    # The program as `cmake --install` lays it out, so that the installed layout is what runs.
    # Stripped, as the Debian package has it: the guest loads it all into memory.
    installed = run(["cmake", "--install", str(BUILD), "--prefix", PREFIX, "--strip"],
                    env=dict(os.environ, DESTDIR=str(root)))
    assert installed.returncode == 0, installed.stderr.decode()
    program = root / PREFIX.lstrip("/") / "bin" / "tessaline"
    libraries = list((root / PREFIX.lstrip("/")).glob("lib*/tessaline/libinpout32.so"))
    assert program.is_file() and len(libraries) == 1, sorted(str(p) for p in root.rglob("*"))
    for binary in (program, libraries[0]):
        copy_shared_libraries(binary, root)

    return emulated.pack_cpio(root, work / "initramfs.cpio")


def boot(work, kernel, initramfs):
    trace = work / "trace.log"
    printed = work / "lpt1.out"
    console = work / "console.log"
    for file in (trace, printed, console):
        file.unlink(missing_ok=True)
    command = [QEMU, "-accel", "tcg", "-m", "256", "-nographic", "-no-reboot", "-nic", "none",
               "-kernel", str(kernel), "-initrd", str(initramfs),
               "-append", "console=ttyS0 quiet panic=-1",
               "-parallel", f"file:{printed}",
               "-d", "trace:parallel_ioport_write", "-D", str(trace), "-msg", "timestamp=on"]
    emulated.run_to_end(command, console, BOOT_TIMEOUT)
    return console.read_bytes(), trace.read_text() if trace.exists() else "", printed


# With -msg timestamp=on each line starts with QEMU's pid and the host's time: "123@1797463034.169715:".
TRACE_LINE = re.compile(r"(?:\d+@(\d+\.\d+):)?parallel_ioport_write .*addr 0x([0-9a-f]+) val 0x([0-9a-f]+)")


def port_writes(trace):
    """(time in seconds, register, value) of every write to the port, in order."""
    writes = []
    for line in trace.splitlines():
        found = TRACE_LINE.search(line)
        if found:
            writes.append((float(found.group(1) or 0), int(found.group(2), 16), int(found.group(3), 16)))
    return writes


def writes_by_step(writes, markers):
    """The writes to the port after each marker of the guest, up to the next one, as (time, register,
    value) by the step's name, and the time of each marker. Writes before the first marker (the
    drivers' probe at boot) are not taken."""
    names = {number: name for number, name in markers}
    steps = {}
    started = {}
    current = None
    for time, register, value in writes:
        if register == STATUS_REGISTER and value - MARKER_BASE in names:
            current = names[value - MARKER_BASE]
            steps[current] = []
            started[current] = time
        elif current is not None:
            steps[current].append((time, register, value))
    return steps, started


class Guest(emulated.GuestFiles):
    def __init__(self, files, timed_steps, started, printed):
        super().__init__(files)
        self.timed_steps = timed_steps
        self.steps = {name: [(register, value) for _, register, value in writes]
                      for name, writes in timed_steps.items()}
        self.started = started
        self.printed = printed


@pytest.fixture(scope="module")
def guest():
    missing = needed_tools()
    assert not missing, f"missing {', '.join(missing)}: run scripts/install-dependencies.sh"
    WORK.mkdir(parents=True, exist_ok=True)
    (WORK / "takeover.txt").unlink(missing_ok=True)
    console, trace, printed = boot(WORK, uncompressed_kernel(WORK), build_initramfs(WORK))
    files = emulated.guest_files(console)
    markers = emulated.markers(files)
    # Steps are told apart by their markers: each must show in the trace once, in order.
    marker_writes = [value - MARKER_BASE for _, register, value in port_writes(trace)
                     if register == STATUS_REGISTER and value > MARKER_BASE]
    numbers = [number for number, _ in markers]
    assert marker_writes[-len(numbers):] == numbers, (marker_writes, markers)
    return Guest(files, *writes_by_step(port_writes(trace), markers), printed)


def status_bytes(lines):
    """The bytes that the status lines say went out, as the trace shows them: "c8 28 ..."."""
    return bytes(int(line.split(b" ")[1], 16) for line in lines).hex(" ")


def wire(guest, step):
    """The bytes written to the data register in a step of the guest: "c8 28 ..."."""
    return bytes(value for register, value in guest.steps[step] if register == DATA_REGISTER).hex(" ")


def test_the_port_is_the_kernels_at_0x378_for_group_lp(guest):
    assert guest.text("base-addr").split()[0] == "888"
    assert re.match(r"crw-rw----\s+1\s+0\s+7\s", guest.text("device")), guest.text("device")


@pytest.mark.parametrize("name, expected", [
    ("hours_and_minutes", (b"09 C8 OK", b"05 28 OK")),
    ("inverted", (b"09 37 OK", b"05 D7 OK")),
    ("twelve_hour", (b"01 88 OK", b"45 2C OK")),
])
def test_the_clocks_bytes_reach_the_wire_one_per_status_line(guest, name, expected):
    lines = guest.lines(name)
    assert len(lines) >= 4, lines
    assert lines == [expected[i % 2] for i in range(len(lines))]
    assert wire(guest, name) == status_bytes(lines)
    assert guest.text(f"{name}.err") == ""
    assert guest.text(f"{name}.code") == "exit 0"
    # The port is held, through ppdev, while the clock runs, and free again once it is stopped.
    assert (guest.text(f"{name}.held"), guest.text(f"{name}.released")) == ("ppdev0", "none")
    assert wire(guest, f"{name} ended") == ""


def test_a_user_outside_group_lp_is_told_and_nothing_reaches_the_port(guest):
    assert guest.text("outside_lp.err") == (
        "libinpout32: parallel port at 0x378 (/dev/parport0): no permission to use it; join the lp group: "
        "sudo adduser $USER lp, then log in again. Writes to 0x378 are dropped and reads give 0xFF.")
    lines = guest.lines("outside_lp")
    assert len(lines) >= 4, lines
    assert lines == [(b"09", b"05")[i % 2] + WARNING for i in range(len(lines))]
    assert guest.steps["outside_lp"] == []  # not even to the control register
    assert guest.text("outside_lp.held") == "none"
    assert guest.text("outside_lp.code") == "exit 0"


def test_another_address_names_the_port_that_exists(guest):
    assert guest.text("other_address.err") == (
        "libinpout32: no parallel port at 0x278 (ports found: 0x378); check the address given with /o, or load "
        "the port drivers: sudo modprobe parport_pc ppdev. Writes to 0x278 are dropped and reads give 0xFF.")
    lines = guest.lines("other_address")
    assert len(lines) >= 4 and all(line.endswith(WARNING) for line in lines), lines
    assert wire(guest, "other_address") == ""
    assert guest.text("other_address.held") == "none"


def test_the_pinout_test_toggles_bit_7_and_stops_at_the_end(guest):
    prompt = b"Enter bit to oscillate between 0 and 7,any other number quits: "
    assert guest.files["pinout.out"] == prompt * 2
    assert guest.text("pinout.code") == "exit 0"
    assert guest.text("pinout.held") == "ppdev0"
    assert guest.text("pinout.released") == "none"
    # Bit 0 toggles from the start, bit 7 from the answer on; each worker first clears the register.
    written = wire(guest, "pinout")
    toggled = re.fullmatch(r"00( 01 00)*( 01)? 00( 80 00)*( 80)?", written)
    assert toggled, written
    assert written.count("80") >= 3, written
    assert wire(guest, "pinout ended") == ""


def test_q_from_a_second_process_stops_the_clock_and_releases_the_port(guest):
    assert guest.text("stopped.held") == "ppdev0"
    assert guest.text("stopped.code") == "exit 0"
    assert guest.text("stopped.released") == "none"
    assert (guest.text("stopped.quit.out"), guest.text("stopped.quit.err")) == ("", "")
    lines = guest.lines("stopped")
    assert lines and wire(guest, "stopped") == status_bytes(lines)
    assert wire(guest, "stopped ended") == ""


def test_no_byte_was_strobed_to_the_printer(guest):
    # The clock drives the data lines only; a strobe would print its byte on a printer.
    assert guest.printed.read_bytes() == b""


# --- Another run takes the port over ------------------------------------------------------------

TAKEOVER_BOUND = 5.0  # seconds: the port library's wait for a port in use (BUSY_PORT_WAIT_MS)
OLD_CLOCK = {0x37, 0xD7}  # the replaced clock runs inverted: 09:05 as 37 and D7
IN_USE = ("libinpout32: parallel port at 0x378 (/dev/parport0) is in use by another program, still after 5 s of "
          "waiting; end that program, and it is taken at once. Writes to 0x378 are dropped and reads give 0xFF "
          "until then.")


def taken(device):
    return f"libinpout32: parallel port at 0x378 ({device}) is taken now; writes to 0x378 reach it."


def record(name, text):
    """A measured figure, kept beside the console for a person: takeover.txt."""
    with (WORK / "takeover.txt").open("a") as out:
        out.write(f"{name}: {text}\n")


@pytest.mark.parametrize("name, new_run", [
    ("replaced_by_clock", {0xC8, 0x28}),
    ("quit_then_clock", {0xC8, 0x28}),
    ("replaced_by_pinout", {0x00, 0x01}),
])
def test_a_new_run_takes_the_port_over_from_the_clock_it_ends(guest, name, new_run):
    old_lines = guest.lines(f"{name}.old")
    assert len(old_lines) >= 2 and all(line.endswith(b" OK") for line in old_lines), old_lines
    assert guest.text(f"{name}.old.code") == "exit 0"
    assert guest.text(f"{name}.old.err") == ""
    assert (guest.text(f"{name}.err"), guest.text(f"{name}.code")) == ("", "exit 0")

    # From the new run's start on: the old clock's last bytes, then the new run's, never mixed.
    data = [(time, value) for time, register, value in guest.timed_steps[f"{name} new"] if register == DATA_REGISTER]
    values = [value for _, value in data]
    first = next((i for i, value in enumerate(values) if value not in OLD_CLOCK), None)
    assert first is not None, bytes(values).hex(" ")
    assert set(values[first:]) <= new_run, bytes(values).hex(" ")
    latency = data[first][0] - guest.started[f"{name} new"]
    record(name, f"the new run's first byte {latency:.2f} s after its start")
    # Within the library's wait: the new run said nothing of a port in use (above). The time itself,
    # its start in the emulated machine included, is the machine's speed, kept for a person.
    assert latency > 0, latency

    if new_run != {0x00, 0x01}:
        lines = guest.lines(name)
        assert len(lines) >= 4 and all(line.endswith(b" OK") for line in lines), lines
        assert bytes(values[first:]).hex(" ") == status_bytes(lines)


def split_at_warnings(lines):
    """The status lines as runs of OK lines and of WARNING lines: [(True, [...]), (False, [...]), ...]."""
    runs = []
    for line in lines:
        ok = line.endswith(b" OK")
        if not runs or runs[-1][0] != ok:
            runs.append((ok, []))
        runs[-1][1].append(line)
    return runs


def test_a_port_held_past_the_wait_is_told_in_use_and_taken_once_free(guest):
    assert guest.text("held.err").splitlines() == [IN_USE, taken("/dev/parport0")]
    started, told = (float(value) for value in guest.text("held.uptimes").split())
    record("held", f"the in-use report {told - started:.2f} s after the clock's start")
    assert told - started >= TAKEOVER_BOUND
    runs = split_at_warnings(guest.lines("held"))
    assert [ok for ok, _ in runs] == [False, True], runs
    assert all(line in (b"09" + WARNING, b"05" + WARNING) for line in runs[0][1])
    # Nothing of the clock's while the pinout test held the port; its bytes once it was free.
    assert not {0xC8, 0x28} & {value for register, value in guest.steps["held clock"] if register == DATA_REGISTER}
    assert wire(guest, "held free").endswith(status_bytes(runs[1][1]))
    assert guest.text("held.code") == "exit 0"
    assert guest.text("held.pinout.code") == "exit 0"


def test_a_port_lost_under_the_clock_is_told_once_and_taken_again_when_back(guest):
    device = guest.text("lost.devices").split()[0]
    assert guest.text("lost.err").splitlines() == [
        "libinpout32: parallel port at 0x378 (/dev/parport0) is lost: the port or its driver has gone; plug it in "
        "again or load its drivers (sudo modprobe parport_pc ppdev), and it is taken again at once. Writes to 0x378 "
        "are dropped and reads give 0xFF until then.",
        taken(device)]
    runs = split_at_warnings(guest.lines("lost"))
    assert [ok for ok, _ in runs] == [True, False, True], runs
    # The library looks for its port's table every quarter second: until it has seen the port gone,
    # a read-back gives whatever the unbound port gives (00 has been seen); from its report on, 0xFF.
    lost = runs[1][1]
    dead = next((i for i, line in enumerate(lost) if line.endswith(WARNING)), len(lost))
    assert all(re.fullmatch(rb"(09|05) [0-9A-F]{2}" + re.escape(WARNING[3:]), line) for line in lost[:dead]), lost
    assert lost[dead:] and all(line in (b"09" + WARNING, b"05" + WARNING) for line in lost[dead:]), lost
    assert wire(guest, "lost") and status_bytes(runs[0][1]).startswith(wire(guest, "lost"))
    # After the driver came back (its probe writes to the port first), the clock's bytes again.
    assert wire(guest, "lost bound").endswith(status_bytes(runs[2][1]))
    assert guest.text("lost.code") == "exit 0"
