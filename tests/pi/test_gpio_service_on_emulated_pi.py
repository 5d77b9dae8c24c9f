# SPDX-License-Identifier: GPL-2.0-or-later
"""The clock as a systemd service on the GPIO lines of an emulated Raspberry Pi 3 that boots a Debian 13
(trixie) arm64 root for real: the trixie package installed with dpkg, its unit tessaline-gpio
enabled with systemctl, nobody logged in.

The root (minbase, systemd, udev, libgpiod3, the group gpio and its udev rule, as Raspberry Pi OS
has them) is built once by scripts/build-pi-root.sh into /var/cache/tessaline/pi-root. The guest's
first process (service_init.sh) installs the package and enables the unit, then becomes systemd; a
unit of the test's own (service_driver.sh) kills the clock, stops it, and resets the machine. The
host judges the clock's bytes on the lines from QEMU's trace of the GPIO block, as the emulated-Pi
test does, and the rest from the files the guest shows on its serial console.

TESSALINE_BUILD_DIR names the arm64 build tree built against trixie's libgpiod, TESSALINE_PI_GUEST
the emulated Pi's kernel, device tree and watchdog module, TESSALINE_PI_ROOT the root's directory,
TESSALINE_PI_SERVICE_WORK where the guest is put together and its console, trace and measured figures
(figures.txt) are kept for a person to read.
"""

import datetime
import os
import re
import shutil
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import guest as emulated  # noqa: E402  the guest's root, its run under QEMU, its files on the console
import test_gpio_on_emulated_pi as pi  # noqa: E402  the package, the emulated Pi and its trace

BUILD = Path(os.environ.get("TESSALINE_BUILD_DIR", "build/arm64-trixie")).resolve()
GUEST = Path(os.environ.get("TESSALINE_PI_GUEST", "/var/cache/tessaline/pi-guest"))
ROOT = Path(os.environ.get("TESSALINE_PI_ROOT", "/var/cache/tessaline/pi-root"))
WORK = Path(os.environ.get("TESSALINE_PI_SERVICE_WORK", BUILD / "tests" / "pi-service")).resolve()
HERE = Path(__file__).parent
BOOT_TIMEOUT = 900  # seconds for the whole run; it needs a fraction of it on 2 cores, but TCG on a busy machine is slow

UNIT = "tessaline-gpio.service"
DRIVER_UNIT = """# SPDX-License-Identifier: GPL-2.0-or-later
[Unit]
Description=The GPIO service test's cases
After=tessaline-gpio.service

[Service]
Type=exec
ExecStart=/usr/local/sbin/guest-driver

[Install]
WantedBy=multi-user.target
"""
# What the test does not need, each of which costs the emulated machine seconds (ldconfig alone took
# minutes on a busy machine): the console's login prompt, the gettys, the boot records, the caches
# that a first boot after an update rebuilds, and the timers of a system that stays up for days.
MASKED = ("serial-getty@ttyAMA0.service", "getty.target", "systemd-update-utmp.service",
          "systemd-update-utmp-runlevel.service", "e2scrub_reap.service", "apt-daily.timer",
          "apt-daily-upgrade.timer", "dpkg-db-backup.timer", "systemd-tmpfiles-clean.timer", "fstrim.timer",
          "systemd-journal-flush.service", "systemd-random-seed.service", "systemd-pstore.service",
          "ldconfig.service", "systemd-journal-catalog-update.service", "systemd-update-done.service",
          "systemd-hwdb-update.service", "systemd-firstboot.service", "systemd-machine-id-commit.service")


def record(text):
    with (WORK / "figures.txt").open("a") as out:
        out.write(text + "\n")


