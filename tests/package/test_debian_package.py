# SPDX-License-Identifier: GPL-2.0-or-later
"""The install: `cmake --install` into a prefix of its own, and the Debian package that cpack builds,
installed with dpkg, used, and removed again without a trace.

The installed program must find the installed port library by itself, in its private directory: run
without /v, it loads the library, whose one line on standard error says that the port cannot be
had (no test needs a port), while the status lines go on.

TESSALINE_BUILD_DIR names the configured and built build tree.
"""

import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "docs"))
from markdown_links import broken, is_external, links  # noqa: E402

BUILD = Path(os.environ.get("TESSALINE_BUILD_DIR", "build/default")).resolve()
PACKAGE = "tessaline"
DEB_NAME = "tessaline_1.0.0_amd64.deb"
# The documentation as installed under share/doc/tessaline, with the pictures its documents show.
DOCUMENTS = ("README.md", "doc/building-the-clock.md", "doc/reference.md", "doc/developing.md",
             "copyright", "changelog.gz", "doc/images/clock.png", "doc/images/pinout.png",
             "doc/images/display-simulator.png", "doc/images/schematic.png", "doc/images/schematic.svg",
             "doc/images/schematic-pi.png", "doc/images/breadboard.png")


def private_runtime_dir(tmp_path):
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700, parents=True)
    return runtime


def run(command, **kwargs):
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=300, check=False, **kwargs)


def dpkg(*args):
    """dpkg, waiting its turn while another package tool holds the dpkg database's lock."""
    deadline = time.monotonic() + 600
    while True:
        result = run(["dpkg", *args])
        if b"dpkg frontend lock" not in result.stderr and b"dpkg status database is locked" not in result.stderr:
            return result
        if time.monotonic() > deadline:
            return result
        time.sleep(2)


def run_clock_until_stopped(program, runtime, lines=4):
    """Runs the clock without /v until it has printed `lines` status lines, stops it with /q the way
    a user would, and gives back its standard output, standard error and exit code."""
    env = dict(os.environ, TESSALINE_STATE_DIR=str(runtime))
    for name in ("LD_LIBRARY_PATH", "LD_PRELOAD", "LIBIEEE1284_DEBUG", "TESSALINE_FTDI"):
        env.pop(name, None)
    with tempfile.TemporaryFile() as stderr:
        clock = subprocess.Popen([str(program), "/d", "50"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=stderr, env=env, cwd=runtime)
        output = b""
        try:
            deadline = time.monotonic() + 15
            while output.count(b"\r\n") < lines and time.monotonic() < deadline:
                ready, _, _ = select.select([clock.stdout], [], [], deadline - time.monotonic())
                chunk = os.read(clock.stdout.fileno(), 65536) if ready else b""
                if not chunk:
                    break
                output += chunk
            assert run([str(program), "/q"], env=env).returncode == 0
            code = clock.wait(15)
            output += clock.stdout.read()
        finally:
            if clock.poll() is None:
                clock.kill()
                clock.wait()
        stderr.seek(0)
        return output, stderr.read().decode(), code


def assert_the_library_was_loaded(output, report, code):
    assert code == 0
    assert output.count(b"\r\n") >= 4, output
    assert b"WARNING OUTPUT BYTE DOESN'T REMEMBER WHAT IT WAS SET TO!\r\n" in output, output
    assert b"EOSError" not in output, output
    assert report.startswith("libinpout32: "), report


NO_CHIP_NAMED = "libinpout32: no FTDI device is named in TESSALINE_FTDI (FTDI devices seen: "


def assert_the_ftdi_library_was_loaded(output, report, code):
    """tessaline-ftdi ran the program on the FTDI chip's library, which, with no chip named, says so."""
    assert_the_library_was_loaded(output, report, code)
    assert report.startswith(NO_CHIP_NAMED), report


def test_cmake_install_puts_program_library_and_man_page_in_place(tmp_path):
    prefix = tmp_path / "prefix"
    installed = run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)])
    assert installed.returncode == 0, installed.stderr.decode()

    program = prefix / "bin" / "tessaline"
    assert program.is_file()
    assert (prefix / "lib" / "tessaline" / "libinpout32.so").is_file()
    assert not (prefix / "bin" / "libinpout32.so").exists()
    documents = prefix / "share" / "doc" / "tessaline"
    for document in DOCUMENTS:
        assert (documents / document).is_file(), document
    # The documents' pictures lie where their links point, and the documents reach one another;
    # links into the source tree (the man page's source, the scripts) are for readers of the source.
    def installed_target(link):
        """Whether the link points at a picture or a document that the install carries."""
        where = os.path.dirname(os.path.relpath(link.document, documents))
        target = os.path.normpath(os.path.join(where, link.target.partition("#")[0]))
        return link.is_picture or target in DOCUMENTS

    followed = [link for name in DOCUMENTS if name.endswith(".md")
                for link in links(documents / name) if not is_external(link.target) and installed_target(link)]
    assert sum(link.is_picture for link in followed) >= 3 and sum(not link.is_picture for link in followed) >= 3
    assert [problem for link in followed if (problem := broken(link))] == []
    man = run(["man", "-w", "tessaline"], env=dict(os.environ, MANPATH=str(prefix / "share" / "man")))
    assert man.stdout.decode().strip() == str(prefix / "share" / "man" / "man1" / "tessaline.1.gz")

    assert_the_library_was_loaded(*run_clock_until_stopped(program, private_runtime_dir(tmp_path)))
    # The FTDI chip's library beside it, in a folder of its own, which tessaline-ftdi picks.
    assert (prefix / "lib" / "tessaline-ftdi" / "libinpout32.so").is_file()
    assert_the_ftdi_library_was_loaded(*run_clock_until_stopped(prefix / "bin" / "tessaline-ftdi",
                                                                private_runtime_dir(tmp_path / "ftdi")))


