# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks the built Windows program and the port library's doubles as files, without running them.

The environment says what to check:
  TESSALINE            the built program, tessaline.exe
  TESSALINE_BITS       32 or 64, the bitness the build was made for
  TESSALINE_RESOURCES  the resources/ directory, whose files the program must carry
  TESSALINE_DOUBLES    the directory with the port library's doubles (full/, no_inp32/, no_out32/)
  TESSALINE_CC         the build's C compiler, for the small programs that show the checks failing
  TESSALINE_SIM_DLL    the display simulator's port library, inpout32.dll, and TESSALINE_DISPLAY its
                       window, tessaline-display.exe: both go to Windows users with the program

Run with: /usr/bin/python3 -m pytest -q check_exe.py
"""

import os
import re
import struct
import subprocess
from pathlib import Path

import pytest

PROGRAM = Path(os.environ["TESSALINE"])
BITS = int(os.environ["TESSALINE_BITS"])
RESOURCES = Path(os.environ["TESSALINE_RESOURCES"])
DOUBLES = Path(os.environ["TESSALINE_DOUBLES"])
COMPILER = os.environ["TESSALINE_CC"]

RT_ICON, RT_BITMAP, RT_GROUP_ICON, RT_VERSION = 3, 2, 14, 16
NEUTRAL_LANGUAGE = 0
CONSOLE_SUBSYSTEM = 3

# bitness: optional-header magic, machine
FORMATS = {32: (0x10B, 0x14C), 64: (0x20B, 0x8664)}

# DLLs that come with Windows itself; anything else would have to be shipped beside the program.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll",
    "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "version.dll", "winmm.dll", "ws2_32.dll",
}


# --- What Windows XP offers -------------------------------------------------------------------------
# The functions the program may import, each checked to be exported by the system DLLs of Windows XP
# SP3 (32-bit), and for the 64-bit build by Windows XP Professional x64 Edition, the first Windows for
# x64 (version 5.2). A new import fails the check until it is looked up and added here.
# Sources:
#   kernel32, user32, gdi32: Microsoft's API documentation, the "Minimum supported client" given for
#     each function (the key of each group below; the documentation names nothing older than 2000).
#   msvcrt.dll: the system's C run-time, version 7.0 on XP. The C library functions and the start-up
#     entries that MinGW-w64's own start-up code calls are all in Microsoft's C run-time reference as
#     far back as Visual C++ 6, whose run-time the system's msvcrt.dll is; ___lc_codepage_func,
#     ___mb_cur_max_func and __iob_func came with version 7.0, the one XP ships. The secure "_s"
#     forms (strerror_s, _vsnprintf_s, ...) came to the system's msvcrt.dll only with Vista and are
#     not allowed.
XP_EXPORTS = {
    ("kernel32.dll", "Windows 2000 Professional"): """
        CloseHandle CompareStringA CreateEventA CreateFileMappingA CreateFileMappingW CreateMutexA CreateMutexW
        CreateSemaphoreA CreateSemaphoreW CreateThread
        DeleteCriticalSection DuplicateHandle EnterCriticalSection ExitProcess ExitThread
        FileTimeToSystemTime FindResourceA
        FormatMessageA FreeLibrary GetCommandLineA GetConsoleTitleA GetConsoleWindow GetCurrentProcess
        GetNamedPipeHandleStateA
        GetCurrentProcessId
        GetCurrentThread GetCurrentThreadId GetExitCodeThread GetHandleInformation GetLastError
        GetLocalTime GetModuleFileNameA GetModuleHandleA GetModuleHandleW GetProcAddress
        GetProcessAffinityMask GetProcessTimes GetStartupInfoA GetStdHandle GetSystemTime
        GetSystemTimeAdjustment GetSystemTimeAsFileTime GetThreadContext GetThreadPriority GetThreadTimes
        GetTickCount GlobalAddAtomA GlobalDeleteAtom GlobalFindAtomA GlobalGetAtomNameA
        InitializeCriticalSection InitializeCriticalSectionAndSpinCount IsDBCSLeadByteEx
        IsDebuggerPresent LeaveCriticalSection LoadLibraryA LoadLibraryW LoadResource LocalFree
        LockResource MapViewOfFile MultiByteToWideChar OpenProcess OutputDebugStringA QueryPerformanceCounter
        QueryPerformanceFrequency RaiseException ReadFile ReleaseMutex ReleaseSemaphore ResetEvent ResumeThread
        SetConsoleCtrlHandler SetConsoleTitleA SetErrorMode SetEvent SetLastError SetProcessAffinityMask SetSystemTime
        SetThreadContext SetThreadPriority SetUnhandledExceptionFilter SizeofResource Sleep
        SuspendThread TlsAlloc TlsFree TlsGetValue TlsSetValue TryEnterCriticalSection UnmapViewOfFile VirtualProtect
        VirtualQuery WaitForMultipleObjects WaitForSingleObject WideCharToMultiByte WriteFile
    """,
    ("kernel32.dll", "Windows XP"): """
        AddVectoredExceptionHandler GetModuleHandleExA RemoveVectoredExceptionHandler
    """,
    ("kernel32.dll", "Windows XP with SP1"): "SetDllDirectoryA",
    # Only the 64-bit system has these; its kernel32 passes them on to ntdll.
    ("kernel32.dll", "Windows XP Professional x64 Edition"): """
        RtlCaptureContext RtlLookupFunctionEntry RtlUnwindEx RtlVirtualUnwind __C_specific_handler
    """,
    ("user32.dll", "Windows 2000 Professional"): """
        BeginPaint CreateWindowExA DefWindowProcA DestroyWindow DispatchMessageA EndPaint FillRect GetClassNameA
        GetClientRect GetDC GetMessageA GetSysColor GetSystemMetrics InvalidateRect LoadBitmapA LoadCursorA
        LoadIconA MessageBoxA PeekMessageA PostQuitMessage RegisterClassA SetTimer ShowWindow
        SystemParametersInfoA TranslateMessage WindowFromDC
    """,
    ("gdi32.dll", "Windows 2000 Professional"): """
        BitBlt CreateCompatibleBitmap CreateCompatibleDC CreateSolidBrush DeleteDC DeleteObject GetObjectA
        GetStockObject GetTextMetricsA SelectObject SetBkColor SetBkMode SetTextColor StretchBlt TextOutA
    """,
    # The display simulator's shared state, limited to the user who made it.
    ("advapi32.dll", "Windows XP"): """
        AddAccessAllowedAce EqualSid GetLengthSid GetSecurityInfo GetTokenInformation InitializeAcl
        InitializeSecurityDescriptor OpenProcessToken SetSecurityDescriptorDacl SetSecurityDescriptorOwner
    """,
    ("msvcrt.dll", "the C run-time of Visual C++ 6"): """
        __getmainargs __initenv __mb_cur_max __p__acmdln __p__commode __p__fmode __set_app_type
        __setusermatherr _acmdln _amsg_exit _beginthreadex _cexit _close _commode _endthreadex _errno _lock _unlock
        _fmode _initterm _iob _onexit _read _setjmp _setjmp3 _strdup _ultoa abort atoi calloc exit
        fflush fprintf fputc fputs free fwrite localeconv longjmp malloc memchr memcmp memcpy memmove memset
        printf realloc setlocale signal strchr strcmp strerror strlen strncmp vfprintf wcslen
    """,
    ("msvcrt.dll", "msvcrt.dll 7.0, as on XP"): """
        ___lc_codepage_func ___mb_cur_max_func __C_specific_handler __iob_func
    """,
}
XP_FUNCTIONS = {(dll, name): since for (dll, since), names in XP_EXPORTS.items() for name in names.split()}

# Imports that turn up in MinGW-w64 builds and that XP lacks, for a clearer report: function, since.
LATER_THAN_XP = {
    "GetTickCount64": "Windows Vista",  # the static winpthread library's clock
    "InitializeConditionVariable": "Windows Vista",
    "SleepConditionVariableCS": "Windows Vista",
    "WakeAllConditionVariable": "Windows Vista",
    "InitializeSRWLock": "Windows Vista",
    "AcquireSRWLockExclusive": "Windows Vista",
    "GetSystemTimePreciseAsFileTime": "Windows 8",
    "strerror_s": "msvcrt.dll of Windows Vista",
}

# The newest (operating system, subsystem) version in the header that XP's loader still takes: it
# refuses to start a program that asks for a newer Windows than itself.
XP_VERSIONS = {32: (5, 1), 64: (5, 2)}


def xp_import_faults(pe):
    """One text per imported function that XP's system DLLs do not export."""
    faults = []
    for dll, name in pe.imported_functions():
        if (dll, name) not in XP_FUNCTIONS:
            since = LATER_THAN_XP.get(name, "not in the list of functions checked against XP")
            faults.append(f"{dll}!{name} ({since})")
    return faults


