# SPDX-License-Identifier: GPL-2.0-or-later
"""Makes the installer, tessaline-VERSION-winBITS-setup.exe, with CPack as a user of the build
would, and checks it: as a file (the Windows it asks for, and for the 32-bit one every function it
imports, against what XP SP3 offers), and, where Wine can run it, installed silently into a fresh
Wine prefix with a virtual X screen: every file, Start menu entry and the installing user's Startup
entry in place, the uninstaller in Add/Remove Programs, the installed program run from its shortcuts
(the Start menu's "Stop the clock" ending the Startup entry's hidden clock, the simulator's entry
showing the time in its display window), a second install into another folder replacing the first,
and nothing left after the uninstaller.

The environment says what to check:
  TESSALINE            the built program, tessaline.exe
  TESSALINE_BITS       32 or 64, the bitness the build was made for
  TESSALINE_CPACK      the cpack command, and TESSALINE_CPACK_CONFIG the build's CPackConfig.cmake
  TESSALINE_VERSION    the version in the installer's name
  TESSALINE_DOUBLES    the directory with the port library's doubles (full/, ...)
  TESSALINE_WINE       the Wine loader that runs the installer, when one can here; for the 32-bit
                       one a command (qemu-i386 and 32-bit Wine), with TESSALINE_WINE_BOOT the
                       64-bit loader that makes the prefix (32-bit helpers then run through
                       binfmt_misc, see scripts/binfmt-i386.sh)

Run with: /usr/bin/python3 -m pytest -q check_installer.py
"""

import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

import pytest
from PIL import Image

from check_exe import PeFile

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "simulator" / "tests"))
from digit_groups import DECIMAL_GLYPHS, read_window_digits  # noqa: E402
from port_double import without_double_settings  # noqa: E402
from xvfb import virtual_screen  # noqa: E402

PROGRAM = Path(os.environ["TESSALINE"])
BITS = int(os.environ["TESSALINE_BITS"])
VERSION = os.environ["TESSALINE_VERSION"]
WINE = shlex.split(os.environ.get("TESSALINE_WINE", ""))
WINE_BOOT = os.environ.get("TESSALINE_WINE_BOOT") or (WINE[-1] if WINE else "")
DOUBLE = Path(os.environ.get("TESSALINE_DOUBLES", ".")) / "full" / "inpout32.dll"

# The 32-bit loader runs in qemu-i386: WINE is then the emulator followed by the loader.
EMULATOR = WINE[0] if len(WINE) > 1 else ""
BINFMT_HELPER = Path(__file__).resolve().parents[2] / "scripts" / "binfmt-i386.sh"
BINFMT_ENTRY = Path("/proc/sys/fs/binfmt_misc/tessaline-i386")

NAME = f"tessaline-{VERSION}-win{BITS}"
needs_wine = pytest.mark.skipif(not WINE, reason="no Wine that runs this installer here")

# Where a Wine prefix keeps what Windows keeps in Program Files, the all-users Start menu and the
# user's own Start menu.
PROGRAM_FILES = "drive_c/Program Files" if BITS == 64 else "drive_c/Program Files (x86)"
PROGRAMS_MENU = "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
USERS_PROGRAMS_MENUS = "drive_c/users/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
INSTALLED = "C:\\Program Files\\Tessaline" if BITS == 64 else "C:\\Program Files (x86)\\Tessaline"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaline"
SW_SHOWNORMAL, SW_SHOWMINIMIZED, SW_SHOWMINNOACTIVE = 1, 2, 7
# The registry's views on 64-bit Windows, as reg.exe names them: the setup's own and the other
# word size's, where the other setup records its installation.
OWN_VIEW, OTHER_VIEW = ("/reg:64", "/reg:32") if BITS == 64 else ("/reg:32", "/reg:64")

