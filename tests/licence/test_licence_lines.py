# SPDX-License-Identifier: GPL-2.0-or-later
"""Tessaline's licence, GPL-2.0-or-later, as the source tree states it: the licence line at the top
of every source file, the licence's text in COPYING and the Debian package's copyright file.

Every file in the tree (tracked, or new and not ignored) must carry the line unless it is of a kind
exempt below; a file of a kind not named anywhere here must carry it too.

TESSALINE_SOURCE_DIR names the source tree (by default the one this file lies in).
Run with: /usr/bin/python3 -m pytest -q tests/licence
"""

import fnmatch
import os
import re
import subprocess
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("TESSALINE_SOURCE_DIR", Path(__file__).resolve().parents[2]))
LICENCE = "GPL-2.0-or-later"

# The kinds of file that carry no licence line, each with the reason; globs on the path from the
# root, where * also crosses folders.
EXEMPT = {
    "fuzz/corpus/*": "inputs of the fuzz targets, any bytes",
    "*.png": "images",
    "*.bmp": "images",
    "*.ico": "images",
    "*.svg": "images (the diagrams' drawings)",
    "*.md": "documents",
    "*.json": "JSON has no comments (CMakePresets.json)",
    "resources/about/*.txt": "the About texts, the program's own, kept exactly as they are",
    "resources/windows/README.txt": "the Windows user's README, which says its licence in words",
    "COPYING": "the licence itself",
    "doc/changelog": "the Debian package's changelog, a format of its own",
    "doc/copyright": "the Debian package's copyright file, which names the licence of every file",
    ".gitignore": "tool settings",
    ".clang-format": "tool settings",
}

# The comment that opens the licence line, by kind of file; a kind not named here may use any one.
C_LIKE = ("//",)
HASH = ("#",)
COMMENT_FORMS = {
    ".cpp": C_LIKE, ".h": C_LIKE, ".rc": C_LIKE, ".c": ("//", "/*"),
    ".py": HASH, ".sh": HASH, ".cmake": HASH, ".in": HASH, "CMakeLists.txt": HASH,
    ".1": ('.\\"',),
    ".cmd": ("@rem",),  # a Windows batch file; the @ keeps the line from being echoed
}
LICENCE_LINE = re.compile(r'(?P<comment>//|#|/\*|\.\\"|;|<!--|@rem)\s*SPDX-License-Identifier: (?P<id>\S+)(\s*(\*/|-->))?')
# A first line that must stay first: a script's interpreter, or a man page's preprocessor hint.
MUST_STAY_FIRST = ("#!", "'\\\"")


def is_exempt(name):
    return any(fnmatch.fnmatchcase(name, pattern) for pattern in EXEMPT)


def tree_files(root):
    """The tree's files: tracked or new, but not ignored, by git; without git, a walk of the tree."""
    try:
        listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard"], capture_output=True, check=True, timeout=60).stdout
        names = [name for name in listed.decode().split("\0") if name]
    except (OSError, subprocess.CalledProcessError):
        names = []
        for folder, subfolders, files in os.walk(root):
            subfolders[:] = [s for s in subfolders if s not in ("build", ".git", "__pycache__")]
            names += [str((Path(folder) / file).relative_to(root)) for file in files]
    # A file deleted but not yet out of the index is no file to check.
    return sorted(name for name in names if (root / name).is_file() and not (root / name).is_symlink())


def licence_problem(root, name):
    """What is wrong with a file's licence line, or None."""
    head = (root / name).read_bytes()[:400].decode("utf-8", "replace").split("\n")
    at = 1 if head[0].startswith(MUST_STAY_FIRST) else 0
    found = LICENCE_LINE.fullmatch(head[at].rstrip("\r")) if at < len(head) else None
    if not found:
        return f"line {at + 1} is not the licence line"
    if found["id"] != LICENCE:
        return f"names {found['id']}, not {LICENCE}"
    path = Path(name)
    forms = COMMENT_FORMS.get(path.name) or COMMENT_FORMS.get(path.suffix)
    if forms and found["comment"] not in forms:
        return f"comment {found['comment']!r}, where this kind takes {' or '.join(forms)}"
    return None


def problems(root):
    return {name: problem for name in tree_files(root) if not is_exempt(name)
            for problem in [licence_problem(root, name)] if problem}


