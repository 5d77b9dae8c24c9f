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

import base64
import lzma
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

BUILD = Path(os.environ.get("TESSALINE_BUILD_DIR", "build/default")).resolve()
KERNEL = Path(os.environ.get("TESSALINE_GUEST_KERNEL", "/var/cache/tessaline/guest-kernel"))
WORK = Path(os.environ.get("TESSALINE_HARDWARE_WORK", BUILD / "tests" / "hardware")).resolve()
INIT = Path(__file__).with_name("guest_init.sh")
QEMU = "qemu-system-x86_64"
MODULES = ("parport", "parport_pc", "ppdev")
PREFIX = "/usr/local"  # where guest_init.sh runs the program from
BOOT_TIMEOUT = 150  # seconds for the whole boot; the guest needs about a sixth of it

WARNING = b" FF WARNING OUTPUT BYTE DOESN'T REMEMBER WHAT IT WAS SET TO!"
DATA_REGISTER, STATUS_REGISTER = 0, 1
MARKER_BASE = 0xA0  # guest_init.sh's markers on the status register: 0xA1, 0xA2, ...

PASSWD = "root:x:0:0:root:/root:/bin/sh\nclock:x:1000:1000::/tmp:/bin/sh\nstranger:x:1001:1001::/tmp:/bin/sh\n"
GROUP = "root:x:0:\nlp:x:7:clock\nclock:x:1000:\nstranger:x:1001:\n"


