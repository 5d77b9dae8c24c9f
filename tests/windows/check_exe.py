"""Checks the built Windows program and the port library's doubles as files, without running them.

The environment says what to check:
  TESSALINE            the built program, tessaline.exe
  TESSALINE_BITS       32 or 64, the bitness the build was made for
  TESSALINE_RESOURCES  the resources/ directory, whose files the program must carry
  TESSALINE_DOUBLES    the directory with the port library's doubles (full/, no_inp32/, no_out32/)

Run with: /usr/bin/python3 -m pytest -q check_exe.py
"""

import os
import re
import struct
from pathlib import Path

import pytest

PROGRAM = Path(os.environ["TESSALINE"])
BITS = int(os.environ["TESSALINE_BITS"])
RESOURCES = Path(os.environ["TESSALINE_RESOURCES"])
DOUBLES = Path(os.environ["TESSALINE_DOUBLES"])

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
        self.magic = struct.unpack_from("<H", self.data, optional)[0]
        self.subsystem = struct.unpack_from("<H", self.data, optional + 68)[0]
        directories = optional + (96 if self.magic == 0x10B else 112)
        count = struct.unpack_from("<I", self.data, directories - 4)[0]
        self.directories = [struct.unpack_from("<II", self.data, directories + 8 * i) for i in range(count)]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            _, virtual_size, address, raw_size, raw_offset = struct.unpack_from("<8sIIII", self.data, table + 40 * i)
            self.sections.append((address, max(virtual_size, raw_size), raw_offset))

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