# Start menu entry: (arguments of tessaline.exe, how its window shows); the port address as {port}.
MENU = {
    "Tessaline clock on the virtual port.lnk": ("/v", SW_SHOWNORMAL),
    "Pinout test.lnk": ("/t /o {port}", SW_SHOWNORMAL),
    "Pinout diagram.lnk": ("/s 1", SW_SHOWNORMAL),
    "Clock diagram.lnk": ("/s 2", SW_SHOWNORMAL),
    "About Tessaline.lnk": ("/a", SW_SHOWNORMAL),
    "Stop the clock.lnk": ("/q", SW_SHOWMINNOACTIVE),  # NSIS writes its SW_SHOWMINIMIZED so
}
OTHER_MENU = {"Read me.lnk": "README.txt", "Uninstall Tessaline.lnk": "Uninstall.exe"}
# The display simulator's entry: its own copy of the program and the simulated port library, in a
# folder of their own, started by a batch file that opens the display window first.
SIMULATOR_ENTRY = "Try the clock without hardware.lnk"
SIMULATOR_FILES = {"simulator/tessaline.exe", "simulator/inpout32.dll", "simulator/tessaline-display.exe",
                   "simulator/try-the-clock.cmd"}
STATUS_LINE_END = b" OK\r\n"
LOGON_ENTRY = "Tessaline clock.lnk"


# --- The installer as a file -------------------------------------------------------------------------

@pytest.fixture(scope="module")
def installer(tmp_path_factory):
    directory = tmp_path_factory.mktemp("installer")
    subprocess.run([os.environ["TESSALINE_CPACK"], "-G", "NSIS", "--config", os.environ["TESSALINE_CPACK_CONFIG"],
                    "-B", str(directory)], check=True, capture_output=True, timeout=300)
    return directory / f"{NAME}-setup.exe"


def test_installer_is_a_windows_program_of_the_build_bitness(installer):
    # The 64-bit installer is a 64-bit program, which Wine's 64-bit loader runs here; the 32-bit one
    # runs on every Windows.
    pe = PeFile(installer)
    assert pe.magic == {32: 0x10B, 64: 0x20B}[BITS]
    assert pe.subsystem == 2  # a window, not a console