def run(command, **kwargs):
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          check=False, timeout=120, **kwargs)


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
    for line in listed.stdout.decode().splitlines():
        parts = line.split()
        path = parts[2] if len(parts) >= 3 and parts[1] == "=>" else parts[0]
        if not path.startswith("/"):
            continue  # the vDSO, which the kernel brings
        target = root / path.lstrip("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(Path(path).resolve(), target)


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

    archive = work / "initramfs.cpio"
    files = sorted(str(p.relative_to(root)) for p in root.rglob("*"))
    with archive.open("wb") as out:
        packed = subprocess.run(["cpio", "-o", "-H", "newc", "-R", "0:0", "--quiet"], cwd=root,
                                input="\n".join(files).encode() + b"\n", stdout=out, stderr=subprocess.PIPE,
                                check=False)
    assert packed.returncode == 0, packed.stderr.decode()
    return archive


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
               "-d", "trace:parallel_ioport_write", "-D", str(trace)]
    with console.open("wb") as out:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        try:
            process.wait(BOOT_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            pytest.fail(f"the guest did not power off within {BOOT_TIMEOUT} s; its console is in {console}")
    return console.read_bytes(), trace.read_text() if trace.exists() else "", printed


def guest_files(console):
    """The files that the guest showed on its console, by name."""
    text = console.decode(errors="replace").replace("\r", "")
    assert "@@@ done" in text, f"the guest did not finish its cases:\n{text[-3000:]}"
    files = {}
    name = None
    for line in text[text.index("@@@ results"):].splitlines()[1:]:
        if line.startswith("@@@ file "):
            name = line[len("@@@ file "):]
            files[name] = b""
        elif line.startswith("@@@ done"):
            break
        elif name is not None:
            files[name] += base64.b64decode(line)
    return files


TRACE_LINE = re.compile(r"parallel_ioport_write .*addr 0x([0-9a-f]+) val 0x([0-9a-f]+)")


def port_writes(trace):
    """(register, value) of every write to the port, in order."""
    writes = []
    for line in trace.splitlines():
        found = TRACE_LINE.search(line)
        if found:
            writes.append((int(found.group(1), 16), int(found.group(2), 16)))
    return writes


def writes_by_step(writes, markers):
    """The writes to the port after each marker of the guest, up to the next one, by the step's
    name. Writes before the first marker (the drivers' probe at boot) are not taken."""
    names = {number: name for number, name in markers}
    steps = {}
    current = None
    for register, value in writes:
        if register == STATUS_REGISTER and value - MARKER_BASE in names:
            current = names[value - MARKER_BASE]
            steps[current] = []
        elif current is not None:
            steps[current].append((register, value))
    return steps


class Guest:
    def __init__(self, files, steps, printed):
        self.files = files
        self.steps = steps
        self.printed = printed

    def text(self, name):
        return self.files.get(name, b"").decode(errors="replace").strip()

    def lines(self, name):
        lines = self.files[f"{name}.out"].split(b"\r\n")
        assert lines.pop() == b"", self.files[f"{name}.out"]
        return lines


@pytest.fixture(scope="module")
def guest():
    missing = needed_tools()
    assert not missing, f"missing {', '.join(missing)}: run scripts/install-dependencies.sh"
    WORK.mkdir(parents=True, exist_ok=True)
    console, trace, printed = boot(WORK, uncompressed_kernel(WORK), build_initramfs(WORK))
    files = guest_files(console)
    markers = []
    for line in files.get("markers", b"").decode().splitlines():
        number, name = line.split(" ", 1)
        markers.append((int(number), name))
    # Steps are told apart by their markers: each must show in the trace once, in order.
    marker_writes = [value - MARKER_BASE for register, value in port_writes(trace)
                     if register == STATUS_REGISTER and value > MARKER_BASE]
    numbers = [number for number, _ in markers]
    assert marker_writes[-len(numbers):] == numbers, (marker_writes, markers)
    return Guest(files, writes_by_step(port_writes(trace), markers), printed)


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
    assert (guest.text(f"{name}.active"), guest.text(f"{name}.released")) == ("ppdev0", "none")
    assert wire(guest, f"{name} ended") == ""


def test_a_user_outside_group_lp_is_told_and_nothing_reaches_the_port(guest):
    assert guest.text("outside_lp.err") == (
        "libinpout32: parallel port at 0x378 (/dev/parport0): no permission to use it; join the lp group: "
        "sudo adduser $USER lp, then log in again. Writes to 0x378 are dropped and reads give 0xFF.")
    lines = guest.lines("outside_lp")
    assert len(lines) >= 4, lines
    assert lines == [(b"09", b"05")[i % 2] + WARNING for i in range(len(lines))]
    assert guest.steps["outside_lp"] == []  # not even to the control register
    assert guest.text("outside_lp.active") == "none"
    assert guest.text("outside_lp.code") == "exit 0"


def test_another_address_names_the_port_that_exists(guest):
    assert guest.text("other_address.err") == (
        "libinpout32: no parallel port at 0x278 (ports found: 0x378); check the address given with /o, or load "
        "the port drivers: sudo modprobe parport_pc ppdev. Writes to 0x278 are dropped and reads give 0xFF.")
    lines = guest.lines("other_address")
    assert len(lines) >= 4 and all(line.endswith(WARNING) for line in lines), lines
    assert wire(guest, "other_address") == ""
    assert guest.text("other_address.active") == "none"


def test_the_pinout_test_toggles_bit_7_and_stops_at_the_end(guest):
    prompt = b"Enter bit to oscillate between 0 and 7,any other number quits: "
    assert guest.files["pinout.out"] == prompt * 2
    assert guest.text("pinout.code") == "exit 0"
    assert guest.text("pinout.active") == "ppdev0"
    assert guest.text("pinout.released") == "none"
    # Bit 0 toggles from the start, bit 7 from the answer on; each worker first clears the register.
    written = wire(guest, "pinout")
    toggled = re.fullmatch(r"00( 01 00)*( 01)? 00( 80 00)*( 80)?", written)
    assert toggled, written
    assert written.count("80") >= 3, written
    assert wire(guest, "pinout ended") == ""


def test_q_from_a_second_process_stops_the_clock_and_releases_the_port(guest):
    assert guest.text("stopped.active") == "ppdev0"
    assert guest.text("stopped.code") == "exit 0"
    assert guest.text("stopped.released") == "none"
    assert (guest.text("stopped.quit.out"), guest.text("stopped.quit.err")) == ("", "")
    lines = guest.lines("stopped")
    assert lines and wire(guest, "stopped") == status_bytes(lines)
    assert wire(guest, "stopped ended") == ""


def test_no_byte_was_strobed_to_the_printer(guest):
    # The clock drives the data lines only; a strobe would print its byte on a printer.
    assert guest.printed.read_bytes() == b""
