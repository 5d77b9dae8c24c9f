# SPDX-License-Identifier: GPL-2.0-or-later
"""The running-instance marker: starting a clock, a pinout test or /q stops the clocks that run."""

import fcntl
import os
import resource
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import PROGRAM, PROGRAM_EMULATOR, WINE, Running, linux_only
from waiting import wait_until


def start_clock(program, *args):
    running = program.start("/v", "/d", "20", *args)
    running.read_until(lambda output: output.count(b"\r\n") >= 1)
    return running


def still_running_after(running, lines=5):
    count = running.output.count(b"\r\n")
    try:
        running.read_until(lambda output: output.count(b"\r\n") >= count + lines)
    except AssertionError:  # its output ended, or stopped coming
        return False
    return running.running()


def test_quit_stops_a_running_clock(program):
    clock = start_clock(program)
    assert (program.run("/q").code) == 0
    assert clock.wait() == 0


def test_each_new_clock_ends_the_one_before_and_quit_ends_the_last(program):
    # Windows gives the handle of a removed atom out again at once: most of these starts hand the
    # new clock the very handle that the old one checks.
    previous = start_clock(program)
    for _ in range(19):
        clock = start_clock(program)
        assert previous.wait() == 0
        previous = clock
    assert still_running_after(previous)
    assert program.run("/q").code == 0
    assert previous.wait() == 0


def test_a_pinout_test_stops_a_running_clock(program):
    clock = start_clock(program)
    pinout = program.start("/t", "/v")
    pinout.expect(b"Enter bit")
    assert clock.wait() == 0
    pinout.send(b"9\n")
    assert pinout.wait() == 0


def test_a_start_that_fails_at_the_binding_has_stopped_the_clocks_already(program):
    clock = start_clock(program)
    result = program.run("/t")  # no /v and no library
    assert result.stdout.startswith(b"EOSError: ")
    assert clock.wait() == 0


@pytest.mark.parametrize("args", [["/s", "2", "/q"], ["/a", "/q"], ["/xor", "999", "/q"], ["/?", "/q"]])
def test_runs_that_end_early_leave_the_markers_alone(program, args):
    clock = start_clock(program)
    program.run(*args)
    assert still_running_after(clock)


def test_a_paused_clock_outlives_quit_until_its_resume(program):
    clock = start_clock(program)
    clock.send(b"\n")
    clock.expect(b"Tessaline paused")
    assert program.run("/q").code == 0
    time.sleep(0.3)  # a window in which the paused clock must not end
    assert clock.running()
    clock.send(b"\n")
    assert clock.wait() == 0


@linux_only
def test_a_marker_left_by_a_clock_ended_from_outside_is_removed_by_quit(program):
    clock = start_clock(program)
    clock.kill()
    table = program.env["TESSALINE_STATE_DIR"] + "/tessaline-atoms"
    running_marker = "54657373616C696E6552756E6E696E67"  # the marker's name as the table file keeps it
    with open(table) as text:
        assert running_marker in text.read()
    assert program.run("/q").code == 0
    with open(table) as text:
        assert running_marker not in text.read()


@linux_only
def test_without_a_usable_table_the_clock_ends_at_its_first_check(program, tmp_path):
    shared = tmp_path / "shared"
    shared.mkdir(mode=0o755)  # open to others: refused
    result = program.run("/v", "/d", "20", env={"TESSALINE_STATE_DIR": str(shared)})
    assert (result.stdout, result.code) == (b"", 0)
    assert b"cannot be used" in result.stderr


# A table file that counts the marker a huge number of times: the removal takes every reference in
# one locked operation, and a count beyond what processes could ever hold is damage.
@linux_only
@pytest.mark.parametrize("count", ["FFFFFFFF", "FFFF", "400000"])
def test_quit_ends_at_once_on_a_table_counting_the_marker_endlessly(program, count):
    table = program.env["TESSALINE_STATE_DIR"] + "/tessaline-atoms"
    running_marker = "54657373616C696E6552756E6E696E67"
    with open(table, "w") as text:
        text.write(f"tessaline-atoms 1\nnext C001\nC000 {count} {running_marker}\n")
    assert program.run("/q", timeout=5).code == 0
    # Gone or taken as damage: a clock started now runs on its own marker, and /q ends it.
    clock = start_clock(program)
    assert still_running_after(clock)
    assert program.run("/q", timeout=5).code == 0
    assert clock.wait() == 0
    with open(table) as text:
        assert count not in text.read()