def xp_version_faults(pe, bits):
    """One text per header version field that would keep XP's loader from starting the program."""
    newest = XP_VERSIONS[bits]
    faults = [f"{what} version {major}.{minor} is newer than {newest[0]}.{newest[1]}"
              for what, (major, minor) in [("operating system", pe.os_version),
                                           ("subsystem", pe.subsystem_version)]
              if (major, minor) > newest]
    # Reserved by the format: a loader that reads it would take it for the Windows version to report.
    if pe.win32_version_value != 0:
        faults.append(f"Win32VersionValue is {pe.win32_version_value}, not 0")
    return faults


def is_system_dll(name):
    name = name.lower()
    return name in SYSTEM_DLLS or re.fullmatch(r"api-ms-win-[a-z0-9-]+\.dll", name) is not None


class PeFile:
    """The parts of a PE image these checks need: header fields, imports, exports, resources."""

    def __init__(self, path):
        self.data = path.read_bytes()
        assert self.data[:2] == b"MZ", f"{path} is no executable"
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        assert self.data[pe:pe + 4] == b"PE\0\0", f"{path} has no PE header"
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", self.data, pe + 4)
        optional = pe + 24
        self.symbol_table, self.symbol_count = struct.unpack_from("<II", self.data, pe + 12)
        self.magic = struct.unpack_from("<H", self.data, optional)[0]
        # (major, minor) of the operating system, the image and the subsystem, then Win32VersionValue
        fields = struct.unpack_from("<6HI", self.data, optional + 40)
        self.os_version, self.image_version, self.subsystem_version = fields[0:2], fields[2:4], fields[4:6]
        self.win32_version_value = fields[6]
        self.subsystem = struct.unpack_from("<H", self.data, optional + 68)[0]
        directories = optional + (96 if self.magic == 0x10B else 112)
        count = struct.unpack_from("<I", self.data, directories - 4)[0]
        self.directories = [struct.unpack_from("<II", self.data, directories + 8 * i) for i in range(count)]
        table = optional + optional_size
        self.sections = []
        self.section_names = []
        for i in range(sections):
            name, virtual_size, address, raw_size, raw_offset = struct.unpack_from("<8sIIII", self.data, table + 40 * i)
            self.sections.append((address, max(virtual_size, raw_size), raw_offset))
            self.section_names.append(self.section_name(name))

    def section_name(self, raw):
        # A long name stands as "/offset" into the string table that follows the symbols.
        name = raw.rstrip(b"\0").decode("ascii")
        if name.startswith("/") and self.symbol_table:
            strings = self.symbol_table + 18 * self.symbol_count
            start = strings + int(name[1:])
            name = self.data[start:self.data.index(b"\0", start)].decode("ascii")
        return name

    def offset(self, rva):
        for address, size, raw_offset in self.sections:
            if address <= rva < address + size:
                return raw_offset + rva - address
        raise AssertionError(f"address {rva:#x} lies in no section")

    def text(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def directory(self, index):
        rva, size = self.directories[index] if index < len(self.directories) else (0, 0)
        return rva if size else None

    def imported_dlls(self):
        names = []
        imports = self.directory(1)
        while imports is not None:
            name = struct.unpack_from("<I", self.data, self.offset(imports) + 12)[0]
            if name == 0:
                break
            names.append(self.text(name))
            imports += 20
        delayed = self.directory(13)
        while delayed is not None:
            name = struct.unpack_from("<I", self.data, self.offset(delayed) + 4)[0]
            if name == 0:
                break
            names.append(self.text(name))
            delayed += 32
        return names

    def imported_functions(self):
        """[(DLL name in lower case, function name, or "#ordinal")] of the ordinary import table."""
        found = []
        thunk_size, ordinal_flag = (4, 0x80000000) if self.magic == 0x10B else (8, 1 << 63)
        thunk_format = "<I" if thunk_size == 4 else "<Q"
        imports = self.directory(1)
        while imports is not None:
            lookup, _, _, name, bound = struct.unpack_from("<IIIII", self.data, self.offset(imports))
            if name == 0:
                break
            dll = self.text(name).lower()
            at = self.offset(lookup or bound)
            while True:
                entry = struct.unpack_from(thunk_format, self.data, at)[0]
                if entry == 0:
                    break
                found.append((dll, f"#{entry & 0xFFFF}" if entry & ordinal_flag else self.text(entry + 2)))
                at += thunk_size
            imports += 20
        return found

    def exported_names(self):
        exports = self.directory(0)
        if exports is None:
            return []
        count, _, names = struct.unpack_from("<III", self.data, self.offset(exports) + 24)
        return [self.text(struct.unpack_from("<I", self.data, self.offset(names) + 4 * i)[0]) for i in range(count)]

    def resources(self):
        """{(type, id, language): bytes}; a type or id given by name is a str, else an int."""
        root = self.directory(2)
        assert root is not None, "the program has no resources"
        base = self.offset(root)
        found = {}

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                if name & 0x80000000:
                    at = base + (name & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", self.data, at)[0]
                    name = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                yield name, target

        for kind, ids in entries(0):
            for number, languages in entries(ids & 0x7FFFFFFF):
                for language, leaf in entries(languages & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(rva)
                    found[(kind, number, language)] = self.data[start:start + size]
        return found


def version_block(data):
    """The VS_VERSIONINFO tree as (key, value bytes, children), from its binary form."""

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        end = at + length
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        cursor = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        value = data[cursor:cursor + value_size]
        cursor = (cursor + value_size + 3) & ~3
        children = []
        while cursor < end:
            child, cursor = node(cursor)
            children.append(child)
            cursor = (cursor + 3) & ~3
        return (key, value, children), end

    return node(0)[0]


def version_strings(data):
    strings = {}
    _, _, children = version_block(data)
    for key, _, tables in children:
        if key != "StringFileInfo":
            continue
        for _, _, entries in tables:
            for name, value, _ in entries:
                strings[name] = value.decode("utf-16-le").rstrip("\0")
    return strings


@pytest.fixture(scope="module")
def program():
    return PeFile(PROGRAM)


@pytest.fixture(scope="module")
def resources(program):
    return program.resources()


def test_program_is_of_the_build_bitness(program):
    magic, machine = FORMATS[BITS]
    assert (program.magic, program.machine) == (magic, machine)


def test_program_is_a_console_program(program):
    assert program.subsystem == CONSOLE_SUBSYSTEM


def test_program_needs_no_dll_but_the_systems(program):
    imported = program.imported_dlls()
    assert "kernel32.dll" in [name.lower() for name in imported]
    assert [name for name in imported if not is_system_dll(name)] == []


def test_program_imports_only_what_windows_xp_exports(program):
    assert xp_import_faults(program) == []


def test_program_header_lets_windows_xp_load_it(program):
    assert xp_version_faults(program, BITS) == []


# The display simulator goes to Windows users with the program (both downloads): its port library
# and its window, each loaded by XP's loader as the program is.
@pytest.mark.parametrize("variable", ["TESSALINE_SIM_DLL", "TESSALINE_DISPLAY"])
def test_shipped_simulator_runs_on_windows_xp_with_the_systems_dlls(variable):
    shipped = PeFile(Path(os.environ[variable]))
    assert (shipped.magic, shipped.machine) == FORMATS[BITS]
    assert [name for name in shipped.imported_dlls() if not is_system_dll(name)] == []
    assert xp_import_faults(shipped) == []
    assert xp_version_faults(shipped, BITS) == []


def test_program_is_stripped(program):
    assert (program.symbol_table, program.symbol_count) == (0, 0)
    assert [name for name in program.section_names if name.startswith((".debug", "/"))] == []


# A tiny program built here shows that the checks catch what they are for. The GetTickCount one
# passes, so a failure of the other is the planted import and not the compiler's start-up code.
PLANTED_SOURCE = """#include <windows.h>
__declspec(dllimport) unsigned long long __stdcall GetTickCount64(void);
int main(void) { return (int)%s(); }
"""

# name, function called, linker options, import faults, version faults
PLANTED = [
    ("plain", "GetTickCount", [], [], []),
    ("vista_clock", "GetTickCount64", [], ["kernel32.dll!GetTickCount64 (Windows Vista)"], []),
    ("vista_header", "GetTickCount",
     ["-Wl,--major-os-version,6,--minor-os-version,0,--major-subsystem-version,6,--minor-subsystem-version,0"],
     [], ["operating system version 6.0 is newer than {xp}", "subsystem version 6.0 is newer than {xp}"]),
]


@pytest.mark.parametrize("name, function, options, import_faults, version_faults", PLANTED,
                         ids=[row[0] for row in PLANTED])
def test_xp_checks_on_a_planted_program(tmp_path, name, function, options, import_faults, version_faults):
    source = tmp_path / f"{name}.c"
    source.write_text(PLANTED_SOURCE % function)
    exe = tmp_path / f"{name}.exe"
    subprocess.run([COMPILER, "-O2", "-o", str(exe), str(source), *options], check=True, capture_output=True)
    planted = PeFile(exe)
    xp = "%d.%d" % XP_VERSIONS[BITS]
    assert xp_import_faults(planted) == import_faults
    assert xp_version_faults(planted, BITS) == [fault.format(xp=xp) for fault in version_faults]


# type, id, file under resources/, bytes of the file that the resource leaves out
CARRIED_FILES = [
    ("ABOUT", 1, "about/identity.txt", 0),
    ("ABOUT", 2, "about/banner.txt", 0),
    (RT_BITMAP, 1, "diagrams/pinout.bmp", 14),  # a bitmap resource has no file header
    (RT_BITMAP, 2, "diagrams/clock.bmp", 14),
]


@pytest.mark.parametrize("kind, number, file, header", CARRIED_FILES)
def test_program_carries_the_file_unchanged_in_the_neutral_language(resources, kind, number, file, header):
    assert (kind, number, NEUTRAL_LANGUAGE) in resources, sorted(resources, key=str)
    assert resources[(kind, number, NEUTRAL_LANGUAGE)] == (RESOURCES / file).read_bytes()[header:]


def test_program_carries_every_picture_of_its_icon(resources):
    icon = (RESOURCES / "icon/tessaline.ico").read_bytes()
    group = resources[(RT_GROUP_ICON, 1, NEUTRAL_LANGUAGE)]
    _, _, count = struct.unpack_from("<HHH", icon, 0)
    assert struct.unpack_from("<HHH", group, 0)[2] == count
    for i in range(count):
        size, start = struct.unpack_from("<II", icon, 6 + 16 * i + 8)
        picture = struct.unpack_from("<H", group, 6 + 14 * i + 12)[0]
        assert resources[(RT_ICON, picture, NEUTRAL_LANGUAGE)] == icon[start:start + size]


def test_program_version_numbers(resources):
    key, fixed, _ = version_block(resources[(RT_VERSION, 1, NEUTRAL_LANGUAGE)])
    assert key == "VS_VERSION_INFO"
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed, 0)
    assert signature == 0xFEEF04BD
    assert (file_ms, file_ls, product_ms, product_ls) == (0x00010000, 0, 0x00010000, 0)


VERSION_STRINGS = [
    ("FileVersion", "1.0.0.0"),
    ("ProductVersion", "1.0.0.0"),
    ("ProductName", "quorvantine Tessaline"),
    ("FileDescription", "Parallel-port BCD Clock"),
    ("CompanyName", "quorvantine"),
    ("OriginalFilename", "tessaline.exe"),
]


@pytest.mark.parametrize("name, value", VERSION_STRINGS)
def test_program_version_string(resources, name, value):
    assert version_strings(resources[(RT_VERSION, 1, NEUTRAL_LANGUAGE)]).get(name) == value


# variant: the entry points it exports, by their undecorated names
DOUBLE_EXPORTS = [
    ("full", ["Inp32", "Out32"]),
    ("no_inp32", ["Out32"]),
    ("no_out32", ["Inp32"]),
]


@pytest.mark.parametrize("variant, names", DOUBLE_EXPORTS)
def test_double_exports_undecorated_names(variant, names):
    assert sorted(PeFile(DOUBLES / variant / "inpout32.dll").exported_names()) == names


@pytest.mark.parametrize("variant", [variant for variant, _ in DOUBLE_EXPORTS])
def test_double_matches_the_program_and_needs_no_runtime_dll(variant):
    double = PeFile(DOUBLES / variant / "inpout32.dll")
    assert (double.magic, double.machine) == FORMATS[BITS]
    assert [name for name in double.imported_dlls() if not is_system_dll(name)] == []
