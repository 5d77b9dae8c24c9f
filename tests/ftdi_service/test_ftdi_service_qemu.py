# SPDX-License-Identifier: GPL-2.0-or-later
"""The clock on an FTDI chip as a systemd service, tessaline-ftdi@A50285BI, on a Debian 12 machine
booted for real under QEMU (the service test's root and kernel), the chip an FT232R emulated in
software on the guest's USB bus (tests/usb/ft232r_emulator.c on dummy_hcd). udev gives the chip's
device file to group plugdev by the rule that the reference prints; the service's user, made by
systemd, reaches it through its sandbox. The emulator's log is the witness of the bytes.

TESSALINE_BUILD_DIR names the build tree, TESSALINE_GUEST_KERNEL the guest kernel's directory (with
the USB modules), TESSALINE_GUEST_ROOT the service test's root, TESSALINE_FT232R_EMULATOR the
emulator, TESSALINE_FTDI_SERVICE_WORK where the guest is put together and its console kept.
"""

import datetime
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TESTS))
sys.path.insert(0, str(TESTS / "service"))
sys.path.insert(0, str(TESTS / "hardware"))
import guest as emulated  # noqa: E402  the guest's files on the console
import test_real_port_qemu as hardware  # noqa: E402  the kernel without compression
import test_service_qemu as service  # noqa: E402  the package, the root, the boot

BUILD = Path(os.environ.get("TESSALINE_BUILD_DIR", "build/default")).resolve()
KERNEL = Path(os.environ.get("TESSALINE_GUEST_KERNEL", "/var/cache/tessaline/guest-kernel"))
EMULATOR = Path(os.environ.get("TESSALINE_FT232R_EMULATOR", BUILD / "tests" / "ft232r_emulator"))
WORK = Path(os.environ.get("TESSALINE_FTDI_SERVICE_WORK", BUILD / "tests" / "ftdi_service")).resolve()
HERE = Path(__file__).parent
GADGET = TESTS / "usb" / "ft232r_gadget.sh"
REFERENCE = TESTS.parent / "doc" / "reference.md"
MODULES = ("usb-common", "usbcore", "udc-core", "dummy_hcd", "configfs", "libcomposite", "usb_f_fs",
           "usbserial", "ftdi_sio")
UNIT = "tessaline-ftdi@A50285BI.service"
BOOT_TIMEOUT = 420

TEST_UNITS = {
    "tessaline-test-usb.service": f"""[Unit]
Description=The USB drivers, loaded early as on any PC
Before={UNIT}

[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=/usr/local/sbin/ft232r-gadget modules

[Install]
WantedBy=multi-user.target
""",
    "tessaline-test-ft232r.service": """[Unit]
Description=The emulated FT232R, plugged in at boot
After=systemd-udevd.service tessaline-test-usb.service

[Service]
Type=exec
ExecStart=/usr/local/sbin/ft232r-gadget

[Install]
WantedBy=multi-user.target
""",
    "tessaline-test-driver.service": f"""[Unit]
Description=The FTDI service test's cases
After={UNIT} tessaline-test-ft232r.service

[Service]
Type=exec
ExecStart=/usr/local/sbin/guest-driver

[Install]
WantedBy=multi-user.target
""",
}


def udev_rule():
    """The rule that the reference tells the user to write, as the user would write it."""
    found = re.search(r"echo '(SUBSYSTEM==\"usb\".*?)' \|", REFERENCE.read_text())
    assert found, "no udev rule for the FTDI chips in the reference"
    return found.group(1) + "\n"


def libraries_of(binary):
    """The FTDI library's own libraries, as the package's dependencies bring them: libftdi and libusb
    (the root has libudev with systemd)."""
    listed = subprocess.run(["ldd", str(binary)], stdout=subprocess.PIPE, check=True).stdout.decode()
    return [Path(line.split()[2]) for line in listed.splitlines()
            if re.match(r"\s*lib(ftdi1|usb-1\.0)\.so", line)]