def build_initrd(work, deb):
    """The package, the test's first process, its driver and their units over the root: a second
    archive that the kernel unpacks over the root's. The root has /usr merged: no /lib here."""
    overlay = work / "overlay"
    shutil.rmtree(overlay, ignore_errors=True)
    test = overlay / "var" / "local" / "tessaline-test"
    test.mkdir(parents=True)
    shutil.copy2(deb, test / "tessaline.deb")
    local = overlay / "usr" / "local"
    (local / "sbin").mkdir(parents=True)
    shutil.copy2(HERE / "service_init.sh", local / "sbin" / "tessaline-test-init")
    shutil.copy2(HERE / "service_driver.sh", local / "sbin" / "guest-driver")
    (local / "lib" / "tessaline-test").mkdir(parents=True)
    shutil.copy2(emulated.GUEST_SCRIPT, local / "lib" / "tessaline-test" / "guest_side.sh")
    shutil.copy2(HERE / "header_lines.sh", local / "lib" / "tessaline-test" / "header_lines.sh")
    shutil.copy2(GUEST / "bcm2835_wdt.ko", local / "lib" / "tessaline-test" / "bcm2835_wdt.ko")
    units = overlay / "etc" / "systemd" / "system"
    (units / "multi-user.target.wants").mkdir(parents=True)
    (units / "tessaline-test-driver.service").write_text(DRIVER_UNIT)
    (units / "multi-user.target.wants" / "tessaline-test-driver.service").symlink_to(
        "/etc/systemd/system/tessaline-test-driver.service")
    for unit in MASKED:
        (units / unit).symlink_to("/dev/null")
    archive = emulated.pack_cpio(overlay, work / "overlay.cpio")
    initrd = work / "initrd.cpio"
    with initrd.open("wb") as out:
        for part in (ROOT / "root.cpio", archive):
            with part.open("rb") as source:
                shutil.copyfileobj(source, out, 1 << 20)
    return initrd


def boot(work, initrd):
    """Boots the guest to its end; gives its console, its trace, the seconds from QEMU's start to the
    first byte on the clock's lines and to the end."""
    trace, console = work / "trace.log", work / "console.log"
    for file in (trace, console):
        file.unlink(missing_ok=True)
    # One CPU of the four and one TCG thread: the fastest boot of systemd on the emulated Pi here.
    command = [pi.QEMU, "-M", "raspi3b", "-m", "1G", "-accel", "tcg,thread=single", "-nographic", "-no-reboot",
               "-kernel", str(GUEST / "Image"), "-dtb", str(GUEST / "bcm2837-rpi-3-b.dtb"), "-initrd", str(initrd),
               "-append", "console=ttyAMA0 quiet maxcpus=1 rdinit=/usr/local/sbin/tessaline-test-init panic=-1 "
                          "systemd.show_status=false systemd.unit=multi-user.target",
               "-d", "trace:memory_region_ops_write", "-D", str(trace)]
    first_byte = None
    position = 0

    def look_for_first_byte(seconds):
        nonlocal first_byte, position
        if first_byte is None:
            seen, position = pi.first_byte_seen(trace, position)
            if seen:
                first_byte = seconds

    seconds = emulated.run_to_end(command, console, BOOT_TIMEOUT, look_for_first_byte)
    return console.read_bytes(), trace, first_byte, seconds


class Guest(emulated.GuestFiles):
    def __init__(self, files, steps, markers):
        super().__init__(files)
        self.steps = steps
        self.markers = {name: moment for _, moment, name in markers}

    def show(self, name):
        return dict(line.split("=", 1) for line in self.text(f"{name}.show").splitlines())


@pytest.fixture(scope="module")
def guest():
    missing = pi.needed_tools() + [str(ROOT / "root.cpio")] * (not (ROOT / "root.cpio").is_file())
    assert not missing, f"missing {', '.join(missing)}: run scripts/install-dependencies.sh"
    WORK.mkdir(parents=True, exist_ok=True)
    (WORK / "figures.txt").unlink(missing_ok=True)
    pi.BUILD = BUILD
    console, trace, first_byte, seconds = boot(WORK, build_initrd(WORK, pi.debian_package(WORK)))
    files = emulated.guest_files(console)
    markers = emulated.markers(files, 3)
    steps = pi.steps_of(pi.gpio_writes(trace), [(number, name) for number, _, name in markers])
    assert [name for _, _, name in markers] == [name for name in steps if not name.startswith("pulse")], list(steps)
    guest = Guest(files, steps, markers)
    uptime = dict(zip(*[iter(guest.text("uptime").split())] * 2))
    record(f"QEMU's start to the clock's first byte on the lines: "
           f"{'none' if first_byte is None else f'{first_byte:.1f} s'}")
    record(f"the package's install (dpkg -i and systemctl enable) in the guest: "
           f"{float(uptime['installed']) - float(uptime['init']):.1f} s, done at {uptime['installed']} s of uptime")
    record(f"the test's driver started at {guest.text('driver.uptime')} s of uptime")
    record(f"the whole boot, cases and reset: {seconds:.1f} s")
    guest.first_byte = first_byte
    return guest


