# SPDX-License-Identifier: GPL-2.0-or-later
"""Runs the built program as a user would, through pipes, and hands its exact bytes to the tests.

The environment says what to run:
  TESSALINE            the built program (tessaline, or tessaline.exe)
  TESSALINE_WINE       the Wine loader, when the program is the Windows build; a command line when the
                       loader runs in an emulator: "qemu-i386 /usr/lib/wine/wine" for the 32-bit program
  TESSALINE_WINEPREFIX the Wine prefix of this run's own (made when missing); else Wine's default one
  TESSALINE_FAKETIME   the libraries to preload for a fixed time of day (default: the 64-bit libfaketime)
  TESSALINE_DOUBLES    the directory with the port library's test doubles (full/, no_inp32/, no_out32/)
  TESSALINE_EMULATOR   the user-mode emulator that runs a Linux program built for another processor
                       ("qemu-aarch64" for the arm64 build); the emulator's own loader takes no
                       LD_PRELOAD meant for the program, which reaches the program alone through it
"""

import os
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

# The tests' shared helpers (waiting.py, port_double.py) beside this directory.
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from port_double import without_double_settings  # noqa: E402
from waiting import GENEROUS  # noqa: E402

PROGRAM = Path(os.environ["TESSALINE"]).resolve()
WINE = shlex.split(os.environ.get("TESSALINE_WINE", ""))
DOUBLES = Path(os.environ.get("TESSALINE_DOUBLES", ".")).resolve()
PROGRAM_NAME = PROGRAM.name
PROGRAM_EMULATOR = shlex.split(os.environ.get("TESSALINE_EMULATOR", ""))

FAKETIME_LIBRARY = os.environ.get("TESSALINE_FAKETIME", "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1")
DOUBLE_NAME = "inpout32.dll" if WINE else "libinpout32.so"

linux_only = pytest.mark.skipif(bool(WINE), reason="needs the Linux build")

# The 32-bit loader runs in qemu-i386: WINE is then the emulator followed by the loader.
EMULATOR = WINE[0] if len(WINE) > 1 else ""
WINE_DIRECTORY = Path(WINE[-1]).parent if WINE else None
WINE_PREFIX = Path(os.environ.get("TESSALINE_WINEPREFIX") or os.environ.get("WINEPREFIX") or Path.home() / ".wine")
WINE_ENVIRONMENT = {"WINEDEBUG": "-all", "WINEPREFIX": str(WINE_PREFIX)}
if EMULATOR:
    # The loader would re-execute itself through its preloader, a 32-bit program the kernel cannot run.
    WINE_ENVIRONMENT["WINELOADERNOEXEC"] = "1"
BINFMT_HELPER = Path(__file__).resolve().parents[2] / "scripts" / "binfmt-i386.sh"
not_run_reason = ""


def wine_tool(name, *args, timeout=None):
    return subprocess.run([str(WINE_DIRECTORY / name), *args], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          env=dict(os.environ, **WINE_ENVIRONMENT), timeout=timeout, check=False)


def make_emulated_prefix():
    """Makes the prefix with the native 64-bit loader. It starts 32-bit helpers on the way, which the
    kernel hands to the emulator through a binfmt_misc entry held only meanwhile (it needs root)."""
    global not_run_reason
    registered = subprocess.run([str(BINFMT_HELPER), "register", EMULATOR], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, check=False)
    if registered.returncode != 0:
        not_run_reason = f"no Wine prefix, and none can be made without root: {registered.stderr.strip()}"
        return
    try:
        wine_tool("wine64", "wineboot", "-i", timeout=900)
        # The server keeps the registry in memory and writes it out when it ends, a moment after
        # its last client: only then is the prefix whole on disk.
        wine_tool("wineserver", "-w", timeout=120)
    finally:
        subprocess.run([str(BINFMT_HELPER), "remove"], stdin=subprocess.DEVNULL, capture_output=True, check=False)
    if not (WINE_PREFIX / "system.reg").exists():
        pytest.exit(f"the Wine prefix {WINE_PREFIX} could not be made", returncode=2)


def sweep_faketime_leftovers():
    """libfaketime keeps a semaphore and a shared memory segment in /dev/shm for each process that it
    runs in, named by its pid, and a process that is killed (the tests end clocks so, and Wine's
    server ends its processes so) leaves them behind for a later process of the same pid. On a
    machine that had gathered some 2,300 of them, every fixed-time run of the 32-bit Wine ended
    without a line, and passed once they were gone. Those of ended processes go before the run."""
    for entry in Path("/dev/shm").glob("*faketime_s[eh]m_*"):
        pid = entry.name.rpartition("_")[2]
        if pid.isdigit() and not Path("/proc", pid).exists():
            try:
                entry.unlink()
            except OSError:
                pass  # another user's, or gone meanwhile


def pytest_sessionstart(session):
    sweep_faketime_leftovers()
    if not WINE:
        return
    missing = [word for word in WINE if not Path(word).exists()]
    if missing:
        pytest.exit(f"{' '.join(missing)} missing: scripts/install-dependencies.sh installs it", returncode=2)
    WINE_PREFIX.mkdir(parents=True, exist_ok=True)
    # A prefix for the emulated loader is made first, by a server of its own that has ended, and
    # so written its registry out, when it is done.
    if EMULATOR and not (WINE_PREFIX / "system.reg").exists():
        make_emulated_prefix()
    # One wineserver for the whole run keeps every start warm and shares the global atoms. It is
    # ready when the command returns; the prefix is made next, which takes a while on a fresh machine.
    wine_tool("wineserver", "-p")
    if not EMULATOR:
        wine_tool(Path(WINE[0]).name, "wineboot", "-i", timeout=600)