# What the 32-bit installer imports, its stub and the plugins that it unpacks and loads at run time
# (nsDialogs and System for the port page, nsExec to stop running clocks, UserInfo to check for an
# administrator): each function has Windows 2000 Professional or older as its "Minimum supported
# client" in Microsoft's API documentation, or, for msvcrt.dll, is in the C run-time of Visual C++ 6,
# the system's msvcrt.dll on XP. NSIS looks up what later systems added at run time. A new import
# fails the check until it is looked up and added.
XP_IMPORTS = {
    "advapi32.dll": """
        AdjustTokenPrivileges AllocateAndInitializeSid EqualSid FreeSid GetTokenInformation GetUserNameW
        InitializeSecurityDescriptor IsTextUnicode LookupPrivilegeValueW OpenProcessToken OpenThreadToken
        RegCloseKey RegCreateKeyExW RegDeleteKeyW RegDeleteValueW RegEnumKeyW RegEnumValueW RegOpenKeyExW
        RegQueryValueExW RegSetValueExW SetSecurityDescriptorDacl""",
    "comctl32.dll": "ImageList_AddMasked ImageList_Create ImageList_Destroy InitCommonControls",
    "comdlg32.dll": "CommDlgExtendedError GetOpenFileNameW GetSaveFileNameW",
    "gdi32.dll": """
        CreateBrushIndirect CreateFontIndirectW DeleteObject GetDeviceCaps SelectObject SetBkColor SetBkMode
        SetTextColor""",
    "kernel32.dll": """
        CloseHandle CompareFileTime CopyFileW CreateDirectoryW CreateFileMappingW CreateFileW CreatePipe
        CreateProcessW CreateThread DeleteCriticalSection DeleteFileW EnterCriticalSection ExitProcess
        ExpandEnvironmentStringsW FindClose FindFirstFileW FindNextFileW FreeLibrary GetCommandLineW
        GetCurrentDirectoryW GetCurrentProcess GetCurrentThread GetDiskFreeSpaceW GetExitCodeProcess
        GetFileAttributesW GetFileSize GetFullPathNameW GetLastError GetModuleFileNameW GetModuleHandleA
        GetModuleHandleW GetPrivateProfileStringW GetProcAddress GetProcessHeap GetShortPathNameW
        GetStartupInfoW GetSystemDirectoryW GetTempFileNameW GetTempPathW GetTickCount GetVersion
        GetVersionExW GetWindowsDirectoryW GlobalAlloc GlobalFree GlobalLock GlobalReAlloc GlobalSize
        GlobalUnlock HeapAlloc HeapFree HeapReAlloc InitializeCriticalSection IsDBCSLeadByteEx
        LeaveCriticalSection LoadLibraryA LoadLibraryExW LoadLibraryW MapViewOfFile MoveFileExW MoveFileW
        MulDiv MultiByteToWideChar PeekNamedPipe ReadFile RemoveDirectoryW SearchPathW SetCurrentDirectoryW
        SetEnvironmentVariableW SetErrorMode SetFileAttributesW SetFilePointer SetFileTime Sleep
        TerminateProcess TlsGetValue UnmapViewOfFile VirtualAlloc VirtualFree VirtualProtect VirtualQuery
        WaitForSingleObject WideCharToMultiByte WritePrivateProfileStringW WriteFile lstrcatW lstrcmpW
        lstrcmpiA lstrcmpiW lstrcpyA lstrcpyW lstrcpynW lstrlenA lstrlenW""",
    "msvcrt.dll": "_amsg_exit _initterm _iob _lock _unlock abort calloc free fwrite realloc strlen strncmp vfprintf",
    "ole32.dll": "CLSIDFromString CoCreateInstance CoTaskMemFree IIDFromString OleInitialize OleUninitialize "
                 "StringFromGUID2",
    "shell32.dll": """
        SHBrowseForFolderW SHFileOperationW SHGetFileInfoW SHGetPathFromIDListW SHGetSpecialFolderLocation
        ShellExecuteExW""",
    "user32.dll": """
        AppendMenuW BeginPaint CallWindowProcW CharNextA CharNextW CharPrevW CheckDlgButton CloseClipboard
        CreateDialogParamW CreatePopupMenu CreateWindowExW DefWindowProcW DestroyWindow DialogBoxParamW
        DispatchMessageW DrawFocusRect DrawTextW EmptyClipboard EnableMenuItem EnableWindow EndDialog
        EndPaint ExitWindowsEx FillRect FindWindowExW GetClassInfoW GetClientRect GetDC GetDlgItem
        GetDlgItemTextW GetMessagePos GetMessageW GetPropW GetSysColor GetSystemMenu GetSystemMetrics
        GetWindowLongW GetWindowRect GetWindowTextW InvalidateRect IsDialogMessageW IsWindow IsWindowEnabled
        IsWindowVisible KillTimer LoadCursorW LoadImageW MapDialogRect MapWindowPoints MessageBoxIndirectW
        OpenClipboard PeekMessageW PostQuitMessage RegisterClassW ReleaseDC RemovePropW ScreenToClient
        SendMessageTimeoutW SendMessageW SetClassLongW SetClipboardData SetCursor SetDlgItemTextW
        SetForegroundWindow SetPropW SetTimer SetWindowLongW SetWindowPos SetWindowTextW ShowWindow
        SystemParametersInfoW TrackPopupMenu TranslateMessage wsprintfA wsprintfW""",
}
XP_FUNCTIONS = {(dll, name) for dll, names in XP_IMPORTS.items() for name in names.split()}
PLUGINS = ["nsDialogs", "System", "nsExec", "UserInfo"]


def nsis_directory():
    """Where makensis takes its stubs and plugins from, as it tells."""
    info = subprocess.run(["makensis", "-HDRINFO"], capture_output=True, text=True, timeout=60).stdout
    return Path(next(word.split("=", 1)[1] for word in info.replace(",", " ").split() if word.startswith("NSISDIR=")))


@pytest.mark.skipif(BITS != 32, reason="XP runs the 32-bit installer only")
@pytest.mark.parametrize("part", ["installer", *PLUGINS])
def test_32_bit_installer_imports_only_what_windows_xp_exports(installer, part):
    path = installer if part == "installer" else nsis_directory() / "Plugins" / "x86-unicode" / f"{part}.dll"
    pe = PeFile(path)
    assert pe.magic == 0x10B
    assert pe.os_version <= (5, 1) and pe.subsystem_version <= (5, 1), (pe.os_version, pe.subsystem_version)
    assert sorted(f"{dll}!{name}" for dll, name in pe.imported_functions() if (dll, name) not in XP_FUNCTIONS) == []


# --- Installed, run and uninstalled under Wine ------------------------------------------------------

