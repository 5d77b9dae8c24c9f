#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Figures of the whole program, printed side by side for a person to compare; nothing is asserted.

  bench/whole_program.py [BUILD_DIR] [--peer PATH]

BUILD_DIR is a built Linux tree (default build/default). The Python peer, a few lines doing the
clock's job on a virtual port, is looked for at ../shared/bench/peer_clock.py beside the repository
unless --peer names it. What a figure needs and the machine lacks (strace, valgrind, tmux, a C
compiler) is skipped with a note.

Figures:
  - halves a second and CPU per half at /d 0 (output to a file), the program and the peer;
  - system calls per half (strace -f -c) and instructions per half (callgrind), each the slope over
    two run lengths, so that start and end do not count;
  - cadence at /d 100: the intervals between status lines, for the program and for a minimal C loop
    on an absolute schedule, the machine's floor;
  - start to the first status line, against /bin/true's start and end; the peak resident size;
  - the schematic viewer left alone in a tmux pane: CPU, bytes written and wake-ups a second.
"""

import argparse
import os
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent


class Clock:
    """The built program, each run with a table of running clocks of its own."""

    def __init__(self, program):
        self.program = str(program)
        self.runtime = tempfile.mkdtemp(prefix="tessaline-bench-")
        self.env = dict(os.environ, TESSALINE_STATE_DIR=self.runtime)

    def quit(self):
        subprocess.run([self.program, "/q"], env=self.env, stdin=subprocess.DEVNULL, check=False)

    def run_for(self, seconds, args, prefix=(), output=None):
        """Runs the clock for `seconds`, then stops it with /q; returns (halves, wall, rusage). The
        peak resident size is read from /proc before the end, as the process's rusage would count
        the Python process it was forked from."""
        with tempfile.TemporaryFile() as lines:
            start = time.perf_counter()
            process = subprocess.Popen(list(prefix) + [self.program] + list(args), env=self.env,
                                       stdin=subprocess.PIPE, stdout=output or lines, stderr=subprocess.DEVNULL)
            time.sleep(seconds)
            self.peak_kib = peak_resident_kib(process.pid)
            self.quit()
            _, status, usage = os.wait4(process.pid, 0)
            process.returncode = os.waitstatus_to_exitcode(status)
            wall = time.perf_counter() - start
            process.stdin.close()
            lines.seek(0)
            halves = lines.read().count(b"\r\n")
        return halves, wall, usage


def peak_resident_kib(pid):
    try:
        return int(re.search(r"^VmHWM:\s*(\d+)", Path(f"/proc/{pid}/status").read_text(), re.M).group(1))
    except (OSError, AttributeError):
        return 0


def cpu(usage):
    return usage.ru_utime + usage.ru_stime


def throughput(clock, peer):
    print("== /d 0, output to a file")
    halves, wall, usage = clock.run_for(3, ["/v", "/d", "0"])
    ours = halves / wall
    print(f"  tessaline   {ours:12,.0f} halves/s   {cpu(usage) / halves * 1e6:7.2f} us CPU a half   "
          f"peak RSS {clock.peak_kib / 1024:.1f} MiB")
    if peer is None:
        print("  peer        (no peer_clock.py: skipped)")
        return
    count = 300000
    with tempfile.TemporaryFile() as lines:
        start = time.perf_counter()
        process = subprocess.Popen([sys.executable, str(peer), "0", str(count)], stdout=lines,
                                   stdin=subprocess.DEVNULL)
        _, _, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
    theirs = count / wall
    print(f"  peer        {theirs:12,.0f} halves/s   {cpu(usage) / count * 1e6:7.2f} us CPU a half")
    print(f"  ratio       {ours / theirs:12.1f}x the peer's halves a second")


def slope(measure, short, long):
    """(count at the long run - count at the short run) / (halves long - halves short)."""
    count1, halves1 = measure(short)
    count2, halves2 = measure(long)
    return (count2 - count1) / max(1, halves2 - halves1)


def syscalls_per_half(clock):
    if not shutil.which("strace"):
        print("  syscalls    (no strace: skipped)")
        return

    def measure(seconds):
        with tempfile.NamedTemporaryFile(suffix=".strace") as report:
            halves, _, _ = clock.run_for(seconds, ["/v", "/d", "0"], prefix=["strace", "-f", "-c", "-o", report.name])
            text = Path(report.name).read_text()
        calls = {m.group(2): int(m.group(1)) for m in re.finditer(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)$",
                                                                   text, re.M)}
        calls.pop("total", None)
        return sum(calls.values()), halves, calls

    short = measure(1)
    long = measure(3)
    per_half = (long[0] - short[0]) / max(1, long[1] - short[1])
    names = sorted(long[2], key=lambda name: long[2][name] - short[2].get(name, 0), reverse=True)[:4]
    detail = ", ".join(f"{name} {(long[2][name] - short[2].get(name, 0)) / max(1, long[1] - short[1]):.2f}"
                       for name in names)
    print(f"  syscalls    {per_half:7.2f} a half ({detail})")


def instructions_per_half(clock):
    if not shutil.which("valgrind"):
        print("  instructions (no valgrind: skipped)")
        return

    def measure(seconds):
        with tempfile.TemporaryDirectory() as directory:
            out = Path(directory) / "callgrind.out"
            halves, _, _ = clock.run_for(seconds, ["/v", "/d", "0"],
                                         prefix=["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"])
            text = out.read_text(errors="replace")
        found = re.search(r"^(?:summary|totals):\s*(\d+)", text, re.M)
        return int(found.group(1)) if found else 0, halves

    print(f"  instructions {slope(measure, 2, 6):7.0f} a half (callgrind, Ir)")


def line_times(command, env, count, timeout=60):
    """The moments at which the first `count` status lines of `command` arrived."""
    process = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    times, pending = [], b""
    deadline = time.monotonic() + timeout
    while len(times) < count and time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], 1)
        if not ready:
            continue
        chunk = os.read(process.stdout.fileno(), 65536)
        if not chunk:
            break
        now = time.perf_counter()
        pending += chunk
        while b"\r\n" in pending and len(times) < count:
            pending = pending.split(b"\r\n", 1)[1]
            times.append(now)
    return process, times


def describe(name, times, delay):
    intervals = [(b - a) * 1000 for a, b in zip(times, times[1:])]
    if len(intervals) < 10:
        print(f"  {name:11} too few lines ({len(times)})")
        return
    errors = sorted(abs(i - delay) for i in intervals)
    p99 = errors[min(len(errors) - 1, int(len(errors) * 0.99))]
    drift = (times[-1] - times[0]) * 1000 - delay * len(intervals)
    print(f"  {name:11} mean error {statistics.mean(intervals) - delay:+7.3f} ms   "
          f"|error| p50 {statistics.median(errors):6.3f} ms  p99 {p99:6.3f} ms   drift {drift:+7.2f} ms "
          f"over {len(intervals)} intervals")


def cadence(clock):
    print("== cadence at /d 100 (121 status lines)")
    process, times = line_times([clock.program, "/v", "/d", "100"], clock.env, 121)
    clock.quit()
    process.wait()
    describe("tessaline", times, 100)
    compiler = shutil.which("cc") or shutil.which("gcc")
    if not compiler:
        print("  floor       (no C compiler: skipped)")
        return
    with tempfile.TemporaryDirectory() as directory:
        floor = Path(directory) / "floor_loop"
        subprocess.run([compiler, "-O2", "-o", str(floor), str(HERE / "floor_loop.c")], check=True)
        process, times = line_times([str(floor), "100", "121"], clock.env, 121)
        process.wait()
    describe("C floor", times, 100)


def start_up(clock, rounds=40):
    print("== start")
    firsts, trues = [], []
    for _ in range(rounds):
        start = time.perf_counter()
        process, times = line_times([clock.program, "/v", "/d", "10000"], clock.env, 1, timeout=10)
        if times:
            firsts.append(times[0] - start)
        process.kill()
        process.wait()
        start = time.perf_counter()
        subprocess.run(["/bin/true"], check=False)
        trues.append(time.perf_counter() - start)
    ours, true = statistics.median(firsts), statistics.median(trues)
    print(f"  first status line {ours * 1000:6.2f} ms   /bin/true {true * 1000:6.2f} ms   ratio {ours / true:5.2f} "
          f"(medians of {rounds})")


def task_counters(pid):
    """CPU ticks, bytes written and context switches of every thread of `pid`."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    written = int(re.search(r"^wchar:\s*(\d+)", Path(f"/proc/{pid}/io").read_text(), re.M).group(1))
    switches = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        status = (task / "status").read_text()
        switches += sum(int(n) for n in re.findall(r"^(?:non)?voluntary_ctxt_switches:\s*(\d+)", status, re.M))
    return ticks, written, switches