def pytest_sessionfinish(session, exitstatus):
    if WINE and WINE_DIRECTORY.exists():
        wine_tool("wineserver", "-k")


class Result:
    def __init__(self, stdout, stderr, code):
        self.stdout = stdout
        self.stderr = stderr
        self.code = code

    @property
    def lines(self):
        """Standard output as lines, each with its CR LF checked and taken off."""
        assert self.stdout.endswith(b"\r\n") or not self.stdout, self.stdout[-40:]
        return self.stdout.split(b"\r\n")[:-1]


class Running:
    """A program that runs on while the test talks to it through its standard input and output."""

    def __init__(self, process, stderr_file):
        self.process = process
        self.stderr_file = stderr_file
        self.output = b""

    def send(self, text):
        self.process.stdin.write(text)
        self.process.stdin.flush()

    def close_input(self):
        self.process.stdin.close()

    def read_until(self, predicate, timeout=GENEROUS):
        """Reads standard output until predicate(output) holds; fails when it does not come."""
        deadline = time.monotonic() + timeout
        stream = self.process.stdout
        while not predicate(self.output):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"output did not come; so far: {self.output[-400:]!r}")
            ready, _, _ = select.select([stream], [], [], left)
            if ready:
                chunk = os.read(stream.fileno(), 65536)
                if not chunk:
                    if predicate(self.output):
                        break
                    raise AssertionError(f"output ended early; so far: {self.output[-400:]!r}")
                self.output += chunk
        return self.output

    def expect(self, text, timeout=GENEROUS):
        return self.read_until(lambda output: text in output, timeout)

    def lines_seen(self):
        return self.output.split(b"\r\n")

    def wait(self, timeout=GENEROUS):
        """Waits for the end and returns the exit code; all output is kept."""
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("the program did not end")
        rest = self.process.stdout.read()
        self.output += rest
        return code

    def running(self):
        return self.process.poll() is None

    def stderr(self):
        self.stderr_file.seek(0)
        return self.stderr_file.read()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Program:
    """The built program, run with a table of running clocks of its own for each test. It runs as a
    copy in a directory of its own, where no port library lies beside it: the build tree's program
    has the real one beside it."""

    def __init__(self, directory, runtime_dir, alone):
        self.path = alone
        self.directory = directory
        self.env = without_double_settings(dict(os.environ))
        self.env["TESSALINE_STATE_DIR"] = str(runtime_dir)
        self.env.pop("LD_LIBRARY_PATH", None)
        # A terminal that a test plays is an xterm unless the test says otherwise: without TERM
        # (a CI run) the program would take it for a dumb one.
        self.env.setdefault("TERM", "xterm")
        if WINE:
            self.env.update(WINE_ENVIRONMENT)
        self.started = []

    def with_library(self, variant="full"):
        """A copy of the program with the port library's double beside it; returns self."""
        own = self.directory / f"program-{variant}"
        own.mkdir(exist_ok=True)
        shutil.copy2(PROGRAM, own / PROGRAM.name)
        shutil.copy2(DOUBLES / variant / DOUBLE_NAME, own / DOUBLE_NAME)
        self.path = own / PROGRAM.name
        return self

    def command(self, args):
        return WINE + PROGRAM_EMULATOR + [str(self.path)] + list(args)

    def environment(self, faketime=None, extra=None):
        env = dict(self.env)
        if faketime:
            env["LD_PRELOAD"] = FAKETIME_LIBRARY
            env["FAKETIME"] = "@" + faketime
            env["DONT_FAKE_MONOTONIC"] = "1"
        env.update(extra or {})
        if PROGRAM_EMULATOR and "LD_PRELOAD" in env:
            env["QEMU_SET_ENV"] = "LD_PRELOAD=" + env.pop("LD_PRELOAD")
        return env

    def run(self, *args, stdin=b"", timeout=GENEROUS, faketime=None, env=None, cwd=None):
        with tempfile.TemporaryFile() as stderr:
            completed = subprocess.run(self.command(args), input=stdin, stdout=subprocess.PIPE, stderr=stderr,
                                       env=self.environment(faketime, env), cwd=cwd or self.directory,
                                       timeout=timeout)
            stderr.seek(0)
            return Result(completed.stdout, stderr.read(), completed.returncode)

    def start(self, *args, faketime=None, env=None, cwd=None):
        # Standard error goes to a file: Wine's helpers inherit it and would hold a pipe open.
        stderr = tempfile.TemporaryFile()
        process = subprocess.Popen(self.command(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr,
                                   env=self.environment(faketime, env), cwd=cwd or self.directory)
        running = Running(process, stderr)
        self.started.append(running)
        return running

    def cleanup(self):
        for running in self.started:
            running.kill()
            running.stderr_file.close()


@pytest.fixture(scope="session")
def program_alone(tmp_path_factory):
    """One copy of the built program for the whole run, with no port library beside it."""
    own = tmp_path_factory.mktemp("alone")
    shutil.copy2(PROGRAM, own / PROGRAM.name)
    return own / PROGRAM.name


@pytest.fixture
def program(tmp_path, program_alone):
    if not_run_reason:
        pytest.skip(not_run_reason)
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    tool = Program(tmp_path, runtime, program_alone)
    yield tool
    tool.cleanup()


def read_port_log(path):
    """The accesses the port library's double logged: ("W", address, value) or ("R", address)."""
    if not path.exists():
        return []
    entries = []
    for line in path.read_text().splitlines():
        kind, *numbers = line.split()
        entries.append((kind, *[int(n, 16) for n in numbers]))
    return entries