def clock_byte(value):
    return value // 10 | (value % 10) << 3


def is_status_pair(first, second):
    """Whether two bytes are the clock's hours then minutes, as it writes them without switches."""
    return first & 0x80 and not second & 0x80 and all(
        (b & 7) <= 5 and (b >> 3 & 15) <= 9 for b in (first & 0x7F, second))


def test_the_package_installs_and_its_unit_is_enabled(guest):
    assert guest.text("dpkg.code") == "exit 0", guest.text("dpkg.log")
    assert re.fullmatch(r"install ok installed 1\.0\.0\+trixie", guest.text("installed")), guest.text("installed")
    assert guest.text("enable.code") == "exit 0", guest.text("enable.log")
    assert guest.text("boot.enabled") == "enabled"


def test_the_clock_starts_at_boot_with_nobody_logged_in_never_as_root(guest):
    assert guest.first_byte is not None, "no byte on the clock's lines"
    assert guest.show("boot")["ActiveState"] == "active"
    identity = dict(line.split(":", 1) for line in guest.text("identity").splitlines())
    uids = identity["Uid"].split()
    assert uids[0] != "0" and len(set(uids)) == 1, identity  # never root, not even saved
    assert guest.text("gpio.gid") in identity["Groups"].split(), identity  # group gpio for the chips


def test_the_bytes_on_the_lines_are_the_guests_time_of_day(guest):
    wire = guest.steps["running"].bytes
    assert len(wire) >= 4, wire
    # The step starts on either byte of a pair.
    pairs = wire[1:] if not wire[0] & 0x80 else wire
    assert all(is_status_pair(h, m) for h, m in zip(pairs[::2], pairs[1::2])), bytes(wire).hex(" ")
    moment = datetime.datetime.strptime(guest.markers["running"], "%H:%M:%S")
    hours = {clock_byte(moment.hour) | 0x80, clock_byte((moment.hour + 1) % 24) | 0x80}
    assert {b for b in wire if b & 0x80} <= hours, (bytes(wire).hex(" "), moment)


def test_a_killed_clock_comes_back_on_the_lines(guest):
    # One restart more than at boot (a busy machine's boot may have restarted a start that waited
    # too long for udev).
    shown, before = guest.show("killed"), guest.show("boot")
    assert (shown["ActiveState"], int(shown["NRestarts"])) == ("active", int(before["NRestarts"]) + 1), shown
    wire = guest.steps["killed"].bytes
    assert len(wire) >= 2, "no byte after the restart"
    assert any(b & 0x80 for b in wire) and any(not b & 0x80 for b in wire), bytes(wire).hex(" ")


def test_systemctl_stop_ends_the_bytes(guest):
    assert guest.steps["stopped"].bytes == [], bytes(guest.steps["stopped"].bytes).hex(" ")
    assert guest.show("stopped")["ActiveState"] == "inactive"
    before, after = (float(value) for value in guest.text("stop.uptimes").split())
    record(f"systemctl stop: {after - before:.2f} s")


def test_the_journal_has_no_status_line(guest):
    journal = guest.text("journal").splitlines()
    assert journal, "nothing in the journal"
    assert [line for line in journal if re.match(r"^\d\d [0-9A-F]{2} (OK|FF WARNING)", line)] == []
    assert [line for line in journal if "libinpout32:" in line] == [], journal


def test_the_unit_verifies_clean(guest):
    assert guest.text("verify") == "exit 0", guest.text("verify")
    exposure = re.search(r"Overall exposure level for \S+: (\S+)", guest.text("security"))
    record(f"systemd-analyze security: {exposure.group(1) if exposure else guest.text('security')[-300:]}")