def test_every_source_file_starts_with_its_licence_line():
    assert problems(SOURCE) == {}


@pytest.mark.parametrize("name, text, problem", [
    ("program/new_piece.cpp", "// A new piece.\n", "line 1 is not the licence line"),
    ("tests/test_new.py", '"""A new test."""\n', "line 1 is not the licence line"),
    ("scripts/new.sh", "#!/bin/sh\n# A new script.\n", "line 2 is not the licence line"),
    ("new/CMakeLists.txt", "# A new folder.\n", "line 1 is not the licence line"),
    ("tools/new.ps1", "# A kind of file named nowhere.\n", "line 1 is not the licence line"),
    ("program/late.h", "// A header.\n// SPDX-License-Identifier: GPL-2.0-or-later\n", "line 1 is not the licence line"),
    ("program/other.cpp", "// SPDX-License-Identifier: MIT\n", "names MIT, not GPL-2.0-or-later"),
    ("tools/wrong.py", "// SPDX-License-Identifier: GPL-2.0-or-later\n", "comment '//', where this kind takes #"),
    # The right forms pass, and so do exempt kinds without the line.
    ("program/good.cpp", "// SPDX-License-Identifier: GPL-2.0-or-later\n// Good.\n", None),
    ("bench/good.c", "/* SPDX-License-Identifier: GPL-2.0-or-later */\n", None),
    ("scripts/good", "#!/usr/bin/env bash\n# SPDX-License-Identifier: GPL-2.0-or-later\n", None),
    ("doc/good.1", "'\\\" t\n.\\\" SPDX-License-Identifier: GPL-2.0-or-later\n", None),
    ("tools/good.ps1", "# SPDX-License-Identifier: GPL-2.0-or-later\r\n", None),
    ("tools/good.cmd", "@rem SPDX-License-Identifier: GPL-2.0-or-later\r\n@echo off\r\n", None),
    ("tools/echoed.cmd", "# SPDX-License-Identifier: GPL-2.0-or-later\r\n", "comment '#', where this kind takes @rem"),
    ("doc/images/new.png", "\x89PNG\r\n", None),
    ("fuzz/corpus/parse_int/new", "12", None),
])
def test_a_file_without_its_licence_line_is_found(tmp_path, name, text, problem):
    """The check on a small tree of its own, as git lists it: the file is new and not yet added."""
    subprocess.run(["git", "init", "-q", str(tmp_path)], check=True)
    (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
    (tmp_path / name).write_bytes(text.encode("latin-1"))
    assert problems(tmp_path) == ({name: problem} if problem else {})


def test_copying_holds_the_gpl_version_2_whose_notice_allows_later_versions():
    text = (SOURCE / "COPYING").read_text()
    assert text.split("\n")[:2] == ["                    GNU GENERAL PUBLIC LICENSE",
                                    "                       Version 2, June 1991"]
    assert "END OF TERMS AND CONDITIONS" in text
    assert "either version 2 of the License, or\n    (at your option) any later version." in text


def copyright_paragraphs():
    """doc/copyright's paragraphs as field dictionaries, continuation lines joined to their field."""
    paragraphs = []
    for block in (SOURCE / "doc" / "copyright").read_text().strip().split("\n\n"):
        fields = {}
        for line in block.split("\n"):
            if line.startswith((" ", "\t")):
                fields[field] += "\n" + line.strip()
            else:
                field, _, value = line.partition(":")
                assert field not in fields, f"{field} twice in one paragraph"
                fields[field] = value.strip()
        paragraphs.append(fields)
    return paragraphs


def test_debian_copyright_file_is_machine_readable_and_names_the_licence_of_every_file():
    header, *rest = copyright_paragraphs()
    assert header["Format"] == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    files = [paragraph for paragraph in rest if "Files" in paragraph]
    assert files and files[0]["Files"] == "*", "the first Files paragraph covers every file"
    assert {paragraph["License"] for paragraph in files} == {"GPL-2+"}
    assert all(paragraph.get("Copyright") for paragraph in files)
    licences = [paragraph["License"] for paragraph in rest if "Files" not in paragraph]
    assert len(licences) == 1 and licences[0].startswith("GPL-2+\n")
    assert "/usr/share/common-licenses/GPL-2" in licences[0]
    assert "(at your option) any later version" in licences[0]
