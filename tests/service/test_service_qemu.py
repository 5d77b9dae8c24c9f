# SPDX-License-Identifier: GPL-2.0-or-later
"""The clock as a systemd service on a Debian 12 machine booted for real under QEMU, its emulated PC's
LPT1 at 0x378 driven through parport_pc and ppdev.

The root is Debian's own (minbase, systemd, udev), built once by scripts/build-guest-root.sh into
/var/cache/tessaline/guest-root. The test builds the .deb from the build tree, and a newer build of it
(the same files under a higher version). The guest's first process installs the first with dpkg and
enables tessaline@378.service with systemctl, as on a machine's disk before its boot, and hands over
to systemd. Nobody logs in: a unit of the test's own (guest_driver.sh) drives the cases once the
system is up, the package's life among them (the upgrade, the removal, the purge), and powers the
guest off; the host judges from QEMU's trace of the port and from the files the guest shows on its
serial console.

TESSALINE_BUILD_DIR names the build tree, TESSALINE_GUEST_KERNEL the guest kernel's directory,
TESSALINE_GUEST_ROOT the root's, TESSALINE_SERVICE_WORK where the guest is put together and its
console and trace are kept for a person to read (with the measured figures in figures.txt).
"""

import datetime
import os
import re
import shutil
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "hardware"))
import guest as emulated  # noqa: E402  the guest's root, its run under QEMU, its files on the console
import test_real_port_qemu as hardware  # noqa: E402  the kernel without compression, the port's trace

BUILD = Path(os.environ.get("TESSALINE_BUILD_DIR", "build/default")).resolve()
ROOT = Path(os.environ.get("TESSALINE_GUEST_ROOT", "/var/cache/tessaline/guest-root"))
WORK = Path(os.environ.get("TESSALINE_SERVICE_WORK", BUILD / "tests" / "service")).resolve()
DRIVER = Path(__file__).with_name("guest_driver.sh")
PREINIT = Path(__file__).with_name("guest_preinit.sh")
NEWER_VERSION = "1.0.1"
BOOT_TIMEOUT = 900  # seconds for the whole run; 215 to 335 s on 2 cores with other builds beside it, more on a busier machine
FIRST_BYTE_BOUND = 120  # seconds from QEMU's start to the clock's first byte on the wire

UNIT = "tessaline@378.service"
DRIVER_UNIT = """# SPDX-License-Identifier: GPL-2.0-or-later
[Unit]
Description=The service test's cases
After=tessaline@378.service

[Service]
Type=exec
ExecStart=/usr/local/sbin/guest-driver

[Install]
WantedBy=multi-user.target
"""
STATUS_LINE = re.compile(r"^\d\d [0-9A-F]{2} (OK|FF WARNING)")
IN_USE = ("libinpout32: parallel port at 0x378 (/dev/parport0) is in use by another program, still after 5 s of "
          "waiting; end that program, and it is taken at once. Writes to 0x378 are dropped and reads give 0xFF "
          "until then.")
TAKEN = "libinpout32: parallel port at 0x378 (/dev/parport0) is taken now; writes to 0x378 reach it."


run = emulated.run