@linux_only
def test_a_clock_sees_its_marker_go_whatever_the_table_was_replaced_by(program):
    # The clock keeps its table open between checks: a table file deleted and made anew by another
    # run must still end it.
    clock = start_clock(program)
    os.unlink(program.env["TESSALINE_STATE_DIR"] + "/tessaline-atoms")
    assert clock.wait() == 0


@linux_only
@pytest.mark.parametrize("lost", ["the table file", "the runtime directory"])
def test_a_clock_whose_table_was_lost_ends_at_the_next_start(program, lost):
    # Its next check is two delays away: the new start comes first, and its fresh table hands the
    # new marker the old one's handle.
    old = program.start("/v", "/d", "1000")
    old.read_until(lambda output: output.count(b"\r\n") >= 1)
    runtime = Path(program.env["TESSALINE_STATE_DIR"])
    if lost == "the table file":
        (runtime / "tessaline-atoms").unlink()
    else:
        shutil.rmtree(runtime)
        runtime.mkdir(mode=0o700)
    new = start_clock(program)
    assert old.wait() == 0
    assert still_running_after(new)


@linux_only
def test_a_table_renamed_over_again_and_again_neither_ends_a_clock_nor_hides_quit(program):
    # A copy renamed over the table holds the same marker: the clock runs on through it, and it
    # watches whatever file the table is when the renames stop.
    clock = program.start("/v", "/d", "1")
    clock.read_until(lambda output: output.count(b"\r\n") >= 1)
    table = Path(program.env["TESSALINE_STATE_DIR"]) / "tessaline-atoms"
    copy = table.with_name("copy")
    end = time.monotonic() + 1
    while time.monotonic() < end:
        shutil.copyfile(table, copy)
        os.rename(copy, table)
    assert clock.running(), clock.stderr()
    assert program.run("/q").code == 0
    assert clock.wait() == 0