def idle_viewer(clock, seconds=5):
    print(f"== the viewer left alone for {seconds} s (tmux pane 120 x 40)")
    if not shutil.which("tmux"):
        print("  (no tmux: skipped)")
        return
    socket = f"tessaline-bench-{os.getpid()}"
    tmux = ["tmux", "-L", socket]
    subprocess.run(tmux + ["new-session", "-d", "-x", "120", "-y", "40", f"exec {clock.program} /s 1"], env=clock.env,
                   check=True)
    try:
        time.sleep(1.5)
        pid = int(subprocess.run(tmux + ["list-panes", "-F", "#{pane_pid}"], capture_output=True, text=True,
                                 check=True).stdout.split()[0])
        before = task_counters(pid)
        time.sleep(seconds)
        after = task_counters(pid)
        hertz = os.sysconf("SC_CLK_TCK")
        ticks, written, switches = (b - a for a, b in zip(before, after))
        print(f"  CPU {ticks / hertz / seconds * 100:.1f} %   written {written / seconds:,.0f} bytes/s   "
              f"wake-ups {switches / seconds:,.1f}/s")
    finally:
        subprocess.run(tmux + ["kill-server"], check=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", nargs="?", default=str(HERE.parent / "build" / "default"))
    parser.add_argument("--peer", default=str(HERE.parent.parent / "shared" / "bench" / "peer_clock.py"))
    options = parser.parse_args()
    clock = Clock(Path(options.build) / "tessaline")
    peer = Path(options.peer) if Path(options.peer).exists() else None
    try:
        throughput(clock, peer)
        print("== per half at /d 0 (slope over two run lengths)")
        syscalls_per_half(clock)
        instructions_per_half(clock)
        cadence(clock)
        start_up(clock)
        idle_viewer(clock)
    finally:
        shutil.rmtree(clock.runtime, ignore_errors=True)


if __name__ == "__main__":
    main()