def read_shortcut(path):
    """A Windows shortcut (.lnk): {"target", "arguments", "directory", "show"}."""
    data = path.read_bytes()
    assert struct.unpack_from("<I", data)[0] == 0x4C
    flags, = struct.unpack_from("<I", data, 0x14)
    show, = struct.unpack_from("<I", data, 0x3C)
    at = 0x4C
    if flags & 0x01:  # the target as an item list: skipped, the link information says it plainly
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = ""
    if flags & 0x02:
        size, header, info_flags, _, base, _, suffix = struct.unpack_from("<7I", data, at)
        if info_flags & 0x01:
            target = (data[at + base:data.index(b"\0", at + base)]
                      + data[at + suffix:data.index(b"\0", at + suffix)]).decode("mbcs" if os.name == "nt" else "latin-1")
        at += size
    strings = {}
    for bit, name in ((0x04, "name"), (0x08, "relative"), (0x10, "directory"), (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count, = struct.unpack_from("<H", data, at)
            width = 2 if flags & 0x80 else 1
            # Wine counts the string's terminating zero too; Windows does not.
            strings[name] = data[at + 2:at + 2 + count * width].decode("utf-16-le" if width == 2 else "latin-1")
            strings[name] = strings[name].rstrip("\0")
            at += 2 + count * width
    return {"target": target, "arguments": strings.get("arguments", ""), "directory": strings.get("directory", ""),
            "show": show}


class Wine:
    """A fresh Wine prefix of this module's own, and programs run in it."""

    def __init__(self, prefix, display):
        self.prefix = prefix
        # No Mono or Gecko offer, and no menu entries for the host's desktop from the shortcuts; the
        # windows go to a virtual screen of the module's own.
        self.env = without_double_settings(dict(
            os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
            WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", DISPLAY=display))
        if EMULATOR:
            # The loader would re-execute itself through its preloader, a 32-bit program the kernel
            # cannot run.
            self.env["WINELOADERNOEXEC"] = "1"
        self.server = str(Path(WINE_BOOT).with_name("wineserver"))

    def run(self, *command, timeout=300):
        """Runs `command` in the prefix to its end: (exit code, standard output). Output goes through
        files: Wine's helper processes inherit the handles and would hold a pipe open. What Wine says
        on standard error (its own fatal errors come even with WINEDEBUG=-all) goes to the test's, for
        the report of a run that failed."""
        with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
            code = subprocess.run([*WINE, *command], env=self.env, stdin=subprocess.DEVNULL, stdout=output,
                                  stderr=errors, timeout=timeout).returncode
            errors.seek(0)
            said = errors.read()
            if said:
                sys.stderr.write(f"{shlex.join(map(str, command))}: exit {code}\n{said.decode(errors='replace')}")
            output.seek(0)
            return code, output.read()

    def start(self, *command, output):
        return subprocess.Popen([*WINE, *command], env=self.env, stdin=subprocess.PIPE, stdout=output,
                                stderr=subprocess.DEVNULL)

    def wait(self):
        """Waits until every program of the prefix has ended, the uninstaller's copy among them."""
        subprocess.run([self.server, "-w"], env=self.env, timeout=300)

    def end(self):
        subprocess.run([self.server, "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)

    def path(self, windows_path):
        """Where the prefix keeps `windows_path` (C:\\...)."""
        assert windows_path[:3].upper() == "C:\\"
        return self.prefix / "drive_c" / windows_path[3:].replace("\\", "/")

    def registry_key(self, key, view=OWN_VIEW):
        """The values of `key` in the registry's `view` as reg query lists them: {name: data}, None
        when there is no such key."""
        code, output = self.run("reg", "query", key, view)
        if code != 0:
            return None
        values = {}
        for line in output.decode("utf-8", "replace").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2]
        return values

    def registry_types(self, key, view=OWN_VIEW):
        """The types of the values of `key`: {name: REG_...}."""
        output = self.run("reg", "query", key, view)[1].decode("utf-8", "replace")
        return {parts[0]: parts[1] for parts in (line.strip().split(None, 2) for line in output.splitlines())
                if len(parts) == 3 and parts[1].startswith("REG_")}

    def screenshot(self, path):
        """The virtual screen as a picture, also kept at `path` for a person to look at."""
        shot = subprocess.run(f"xwd -root -silent | convert xwd:- '{path}'", shell=True, env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        assert shot.returncode == 0
        return Image.open(path).convert("RGB")


@pytest.fixture(scope="module")
def binfmt():
    """Under the emulator, the kernel hands the 32-bit programs that Wine starts (the prefix's
    helpers, the uninstaller's copy of itself, tessaline.exe /q) to qemu-i386 through a binfmt_misc
    entry, held while this module runs; it needs root. Nothing to do for the 64-bit loader."""
    if not EMULATOR:
        yield
        return
    held_before = BINFMT_ENTRY.exists()
    registered = subprocess.run([str(BINFMT_HELPER), "register", EMULATOR], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, check=False)
    if registered.returncode != 0:
        pytest.skip(f"32-bit Wine cannot start programs without root: {registered.stderr.strip()}")
    yield
    if not held_before:
        subprocess.run([str(BINFMT_HELPER), "remove"], stdin=subprocess.DEVNULL, capture_output=True, check=False)


@pytest.fixture(scope="module")
def screen():
    with virtual_screen("640x480") as display:
        yield display


@pytest.fixture(scope="module")
def wine(tmp_path_factory, binfmt, screen):
    prefix = tmp_path_factory.mktemp("wine") / "prefix"
    made = Wine(prefix, screen)
    # The prefix is made by the 64-bit loader, a 64-bit Windows; a 32-bit installer runs in it as on
    # 64-bit Windows, with its files in Program Files (x86).
    subprocess.run([WINE_BOOT, "wineboot", "--init"], env=made.env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900, check=True)
    made.wait()
    yield made
    made.end()


def traces_of_tessaline(wine):
    """Every file or folder of the prefix, and every line of its registry, that names Tessaline."""
    found = [str(path.relative_to(wine.prefix)) for path in (wine.prefix / "drive_c").rglob("*")
             if "tessaline" in path.name.lower()]
    for hive in wine.prefix.glob("*.reg"):
        found += [f"{hive.name}: {line}" for line in hive.read_text(errors="replace").splitlines()
                  if "tessaline" in line.lower()]
    return found


def zip_files():
    """The files of the zip download, which the installer installs too."""
    with tempfile.TemporaryDirectory() as directory:
        subprocess.run([os.environ["TESSALINE_CPACK"], "-G", "ZIP", "--config", os.environ["TESSALINE_CPACK_CONFIG"],
                        "-B", directory], check=True, capture_output=True, timeout=300)
        with zipfile.ZipFile(Path(directory) / f"{NAME}.zip") as archive:
            return {name.split("/", 1)[1] for name in archive.namelist() if not name.endswith("/")}


def menu_folder(wine):
    return wine.prefix / PROGRAMS_MENU / "Tessaline"


def startup_entries(wine):
    """The entries of the Startup folders: (those of all users, those of users of their own)."""
    def entries(menus):
        return [path for menu in menus if menu.is_dir() for folder in menu.iterdir()
                if folder.name.lower() == "startup" for path in folder.iterdir()]
    return entries([wine.prefix / PROGRAMS_MENU]), entries(wine.prefix.glob(USERS_PROGRAMS_MENUS))


def shortcut_command(wine, name):
    """The command that the Start menu's entry `name` runs, as a list: program, arguments."""
    shortcut = read_shortcut(menu_folder(wine) / name)
    return [shortcut["target"], *shortcut["arguments"].split()]


def run_clock(wine, command, seconds=3):
    """Runs the clock command (a list: program, arguments) for a few seconds, then ends it with the
    Start menu's "Stop the clock", as a user would: (exit code, output)."""
    with tempfile.TemporaryFile() as output:
        clock = wine.start(*command, output=output)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            output.seek(0)
            if output.read().count(STATUS_LINE_END) >= 2 * seconds or clock.poll() is not None:
                break
            time.sleep(0.2)
        assert wine.run(*shortcut_command(wine, "Stop the clock.lnk"))[0] == 0
        code = clock.wait(timeout=60)
        output.seek(0)
        return code, output.read()


def assert_installed(wine, port, logon, installed=INSTALLED):
    folder = wine.path(installed)
    expected = zip_files() | {"Uninstall.exe"}
    assert {"tessaline.exe", "README.txt", "pinout.png", "clock.png"} | SIMULATOR_FILES <= expected
    assert {str(path.relative_to(folder)) for path in folder.rglob("*") if path.is_file()} == expected
    assert (folder / "tessaline.exe").read_bytes() == PROGRAM.read_bytes()

    menu = menu_folder(wine)
    assert {path.name for path in menu.iterdir()} == set(MENU) | set(OTHER_MENU) | {SIMULATOR_ENTRY}
    for name, (arguments, show) in MENU.items():
        shortcut = read_shortcut(menu / name)
        assert shortcut == {"target": f"{installed}\\tessaline.exe", "arguments": arguments.format(port=port),
                            "directory": installed, "show": show}, name
    for name, file in OTHER_MENU.items():
        assert read_shortcut(menu / name)["target"] == f"{installed}\\{file}"
    assert read_shortcut(menu / SIMULATOR_ENTRY) == {
        "target": f"{installed}\\simulator\\try-the-clock.cmd", "arguments": "",
        "directory": f"{installed}\\simulator", "show": SW_SHOWNORMAL}

    # The logon entry is the installing user's own: never one for every user, which would start a
    # clock in each session of a logged-on user, all on the one port.
    for_all, own = startup_entries(wine)
    assert for_all == []
    if logon:
        assert [path.name for path in own] == [LOGON_ENTRY]
        shortcut = read_shortcut(own[0])
        assert shortcut["target"] == f"{installed}\\tessaline.exe"
        assert shortcut["arguments"] == f"/h /o {port}"
        assert shortcut["show"] in (SW_SHOWMINIMIZED, SW_SHOWMINNOACTIVE)
    else:
        assert own == []

    key = wine.registry_key(UNINSTALL_KEY)
    assert key is not None, "no entry in Add/Remove Programs"
    assert key["DisplayName"] == f"Tessaline {VERSION} ({BITS}-bit)"
    assert key["DisplayVersion"] == VERSION
    assert key["UninstallString"] == f'"{installed}\\Uninstall.exe"'
    assert key["QuietUninstallString"] == f'"{installed}\\Uninstall.exe" /S'
    assert key["InstallLocation"] == installed
    # One entry in Add/Remove Programs: none in the other word size's view.
    assert wine.registry_key(UNINSTALL_KEY, OTHER_VIEW) is None


def uninstall(wine, installed=INSTALLED):
    code, _ = wine.run(f"{installed}\\Uninstall.exe", "/S")
    assert code == 0
    wine.wait()
    assert traces_of_tessaline(wine) == []
    assert wine.registry_key(UNINSTALL_KEY) is None


@needs_wine
def test_silent_install_runs_the_program_and_uninstalls_without_a_trace(installer, wine):
    assert traces_of_tessaline(wine) == []
    code, _ = wine.run(str(installer), "/S")
    assert code == 0
    assert_installed(wine, "378", logon=True)

    # The Start menu's clock runs on the virtual port, and its About screen tells who made it.
    code, output = run_clock(wine, shortcut_command(wine, "Tessaline clock on the virtual port.lnk"))
    assert code == 0 and output.count(STATUS_LINE_END) >= 2, output[-300:]
    code, output = wine.run(*shortcut_command(wine, "About Tessaline.lnk"))
    assert code == 0 and b"Version " in output and b"Press enter to return..." in output, output

    # The Startup entry's clock, with a port library put beside the program as README.txt says:
    # the clock on the port at 378, its window hidden, until the Start menu's "Stop the clock".
    shortcut = read_shortcut(startup_entries(wine)[1][0])
    library = wine.path(INSTALLED) / "inpout32.dll"
    library.write_bytes(DOUBLE.read_bytes())
    try:
        code, output = run_clock(wine, [shortcut["target"], *shortcut["arguments"].split()])
    finally:
        library.unlink()
    assert code == 0 and output.count(STATUS_LINE_END) >= 2, output[-300:]

    # README.txt tells where the program is, for a /q typed in a command prompt, which does not
    # search that folder.
    readme = (wine.path(INSTALLED) / "README.txt").read_text()
    assert f'"{INSTALLED}\\tessaline" /q' in readme

    uninstall(wine)


@needs_wine
@pytest.mark.parametrize("arguments, port, logon", [
    (["/PORT=3bc"], "3bc", True),
    (["/NOLOGON"], "378", False),
    (["/PORT=278", "/NOLOGON"], "278", False),
])
def test_silent_install_takes_the_port_and_leaves_out_the_logon_entry(installer, wine, arguments, port, logon):
    code, _ = wine.run(str(installer), "/S", *arguments)
    assert code == 0
    assert_installed(wine, port, logon)
    uninstall(wine)


@needs_wine
@pytest.mark.parametrize("address", ["", "12345", "37G", "0x378"])
def test_silent_install_refuses_a_port_that_is_no_address(installer, wine, address):
    code, _ = wine.run(str(installer), "/S", f"/PORT={address}")
    assert code == 87  # ERROR_INVALID_PARAMETER
    wine.wait()
    assert traces_of_tessaline(wine) == []


def move_to_other_view(wine, key):
    """Moves `key` from the setup's own view of the registry to the other word size's, where the
    other setup would have recorded its installation."""
    values, types = wine.registry_key(key), wine.registry_types(key)
    for name, data in values.items():
        assert wine.run("reg", "add", key, "/v", name, "/t", types[name], "/d", data, "/f", OTHER_VIEW)[0] == 0
    assert wine.run("reg", "delete", key, "/f", OWN_VIEW)[0] == 0
    assert wine.registry_key(key, OTHER_VIEW) == values and wine.registry_key(key) is None


@needs_wine
@pytest.mark.parametrize("recorded_in", ["own view", "other word size's view"])
def test_a_second_install_into_another_folder_replaces_the_first(installer, wine, recorded_in):
    assert wine.run(str(installer), "/S", "/PORT=278")[0] == 0
    first = wine.path(INSTALLED)
    # The user's port library beside the first one's program.
    (first / "inpout32.dll").write_bytes(DOUBLE.read_bytes())
    if recorded_in != "own view":
        move_to_other_view(wine, UNINSTALL_KEY)

    second = "C:\\Tessaline2"
    code, _ = wine.run(str(installer), "/S", f"/D={second}")
    assert code == 0
    wine.wait()
    # One installation, whichever setup ran last: the first folder gone, the port library with the
    # second one's program, one Start menu folder, one logon entry, one entry in Add/Remove Programs.
    assert not first.exists(), sorted(str(path) for path in first.rglob("*"))
    library = wine.path(second) / "inpout32.dll"
    assert library.read_bytes() == DOUBLE.read_bytes()
    library.unlink()
    assert_installed(wine, "378", logon=True, installed=second)
    uninstall(wine, second)


def expected_digits(moment):
    """What the display shows for the hours and for the minutes of `moment` (a struct_time):
    (tens, ones, point lit), the point lit with the minutes."""
    return {(DECIMAL_GLYPHS[value // 10], DECIMAL_GLYPHS[value % 10], minutes)
            for value, minutes in ((moment.tm_hour, False), (moment.tm_min, True))}


@needs_wine
def test_the_simulator_entry_shows_the_time_in_the_display_window(installer, wine, tmp_path):
    assert wine.run(str(installer), "/S", "/NOLOGON")[0] == 0
    command = shortcut_command(wine, SIMULATOR_ENTRY)
    shots = Path(os.environ.get("TESSALINE_SHOTS", tmp_path))
    shots.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryFile() as output:
        # Started as the shortcut starts it: Windows itself hands a batch file to cmd.exe, with its
        # path quoted whole ("cmd /c" with the path alone drops the quotes around "(x86)").
        clock = wine.start(*command, output=output)
        try:
            # The hours with the point dark and the minutes with it lit, each read off a picture of
            # the screen; the time taken before and after each picture, so that a minute's turn
            # between them is no fault.
            seen, last = set(), None
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                before = time.localtime()
                try:
                    last = read_window_digits(wine.screenshot(tmp_path / "screen.png"))
                except AssertionError as error:
                    last = str(error)
                possible = expected_digits(before) | expected_digits(time.localtime())
                if last in possible:
                    seen.add(last[2])
                    # Kept for a person to look at.
                    shutil.copy(tmp_path / "screen.png", shots / f"simulator-entry-{'minutes' if last[2] else 'hours'}.png")
                    if seen == {False, True}:
                        break
                time.sleep(0.2)
            assert seen == {False, True}, f"the display did not show the time; last seen {last}"
        finally:
            assert wine.run(*shortcut_command(wine, "Stop the clock.lnk"))[0] == 0
            assert clock.wait(timeout=60) == 0
        output.seek(0)
        # The simulated port reads back what was written.
        assert output.read().count(STATUS_LINE_END) >= 2
    # The uninstaller closes the display window, which would hold its program open.
    uninstall(wine)