def limit_table_writes():
    """In the child: no file may grow, and going past that is an error, not a signal."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (0, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))


@linux_only
def test_a_report_waiting_for_standard_error_holds_up_no_start(program):
    clock = start_clock(program)
    reader, writer = os.pipe()
    os.set_blocking(writer, False)
    try:
        while True:
            os.write(writer, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(writer, True)
    # Its write-back fails, and its report waits for room on a full standard error.
    stuck = subprocess.Popen(program.command(["/q"]), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=writer, env=program.environment(), preexec_fn=limit_table_writes)
    os.close(writer)
    try:
        assert program.run("/q", timeout=10).code == 0
        assert clock.wait() == 0
    finally:
        report = b""
        while stuck.poll() is None or not report.endswith(b"\n"):
            chunk = os.read(reader, 65536)
            if not chunk:
                break
            report += chunk
        stuck.wait(10)
        os.close(reader)
    assert b"the table of running clocks cannot be written" in report


@linux_only
def test_a_clock_started_with_the_standard_descriptors_closed_keeps_its_table_whole(program):
    clock = subprocess.Popen(["sh", "-c", 'exec "$@" /v /d 20 <&- >&- 2>&-', "sh", *program.command([])],
                             env=program.environment())
    try:
        table = Path(program.env["TESSALINE_STATE_DIR"]) / "tessaline-atoms"
        running_marker = "54657373616C696E6552756E6E696E67"  # the marker's name as the table file keeps it
        wait_until(lambda: clock.poll() is not None or (table.exists() and running_marker in table.read_text()),
                   what="the clock's marker in its table")
        time.sleep(0.5)  # a window of status lines, none of which may land in the table or end the clock
        assert clock.poll() is None
        text = table.read_text()
        assert text.startswith("tessaline-atoms 1\n") and "54657373616C696E6552756E6E696E67" in text, text
        assert program.run("/q").code == 0
        assert clock.wait(10) == 0
    finally:
        if clock.poll() is None:
            clock.kill()


@linux_only
@pytest.mark.skipif(os.geteuid() != 0, reason="running a clock as another user needs root")
def test_a_start_leaves_another_users_clock_alone(program):
    nobody = 65534
    shared = Path(tempfile.mkdtemp())
    try:
        shared.chmod(0o755)
        theirs = shared / "program"
        shutil.copy2(program.path, theirs)
        runtime = shared / "runtime"
        runtime.mkdir(mode=0o700)
        os.chown(runtime, nobody, nobody)
        env = dict(program.environment(), TESSALINE_STATE_DIR=str(runtime))
        other = subprocess.Popen([*PROGRAM_EMULATOR, str(theirs), "/v", "/d", "20"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, env=env, user=nobody, group=nobody, extra_groups=[])
        other_running = Running(other, tempfile.TemporaryFile())
        other_running.read_until(lambda output: output.count(b"\r\n") >= 1)
        mine = start_clock(program)
        assert program.run("/q").code == 0
        assert mine.wait() == 0
        assert still_running_after(other_running)
        quit_theirs = subprocess.run([*PROGRAM_EMULATOR, str(theirs), "/q"], env=env, user=nobody, group=nobody, extra_groups=[],
                                     stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        assert quit_theirs.returncode == 0
        assert other_running.wait() == 0
    finally:
        shutil.rmtree(shared)


def test_an_old_clock_on_its_way_out_leaves_the_marker_of_the_clock_that_replaced_it(program):
    # The old clock's output fails while it sleeps out a long delay, after a new start replaced it:
    # on its way out it deletes its marker. Windows hands the new marker the old one's handle at
    # once; on Linux a lost table does the same.
    old = program.start("/v", "/d", "6000")
    old.read_until(lambda output: output.count(b"\r\n") >= 1)
    if not WINE:
        os.unlink(program.env["TESSALINE_STATE_DIR"] + "/tessaline-atoms")
    new = start_clock(program)
    old.process.stdout.close()
    assert old.process.wait(30) == 0
    assert b"EInOutError" in old.stderr(), "it ended at its marker check, not on its way out"
    # Lines that came before the old clock ended prove nothing: only lines from checks after it.
    while select.select([new.process.stdout], [], [], 0)[0]:
        chunk = os.read(new.process.stdout.fileno(), 65536)
        if not chunk:
            break
        new.output += chunk
    assert still_running_after(new, 20), new.stderr()
    assert program.run("/q").code == 0
    assert new.wait() == 0


@linux_only
def test_a_table_lock_held_for_long_neither_stops_the_lines_nor_holds_up_enter(program):
    clock = start_clock(program, "/d", "50")
    with open(program.env["TESSALINE_STATE_DIR"] + "/tessaline-atoms", "rb") as table:
        fcntl.flock(table, fcntl.LOCK_EX)
        os.utime(table.fileno())  # news of a change: the next check reads the table again
        # Held until both have come, or for good: the clock's next checks find it held.
        lines = clock.output.count(b"\r\n")
        clock.read_until(lambda output: output.count(b"\r\n") >= lines + 6)
        clock.send(b"\n")
        clock.expect(b"Tessaline paused")
        fcntl.flock(table, fcntl.LOCK_UN)
    clock.send(b"\n")
    assert still_running_after(clock)
    assert program.run("/q").code == 0
    assert clock.wait() == 0


class MountNamespace:
    """A mount namespace of its own for the default place of the table, as root: fresh /tmp and
    /run/user, with /run/user/0 made or not. Every run goes in through nsenter, so no run of the
    machine sees or touches these clocks' table. The build's program is seen inside at INSIDE
    (opened before the fresh mounts, which would hide a build tree under /tmp), where no cleaner
    of /tmp reaches it."""

    INSIDE = Path("/run/user/build")

    def __init__(self, runtime_directory):
        script = (f"exec 9<{shlex.quote(str(PROGRAM.parent))}"
                  f" && mount -t tmpfs tmpfs /tmp && mount -t tmpfs -o mode=755 tmpfs /run/user"
                  f" && mkdir {self.INSIDE} && mount --bind /proc/self/fd/9 {self.INSIDE} && exec 9<&-")
        if runtime_directory:
            script += " && mkdir -m 700 /run/user/0"
        self.holder = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                        script + " && echo ready && exec sleep 600"],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready = self.holder.stdout.readline()
        if ready != b"ready\n":
            self.holder.wait(10)
            pytest.skip("no mount namespace here: " + self.holder.stderr.read().decode(errors="replace"))
        self.root = Path(f"/proc/{self.holder.pid}/root")

    def enter(self, program):
        """Runs the build's own program inside (the copies live in the host's /tmp)."""
        program.path = self.INSIDE / PROGRAM.name
        inner = program.command
        program.command = lambda args: ["nsenter", "-t", str(self.holder.pid), "-m", "--", *inner(args)]
        return program

    def close(self):
        self.holder.kill()
        self.holder.wait()


@pytest.fixture
def namespace(request):
    if WINE or os.geteuid() != 0 or not shutil.which("nsenter"):
        pytest.skip("needs the Linux build, root and nsenter")
    space = MountNamespace(request.param)
    yield space
    space.close()


def environment_without_a_place(program, **names):
    for name in ("TESSALINE_STATE_DIR", "XDG_RUNTIME_DIR"):
        program.env.pop(name, None)
    program.env.update(names)


@pytest.mark.parametrize("namespace, place", [(True, "run/user/0"), (False, "tmp/tessaline-0")],
                         indirect=["namespace"], ids=["runtime directory", "no runtime directory"])
def test_one_table_per_user_whatever_the_environment_names(program, namespace, place):
    # A login shell has XDG_RUNTIME_DIR; cron, sudo -u and a bare shell do not, and a variable may
    # name another directory: every one of them reaches the clocks of every other.
    namespace.enter(program)
    environment_without_a_place(program)
    elsewhere = {"XDG_RUNTIME_DIR": "/tmp/elsewhere"}
    (namespace.root / "tmp/elsewhere").mkdir(mode=0o700)
    login = {"XDG_RUNTIME_DIR": "/run/user/0"}
    for started, stopped_by in [({}, login), (login, {}), (elsewhere, {}), ({}, elsewhere)]:
        clock = program.start("/v", "/d", "20", env=started)
        clock.read_until(lambda output: output.count(b"\r\n") >= 1)
        assert (namespace.root / place / "tessaline-atoms").is_file()
        assert program.run("/q", env=stopped_by).code == 0
        assert clock.wait() == 0, (started, stopped_by)


@pytest.mark.skipif(not shutil.which("systemd-tmpfiles"), reason="needs systemd-tmpfiles")
@pytest.mark.parametrize("namespace", [False], indirect=True, ids=["table under /tmp"])
def test_an_age_based_cleaner_leaves_a_running_clocks_table_alone(program, namespace):
    # Upstream systemd's tmp.conf ages /tmp (ten days; a service's private /tmp too): here one second.
    namespace.enter(program)
    environment_without_a_place(program)
    witness = namespace.root / "tmp/old-file"
    witness.write_text("older than the clock\n")
    (namespace.root / "run/user/tmp.conf").write_text("d /tmp 1777 root root 1s\n")
    clock = start_clock(program)
    table = namespace.root / "tmp/tessaline-0/tessaline-atoms"
    stale = time.monotonic() + 30
    while time.time() - max(os.stat(table).st_atime, os.stat(table).st_mtime, os.stat(table).st_ctime) < 2:
        assert time.monotonic() < stale
        still_running_after(clock, 1)
    cleaned = subprocess.run(["nsenter", "-t", str(namespace.holder.pid), "-m", "--", "systemd-tmpfiles", "--clean",
                              "/run/user/tmp.conf"], capture_output=True, timeout=60)
    assert cleaned.returncode == 0, cleaned.stderr
    assert not witness.exists(), "the cleaner takes old files away"
    assert table.is_file()
    assert still_running_after(clock), clock.stderr()
    assert program.run("/q").code == 0
    assert clock.wait() == 0