def build_package(work):
    packed = run(["cpack", "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(work / "cpack")])
    assert packed.returncode == 0, packed.stdout.decode() + packed.stderr.decode()
    debs = list((work / "cpack").glob("tessaline_*.deb"))
    assert len(debs) == 1, debs
    return debs[0]


def newer_build(deb, work):
    """The same package under a higher version, as the next release would come: its files written
    anew by the upgrade, its scripts run as dpkg runs them for an upgrade."""
    tree = work / "newer"
    shutil.rmtree(tree, ignore_errors=True)
    extracted = run(["dpkg-deb", "--raw-extract", str(deb), str(tree)])
    assert extracted.returncode == 0, extracted.stderr.decode()
    control = tree / "DEBIAN" / "control"
    text = control.read_text()
    assert "\nVersion: 1.0.0\n" in text, text
    control.write_text(text.replace("\nVersion: 1.0.0\n", f"\nVersion: {NEWER_VERSION}\n"))
    newer = work / "newer.deb"
    built = run(["dpkg-deb", "--root-owner-group", "--build", str(tree), str(newer)])
    assert built.returncode == 0, built.stderr.decode()
    shutil.rmtree(tree)
    return newer


def build_overlay(work, deb):
    """The two builds of the package, the guest's first process that installs the first, the test's
    driver and its unit: a second archive that the kernel unpacks over the root's. No name in it but
    the package's own holds "tessaline", so that after the purge nothing of that name is left."""
    overlay = work / "overlay"
    shutil.rmtree(overlay, ignore_errors=True)
    (overlay / "var" / "tmp").mkdir(parents=True)
    shutil.copy2(deb, overlay / "var" / "tmp" / "clock-1.deb")
    shutil.copy2(newer_build(deb, work), overlay / "var" / "tmp" / "clock-2.deb")
    units = overlay / "etc" / "systemd" / "system"
    units.mkdir(parents=True)
    (units / "service-test-driver.service").write_text(DRIVER_UNIT)
    (overlay / "usr" / "local" / "sbin").mkdir(parents=True)
    shutil.copy2(DRIVER, overlay / "usr" / "local" / "sbin" / "guest-driver")
    shutil.copy2(PREINIT, overlay / "usr" / "local" / "sbin" / "preinit")
    (overlay / "usr" / "local" / "lib" / "service-test").mkdir(parents=True)
    shutil.copy2(emulated.GUEST_SCRIPT, overlay / "usr" / "local" / "lib" / "service-test" / "guest_side.sh")
    # The serial console carries the results; no login prompt on it, nor the gettys and the boot
    # records that nobody here reads, which cost the emulated machine seconds each.
    for unit in ("serial-getty@ttyS0.service", "getty.target", "systemd-update-utmp.service",
                 "systemd-update-utmp-runlevel.service", "e2scrub_reap.service"):
        (units / unit).symlink_to("/dev/null")
    enabled = run(["systemctl", f"--root={overlay}", "enable", "service-test-driver.service"])
    assert enabled.returncode == 0, enabled.stderr.decode()

    archive = emulated.pack_cpio(overlay, work / "overlay.cpio")
    initrd = work / "initrd.cpio"
    with initrd.open("wb") as out:
        for part in (ROOT / "root.cpio", archive):
            with part.open("rb") as source:
                shutil.copyfileobj(source, out, 1 << 20)
    return initrd


def boot(work, kernel, initrd):
    trace, console = work / "trace.log", work / "console.log"
    for file in (trace, console):
        file.unlink(missing_ok=True)
    command = [hardware.QEMU, "-accel", "tcg", "-m", "1536", "-nographic", "-no-reboot", "-nic", "none",
               "-kernel", str(kernel), "-initrd", str(initrd),
               "-append", "console=ttyS0 quiet rdinit=/usr/local/sbin/preinit panic=-1 systemd.show_status=false "
                          "systemd.unit=multi-user.target",
               "-parallel", f"file:{work / 'lpt1.out'}",
               "-d", "trace:parallel_ioport_write", "-D", str(trace), "-msg", "timestamp=on"]
    started = time.time()  # the host's time of day, as QEMU's trace has it
    emulated.run_to_end(command, console, BOOT_TIMEOUT)
    return started, time.time(), console.read_bytes(), trace.read_text() if trace.exists() else ""


def clock_bytes(moment):
    """The hours and minutes bytes for a time of day, as the clock writes them without switches."""
    def byte(value):
        return value // 10 | (value % 10) << 3
    return byte(moment.hour) | 0x80, byte(moment.minute)


class Guest(emulated.GuestFiles):
    def __init__(self, files, writes, steps, started, markers, boot_started, boot_ended):
        super().__init__(files)
        self.writes, self.steps, self.started = writes, steps, started
        self.markers, self.boot_started, self.boot_ended = markers, boot_started, boot_ended

    def show(self, name):
        return dict(line.split("=", 1) for line in self.text(f"{name}.show").splitlines())

    def data(self, step):
        """(time, value) of each write to the data register in a step."""
        return [(t, v) for t, register, v in self.steps[step] if register == hardware.DATA_REGISTER]


def record(text):
    with (WORK / "figures.txt").open("a") as out:
        out.write(text + "\n")


@pytest.fixture(scope="module")
def guest():
    missing = hardware.needed_tools() + [str(ROOT / "root.cpio")] * (not (ROOT / "root.cpio").is_file())
    missing += [tool for tool in ("cpack", "dpkg-deb", "systemctl") if shutil.which(tool) is None]
    assert not missing, f"missing {', '.join(missing)}: run scripts/install-dependencies.sh"
    WORK.mkdir(parents=True, exist_ok=True)
    (WORK / "figures.txt").unlink(missing_ok=True)
    initrd = build_overlay(WORK, build_package(WORK))
    started, ended, console, trace = boot(WORK, hardware.uncompressed_kernel(WORK), initrd)
    record(f"the whole boot, cases and power-off: {ended - started:.1f} s")
    files = emulated.guest_files(console)
    markers = emulated.markers(files, 3)
    writes = hardware.port_writes(trace)
    steps, step_started = hardware.writes_by_step(writes, [(number, name) for number, _, name in markers])
    assert [name for _, _, name in markers] == list(steps), (markers, list(steps))
    return Guest(files, writes, steps, step_started, markers, started, ended)


def is_clock_byte(moment, value):
    """Whether a byte belongs to the clock at a host time (the guest's clock is the host's). The
    minutes half goes out a delay after the cycle's time sample, so up to a few seconds into the
    next minute it still shows the last one."""
    near = [datetime.datetime.fromtimestamp(moment + shift, datetime.timezone.utc) for shift in (-61, -5, 0, 61)]
    return any(value in clock_bytes(at) for at in near)


def test_the_clock_starts_at_boot_with_nobody_logged_in(guest):
    assert guest.text("boot.enabled") == "enabled"
    data = [(t, v) for t, register, v in guest.writes if register == hardware.DATA_REGISTER]
    first = next(t for (t, v), (_, after) in zip(data, data[1:])
                 if (v, after) == clock_bytes(datetime.datetime.fromtimestamp(t, datetime.timezone.utc)))
    record(f"QEMU's start to the clock's first byte: {first - guest.boot_started:.1f} s")
    assert first - guest.boot_started < FIRST_BYTE_BOUND
    identity = dict(line.split(":", 1) for line in guest.text("start.identity").splitlines())
    uids = identity["Uid"].split()
    assert uids[0] != "0" and len(set(uids)) == 1, identity  # never root, not even saved
    assert "7" in identity["Groups"].split(), identity  # group lp for the port's device


def test_the_bytes_on_the_wire_are_the_guests_time_of_day(guest):
    data = guest.data("running")
    assert len(data) >= 3, data
    assert all(is_clock_byte(t, v) for t, v in data), [(t, hex(v)) for t, v in data]
    _, moment, _ = next(m for m in guest.markers if m[2] == "running")
    hours = int(moment[:2])
    assert clock_bytes(datetime.datetime(2000, 1, 1, hours))[0] in {v for _, v in data}


def test_a_killed_clock_comes_back_after_a_short_pause(guest):
    # The clock's bytes up to the kill and after it: the longest gap is the pause before the restart.
    last_before = [t for t, register, _ in guest.writes
                   if register == hardware.DATA_REGISTER and t < guest.started["kill"]][-1:]
    times = last_before + [t for t, _ in guest.data("kill")]
    gaps = [later - earlier for earlier, later in zip(times, times[1:])]
    record(f"the killed clock's last byte to its first after the restart: {max(gaps):.1f} s")
    assert len(times) >= 3 and max(gaps) >= 2.0, times  # RestartSec=2
    assert times[-1] - times[0] - max(gaps) >= 1.0, times  # bytes again after it
    shown = guest.show("kill")
    assert (shown["ActiveState"], shown["NRestarts"]) == ("active", "1"), shown


def test_stop_ends_the_clock_within_a_second_and_start_brings_it_back(guest):
    # The wire is the witness: no byte a second after the step's start. The command's own time
    # (a D-Bus round trip on an emulated CPU) is kept for a person, and only bounded against a hang.
    late = [t for t, _ in guest.data("stop") if t > guest.started["stop"] + 1.0]
    assert late == [], "bytes after the clock was stopped"
    before, after = (float(value) for value in guest.text("stop.uptimes").split())
    record(f"systemctl stop: {after - before:.2f} s")
    assert after - before < 5.0
    assert guest.show("stop")["ActiveState"] == "inactive"
    assert len(guest.data("start")) >= 4
    assert guest.show("start")["ActiveState"] == "active"


def test_q_from_a_login_shell_leaves_the_services_clock_alone(guest):
    assert guest.text("quit.out") == "exit 0"
    shown, before = guest.show("quit"), guest.show("start")
    assert (shown["ActiveState"], shown["MainPID"]) == ("active", before["MainPID"]), (shown, before)
    data = guest.data("quit")
    assert data and data[-1][0] - guest.started["quit"] >= 2.5, data


def test_the_pinout_test_from_a_login_shell_waits_for_the_stopped_service(guest):
    assert guest.text("pinout.err").splitlines() == [IN_USE, TAKEN]
    assert guest.show("pinout")["ActiveState"] == "active"
    assert all(is_clock_byte(t, v) for t, v in guest.data("pinout"))
    # Once the service is stopped, the pinout test takes the port and toggles data bit 0 of what the
    # clock left there (its first write, the clearing one, was dropped while the port was in use).
    toggled = [v for _, v in guest.data("pinout service stopped")]
    pinout = next((toggled[i:] for i in range(len(toggled) - 1) if toggled[i] ^ toggled[i + 1] == 1), [])
    assert len(pinout) >= 4 and all(a ^ b == 1 for a, b in zip(pinout, pinout[1:])), toggled
    assert guest.text("pinout.code") == "exit 0"
    assert guest.show("back")["ActiveState"] == "active"
    back = guest.data("pinout service started")
    assert len(back) >= 2 and all(is_clock_byte(t, v) for t, v in back[-2:]), back


def test_the_journal_has_no_status_line_of_the_running_clock(guest):
    journal = guest.text("journal.378").splitlines()
    assert journal, "nothing in the journal"
    assert [line for line in journal if STATUS_LINE.match(line)] == []


def test_the_journal_has_the_port_librarys_line_for_a_port_that_does_not_exist(guest):
    journal = guest.text("journal.278").splitlines()
    assert ("libinpout32: no parallel port at 0x278 (ports found: 0x378); check the address given with /o, or "
            "load the port drivers: sudo modprobe parport_pc ppdev. Writes to 0x278 are dropped and reads give "
            "0xFF.") in journal
    # Its warning lines: the first of the run, not two a second.
    assert len([line for line in journal if " WARNING " in line]) == 1, journal
    assert guest.show("missing")["ActiveState"] == "active"


def test_a_rejected_switch_is_in_the_journal_and_not_restarted(guest):
    journal = guest.text("journal.3BC")
    assert "Xor value must be between 0 and 255" in journal, journal
    shown = guest.show("rejected")
    assert (shown["ExecMainStatus"], shown["NRestarts"], shown["ActiveState"]) == ("1", "0", "failed"), shown


def test_the_unit_verifies_clean(guest):
    assert guest.text("verify") == "exit 0", guest.text("verify")
    exposure = re.search(r"Overall exposure level for \S+: (\S+)", guest.text("security"))
    record(f"systemd-analyze security: {exposure.group(1) if exposure else guest.text('security')[-300:]}")


def test_a_warning_line_is_in_the_journal_at_once(guest):
    library, warned = guest.text("missing.uptimes").split()
    assert warned != "never", "no warning line in the journal 15 s after the port library's line"
    record(f"the port library's line to the clock's warning line in the journal: {float(warned) - float(library):.1f} s")


def test_a_filter_that_dies_is_followed_by_a_restart(guest):
    before, after = guest.show("filter-before"), guest.show("filter")
    assert (after["ActiveState"], int(after["NRestarts"])) == ("active", int(before["NRestarts"]) + 1), (before, after)
    assert after["MainPID"] != before["MainPID"]
    # The clock's bytes on the wire again after the restart's pause.
    times = [t for t, _ in guest.data("filter killed")]
    gaps = [later - earlier for earlier, later in zip(times, times[1:])]
    assert gaps and max(gaps) >= 2.0, times  # RestartSec=2
    assert all(is_clock_byte(t, v) for t, v in guest.data("filter killed")[-2:])


def dpkg_run(guest, step):
    """The output of a step's dpkg run; its last line is dpkg's exit status."""
    output = guest.text(f"{step}.dpkg")
    assert output.splitlines()[-1] == "exit 0", output
    return output


def test_the_package_installs_with_dpkg_before_the_boot(guest):
    preinit = guest.text("preinit")
    assert "dpkg exit 0" in preinit and "systemctl exit 0" in preinit, preinit
    started, ended = (float(value) for value in preinit.splitlines()[-1].split()[1:])
    record(f"dpkg -i and systemctl enable in the guest before its boot: {ended - started:.1f} s")


def test_an_upgrade_restarts_the_running_clock_on_the_new_program(guest):
    dpkg_run(guest, "upgrade")
    before, after = guest.show("before-upgrade"), guest.show("upgrade")
    assert after["ActiveState"] == "active" and after["MainPID"] != before["MainPID"], (before, after)
    assert guest.text("upgrade.program") == "installed"
    assert guest.text("upgrade.version") == "install ok installed 1.0.1"
    assert "tessaline@378.service" in guest.text("upgrade.links").split()
    after_upgrade = guest.data("upgrade done")
    assert len(after_upgrade) >= 2 and all(is_clock_byte(t, v) for t, v in after_upgrade), after_upgrade


def test_a_removal_stops_the_clock_and_takes_its_link_away(guest):
    dpkg_run(guest, "remove")
    assert guest.show("remove")["ActiveState"] == "inactive"
    assert guest.text("remove.program") == "none"
    assert "tessaline@378.service" not in guest.text("remove.links").split()
    assert guest.data("remove done") == [], "bytes after the removal"
    assert guest.text("remove.version") == "deinstall ok config-files 1.0.1"


def test_installing_again_enables_and_starts_the_clock_again(guest):
    dpkg_run(guest, "reinstall")
    assert guest.show("reinstall")["ActiveState"] == "active"
    assert "tessaline@378.service" in guest.text("reinstall.links").split()
    assert guest.text("reinstall.program") == "installed"
    assert len(guest.data("reinstall done")) >= 2


def test_a_purge_leaves_nothing_of_the_package(guest):
    dpkg_run(guest, "remove-again")
    dpkg_run(guest, "purge")
    assert guest.text("purge.found") == ""