def build_overlay(work, deb):
    overlay = work / "overlay"
    shutil.rmtree(overlay, ignore_errors=True)
    overlay.mkdir()
    unpacked = subprocess.run(["dpkg-deb", "-x", str(deb), str(overlay)], check=False)
    assert unpacked.returncode == 0
    for top in ("lib", "bin", "sbin"):
        if (overlay / top).is_dir():
            service.merge_into(overlay / top, overlay / "usr" / top)
    libraries = libraries_of(BUILD / "ftdi" / "lib" / "libinpout32.so")
    assert len(libraries) == 2, libraries
    for library in libraries:
        target = overlay / "usr" / "lib" / "x86_64-linux-gnu" / library.name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(library.resolve(), target)
    test = overlay / "usr" / "local" / "lib" / "tessaline-test"
    (test / "modules").mkdir(parents=True)
    for module in MODULES:
        shutil.copy2(KERNEL / f"{module}.ko", test / "modules")
    shutil.copy2(GADGET, test / "ft232r_gadget.sh")
    shutil.copy2(emulated.GUEST_SCRIPT, test / "guest_side.sh")
    sbin = overlay / "usr" / "local" / "sbin"
    sbin.mkdir(parents=True)
    shutil.copy2(EMULATOR, sbin / "ft232r_emulator")
    shutil.copy2(HERE / "gadget_unit.sh", sbin / "ft232r-gadget")
    shutil.copy2(HERE / "guest_driver.sh", sbin / "guest-driver")
    rules = overlay / "etc" / "udev" / "rules.d"
    rules.mkdir(parents=True)
    (rules / "60-tessaline-ftdi.rules").write_text(udev_rule())
    units = overlay / "etc" / "systemd" / "system"
    units.mkdir(parents=True)
    for name, text in TEST_UNITS.items():
        (units / name).write_text("# SPDX-License-Identifier: GPL-2.0-or-later\n" + text)
    for unit in ("serial-getty@ttyS0.service", "getty.target", "systemd-update-utmp.service",
                 "systemd-update-utmp-runlevel.service", "e2scrub_reap.service"):
        (units / unit).symlink_to("/dev/null")
    for unit in (UNIT, *TEST_UNITS):
        enabled = subprocess.run(["systemctl", f"--root={overlay}", "enable", unit], stderr=subprocess.PIPE,
                                 check=False)
        assert enabled.returncode == 0, enabled.stderr.decode()

    archive = emulated.pack_cpio(overlay, work / "overlay.cpio")
    initrd = work / "initrd.cpio"
    with initrd.open("wb") as out:
        for part in (service.ROOT / "root.cpio", archive):
            with part.open("rb") as source:
                shutil.copyfileobj(source, out, 1 << 20)
    return initrd


def boot(work, kernel, initrd):
    console = work / "console.log"
    command = [hardware.QEMU, "-accel", "tcg", "-m", "1536", "-nographic", "-no-reboot", "-nic", "none",
               "-kernel", str(kernel), "-initrd", str(initrd),
               "-append", "console=ttyS0 quiet rdinit=/sbin/init panic=-1 systemd.show_status=false "
                          "systemd.unit=multi-user.target"]
    seconds = emulated.run_to_end(command, console, BOOT_TIMEOUT)
    return console.read_bytes(), seconds


@pytest.fixture(scope="module")
def guest():
    missing = [str(path) for path in (service.ROOT / "root.cpio", EMULATOR, KERNEL / "vmlinuz")
               if not path.is_file()]
    missing += [str(KERNEL / f"{module}.ko") for module in MODULES if not (KERNEL / f"{module}.ko").is_file()]
    assert not missing, f"missing {', '.join(missing)}: run scripts/install-dependencies.sh"
    WORK.mkdir(parents=True, exist_ok=True)
    initrd = build_overlay(WORK, service.build_package(WORK))
    console, seconds = boot(WORK, hardware.uncompressed_kernel(WORK), initrd)
    files = emulated.guest_files(console)
    with (WORK / "figures.txt").open("w") as out:
        out.write(f"the whole boot: {seconds:.1f} s\n")
    return emulated.GuestFiles(files)


def test_the_service_drives_the_named_chip_from_boot_on(guest):
    shown = dict(line.split("=", 1) for line in guest.text("running.show").splitlines())
    assert (shown["ActiveState"], shown["NRestarts"]) == ("active", "0"), shown
    log = guest.files["chip.log"].decode().splitlines()
    outs = [(i, line.split()[2]) for i, line in enumerate(log) if line.startswith("out ")]
    assert len(outs) >= 6, log[-20:]
    # The guest's time of day, within a minute either side of the driver's look.
    moments = [datetime.datetime.fromtimestamp(int(guest.text(name)) + shift, datetime.timezone.utc)
               for name in ("started", "running") for shift in (-61, 0, 61)]
    expected = {f"{byte:02x}" for moment in moments for byte in service.clock_bytes(moment)}
    assert {value for _, value in outs} <= expected, (outs, expected)
    # Hours and minutes in turn, each read back twice from the pins (but the first, where the chip
    # came after the clock's start: put on the pins when taken, at the line's second read).
    values = [value for _, value in outs]
    assert all((int(a, 16) ^ int(b, 16)) & 0x80 for a, b in zip(values, values[1:])), values
    for i, value in outs[1:-1]:
        assert [line.split()[2] for line in log[i + 1:i + 3]] == [value, value], log[i:i + 3]


def test_it_runs_as_a_user_of_its_own_with_group_plugdev_by_the_references_udev_rule(guest):
    identity = dict(line.split(":", 1) for line in guest.text("identity").splitlines())
    uids = identity["Uid"].split()
    assert uids[0] != "0" and len(set(uids)) == 1, identity
    assert "46" in identity["Groups"].split(), identity
    assert re.match(r"crw-rw----\s+1\s+0\s+46\s", guest.text("device")), guest.text("device")


def test_the_journal_holds_only_the_librarys_lines(guest):
    journal = [line for line in guest.text("journal").splitlines() if line.startswith("libinpout32: ")]
    # Started before the chip was there, or before udev gave it to plugdev: one line, then taken.
    if journal:
        assert journal[-1] == "libinpout32: the FTDI device A50285BI at 1-1 is taken now; writes reach it.", journal
        assert len(journal) == 2, journal
    assert not re.search(r"^\d\d [0-9A-F]{2} OK$", guest.text("journal"), re.M)


def test_stop_ends_the_bytes_and_the_unit_verifies_clean(guest):
    assert guest.text("after-stop") == guest.text("stopped")
    assert guest.text("verify") == "exit 0", guest.text("verify")
