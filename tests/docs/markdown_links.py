# SPDX-License-Identifier: GPL-2.0-or-later
"""The links and pictures of a Markdown document, and the anchors its headings make, as GitHub reads them."""

import re
import unicodedata
from dataclasses import dataclass
from pathlib import Path

# [text](target) and ![alt](target); the text may hold a code span, the target no blank or bracket.
LINK = re.compile(r"(!?)\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")


@dataclass(frozen=True)
class Link:
    document: Path
    line: int
    target: str
    is_picture: bool

    def __str__(self):
        return f"{self.document}:{self.line}: {self.target}"


def prose_lines(text):
    """(line number, line) of the lines outside fenced code blocks and indented code blocks."""
    in_fence = False
    previous_blank = True
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            in_fence = not in_fence
            continue
        if in_fence:
            continue
        # An indented block starts after a blank line; list items continue with indented lines.
        if line.startswith("    ") and previous_blank and not line.lstrip().startswith(("-", "*", "|")):
            continue
        previous_blank = not line.strip()
        yield number, line


def links(document):
    """Every link and picture of the document, outside code."""
    found = []
    for number, line in prose_lines(document.read_text(encoding="utf-8")):
        line = CODE_SPAN.sub(lambda span: "`" + "x" * len(span.group(2)) + "`", line)
        for match in LINK.finditer(line):
            found.append(Link(document, number, match.group(3), match.group(1) == "!"))
    return found


def slug(heading):
    """The anchor GitHub gives a heading: lower case, punctuation dropped, blanks to hyphens."""
    text = re.sub(r"`([^`]*)`", r"\1", heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = "".join(c for c in text.lower()
                   if c in " -_" or unicodedata.category(c)[0] in "LN")
    return text.replace(" ", "-")


def anchors(document):
    """The anchors of the document's headings; a repeated heading gets -1, -2, ... as on GitHub."""
    seen = {}
    result = set()
    for _, line in prose_lines(document.read_text(encoding="utf-8")):
        match = HEADING.match(line)
        if not match:
            continue
        base = slug(match.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        result.add(base if count == 0 else f"{base}-{count}")
    return result


def is_external(target):
    return re.match(r"^[a-z][a-z0-9+.-]*:", target, re.IGNORECASE) is not None


def broken(link):
    """Why a relative link does not resolve, or None when it does (an external one is not followed)."""
    if is_external(link.target):
        return None
    path_part, _, anchor = link.target.partition("#")
    target = link.document if not path_part else (link.document.parent / path_part)
    if not target.exists():
        return f"{link}: no such file"
    if link.is_picture and not target.is_file():
        return f"{link}: the picture is no file"
    if anchor:
        if target.suffix != ".md":
            return f"{link}: an anchor into a file that is no Markdown document"
        if anchor not in anchors(target):
            return f"{link}: no heading makes the anchor #{anchor}"
    return None