@pytest.fixture
def deb(tmp_path):
    """The package, built by cpack from the build tree into a directory of the test's own."""
    packed = run(["cpack", "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(tmp_path / "cpack")])
    assert packed.returncode == 0, packed.stdout.decode() + packed.stderr.decode()
    path = tmp_path / "cpack" / DEB_NAME
    assert path.is_file(), sorted(p.name for p in (tmp_path / "cpack").iterdir())
    return path


def package_field(deb, field):
    return run(["dpkg-deb", "-f", str(deb), field]).stdout.decode().strip()


def is_known(package):
    """Whether dpkg has the package installed, or a record of it left from an earlier removal."""
    return run(["dpkg-query", "-W", package]).returncode == 0


@pytest.mark.skipif(os.geteuid() != 0, reason="dpkg -i needs root")
@pytest.mark.skipif(shutil.which("dpkg") is None, reason="no dpkg on this machine")
def test_the_debian_package_installs_works_and_removes_cleanly(deb, tmp_path):
    if is_known(PACKAGE):
        pytest.skip("dpkg knows a tessaline package on this machine already; the test leaves it alone")
    assert shutil.which("man"), "man-db is missing: scripts/install-dependencies.sh installs it"
    assert package_field(deb, "Package") == PACKAGE
    assert package_field(deb, "Version") == "1.0.0"
    assert package_field(deb, "Maintainer") == "quorvantine <tessaline@example.invalid>"
    assert "libieee1284-3" in package_field(deb, "Depends")
    assert "mawk" in package_field(deb, "Depends")
    assert "libftdi1-2" in package_field(deb, "Depends")
    # The service's maintainer scripts, and no ldconfig call: the port library's private directory
    # is none of ldconfig's business.
    control = run(["dpkg-deb", "--info", str(deb)]).stdout.decode()
    assert sorted(re.findall(r"\b(preinst|postinst|prerm|postrm)\b", control)) == ["postinst", "postrm", "prerm"]
    with tempfile.TemporaryDirectory() as scripts:
        assert run(["dpkg-deb", "--control", str(deb), scripts]).returncode == 0
        for script in ("postinst", "prerm", "postrm"):
            text = (Path(scripts) / script).read_text()
            assert 'units="tessaline@.service tessaline-ftdi@.service"' in text and "ldconfig" not in text, text

    installed = dpkg("-i", str(deb))
    assert installed.returncode == 0, installed.stderr.decode()
    try:
        files = [Path(line) for line in run(["dpkg-query", "-L", PACKAGE]).stdout.decode().splitlines()
                 if line.strip()]
        assert Path("/usr/bin/tessaline") in files
        assert Path("/usr/lib/tessaline/libinpout32.so") in files
        # The clock's systemd unit, naming the installed program; installed, never enabled or started.
        unit = Path("/lib/systemd/system/tessaline@.service")
        assert unit in files and Path("/usr/lib/tessaline/tessaline-service") in files
        assert ("ExecStart=/usr/lib/tessaline/tessaline-service /usr/bin/tessaline /o %i $TESSALINE_OPTIONS"
                in unit.read_text().splitlines())
        ftdi_unit = Path("/lib/systemd/system/tessaline-ftdi@.service")
        assert ftdi_unit in files and Path("/usr/bin/tessaline-ftdi") in files
        assert ("ExecStart=/usr/lib/tessaline/tessaline-service /usr/bin/tessaline-ftdi /o 378 $TESSALINE_OPTIONS"
                in ftdi_unit.read_text().splitlines())
        assert not [path for path in files if str(path).startswith("/etc/")]
        for document in DOCUMENTS:
            assert Path("/usr/share/doc/tessaline") / document in files, document
        for binary in ("/usr/bin/tessaline", "/usr/lib/tessaline/libinpout32.so",
                       "/usr/lib/tessaline-ftdi/libinpout32.so"):
            assert run(["file", "-b", binary]).stdout.decode().rstrip().endswith(", stripped"), binary

        usage = run(["tessaline", "/?"], cwd=tmp_path)
        assert usage.returncode == 0
        assert usage.stdout.startswith(b"Usage: tessaline [/a] [/o outputaddr]"), usage.stdout
        assert usage.stdout.endswith(b"/q     Quits tessaline\r\n"), usage.stdout

        man = run(["man", "-w", "tessaline"])
        assert man.stdout.decode().strip() == "/usr/share/man/man1/tessaline.1.gz", man.stderr.decode()

        assert_the_library_was_loaded(*run_clock_until_stopped(Path("/usr/bin/tessaline"),
                                                               private_runtime_dir(tmp_path)))
        assert_the_ftdi_library_was_loaded(*run_clock_until_stopped(Path("/usr/bin/tessaline-ftdi"),
                                                                    private_runtime_dir(tmp_path / "ftdi")))
    finally:
        removed = dpkg("-r", PACKAGE)
        known_after_removal = is_known(PACKAGE)
        purged = dpkg("-P", PACKAGE)
    assert removed.returncode == 0, removed.stderr.decode()
    assert [path for path in files if path.exists() and not path.is_dir()] == []
    assert not Path("/usr/lib/tessaline").exists()
    assert not Path("/usr/lib/tessaline-ftdi").exists()
    assert not Path("/usr/share/doc/tessaline").exists()
    # The postrm's purge is still to come, so dpkg keeps a record until then, and none after it.
    assert known_after_removal, "dpkg forgot the removed package before its purge"
    assert purged.returncode == 0, purged.stderr.decode()
    assert not is_known(PACKAGE), "dpkg keeps a record of the purged package"


@pytest.mark.skipif(shutil.which("dpkg") is None, reason="no dpkg on this machine")
def test_lintian_finds_no_error_in_the_package(deb):
    assert shutil.which("lintian"), "lintian is missing: scripts/install-dependencies.sh installs it"
    checked = run(["lintian", "--fail-on", "error", str(deb)])
    assert checked.returncode == 0, checked.stdout.decode() + checked.stderr.decode()
