# SPDX-License-Identifier: GPL-2.0-or-later
"""The host's side of the tests that boot a small Linux guest under QEMU: packing its root, running
the emulated machine to its end, and reading back the files that the guest shows on its console
(guest_side.sh, the guest's side)."""

import base64
import shutil
import subprocess
import time
from pathlib import Path

import pytest

# The guest's side, copied into each guest's root and sourced there.
GUEST_SCRIPT = Path(__file__).with_name("guest_side.sh")


def run(command, timeout=300, **kwargs):
    """Runs a command of the host's side (a build, cpio, ldd) to its end, its output kept, no input."""
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          check=False, timeout=timeout, **kwargs)


def copy_shared_libraries(listed, root):
    """Each library in a loader's list (`ldd`'s output, or `ld.so --list`'s), at the same path in the
    guest's root."""
    for line in listed.splitlines():
        parts = line.split()
        path = parts[2] if len(parts) >= 3 and parts[1] == "=>" else parts[0]
        if not path.startswith("/"):
            continue  # the vDSO, which the kernel brings
        target = root / path.lstrip("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(Path(path).resolve(), target)


def pack_cpio(root, archive):
    """Every file under `root` into a newc archive owned by root, as the kernel unpacks an initramfs."""
    files = sorted(str(p.relative_to(root)) for p in root.rglob("*"))
    with archive.open("wb") as out:
        packed = subprocess.run(["cpio", "-o", "-H", "newc", "-R", "0:0", "--quiet"], cwd=root,
                                input="\n".join(files).encode() + b"\n", stdout=out, stderr=subprocess.PIPE,
                                check=False)
    assert packed.returncode == 0, packed.stderr.decode()
    return archive


PANIC = b"end Kernel panic - not syncing"


def run_to_end(command, console, timeout, while_running=None):
    """Runs QEMU with its console into the file `console` until the guest powers off (or resets, with
    -no-reboot); a guest still running after `timeout` seconds is killed and fails the test.
    `while_running`, where given, is called about ten times a second meanwhile. Gives the seconds
    that the run took."""
    started = time.monotonic()
    with console.open("wb") as out, console.open("rb") as written:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        tail = b""
        while process.poll() is None:
            # A guest whose kernel has panicked before its watchdog was loaded never resets: it is
            # told at once rather than at the end of the bound.
            tail = tail[-len(PANIC):] + written.read()
            panicked = PANIC in tail
            if panicked or time.monotonic() - started > timeout:
                process.kill()
                process.wait()
                happened = "the guest's kernel panicked" if panicked else f"the guest did not end within {timeout} s"
                pytest.fail(f"{happened}; its console is in {console}")
            time.sleep(0.1)
            if while_running is not None:
                while_running(time.monotonic() - started)
    return time.monotonic() - started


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


def markers(files, fields=2):
    """The guest's file "markers": one line per step, its number first, as a tuple of `fields` parts
    (the number as an int)."""
    found = []
    for line in files.get("markers", b"").decode().splitlines():
        number, *rest = line.split(" ", fields - 1)
        found.append((int(number), *rest))
    return found


class GuestFiles:
    """The guest's files, read as the tests read them."""

    def __init__(self, files):
        self.files = files

    def text(self, name):
        return self.files.get(name, b"").decode(errors="replace").strip()

    def lines(self, name):
        """The lines of a run's standard output, each ended by CR LF."""
        lines = self.files[f"{name}.out"].split(b"\r\n")
        assert lines.pop() == b"", self.files[f"{name}.out"]
        return lines
