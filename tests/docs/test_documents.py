# SPDX-License-Identifier: GPL-2.0-or-later
"""The Markdown documents hang together: every relative link and picture resolves, anchors included.

Run with: /usr/bin/python3 -m pytest -q tests/docs
"""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
from markdown_links import Link, anchors, broken, links  # noqa: E402

SOURCE = Path(__file__).resolve().parents[2]
GUIDES = ["doc/building-the-clock.md", "doc/reference.md", "doc/developing.md"]


def documents():
    """The Markdown files of the repository, without build trees and hidden directories."""
    found = []
    for path in sorted(SOURCE.rglob("*.md")):
        parts = path.relative_to(SOURCE).parts
        if any(part.startswith(".") or part.startswith("build") for part in parts[:-1]):
            continue
        found.append(path)
    return found


@pytest.mark.parametrize("document", documents(), ids=lambda path: str(path.relative_to(SOURCE)))
def test_every_relative_link_and_picture_resolves(document):
    problems = [problem for link in links(document) if (problem := broken(link))]
    assert problems == []


def test_the_front_door_leads_to_every_guide():
    targets = {link.target.partition("#")[0] for link in links(SOURCE / "README.md")}
    assert set(GUIDES) <= targets


def test_every_picture_in_doc_images_is_shown_or_linked_by_a_document():
    shown = {(link.document.parent / link.target.partition("#")[0]).resolve()
             for document in documents() for link in links(document)}
    unused = [path.name for path in sorted((SOURCE / "doc" / "images").iterdir()) if path.resolve() not in shown]
    assert unused == []


# The checker itself, on a small tree: it must see each kind of fault and nothing in code.
FIXTURE = {
    "guide.md": """# A guide

## Parts and power: `5 V`

See [the front](../front.md#three-ways), [parts](#parts-and-power-5-v) and
![a picture](images/here.png). A [site](https://example.invalid/x) is not followed.

```
[not a link](nowhere.md)
```

    [indented code](nowhere-either.md)

Inline `[code](nowhere.md)` is not a link.
""",
    "front.md": "# Front\n\n## Three ways\n\n## Three ways\n",
    "images/here.png": "",
}


@pytest.fixture
def tree(tmp_path):
    for name, text in FIXTURE.items():
        path = tmp_path / "doc" / name if name != "front.md" else tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return tmp_path


def test_checker_finds_the_links_outside_code(tree):
    found = [(link.target, link.is_picture) for link in links(tree / "doc" / "guide.md")]
    assert found == [("../front.md#three-ways", False), ("#parts-and-power-5-v", False),
                     ("images/here.png", True), ("https://example.invalid/x", False)]
    assert anchors(tree / "front.md") == {"front", "three-ways", "three-ways-1"}


@pytest.mark.parametrize("target, is_picture, fault", [
    ("../front.md#three-ways", False, None),
    ("../front.md#three-ways-1", False, None),
    ("#parts-and-power-5-v", False, None),
    ("images/here.png", True, None),
    ("images/gone.png", True, "no such file"),
    ("images", True, "the picture is no file"),
    ("../front.md#four-ways", False, "no heading makes the anchor"),
    ("#parts", False, "no heading makes the anchor"),
    ("images/here.png#top", False, "no Markdown document"),
    ("missing.md", False, "no such file"),
])
def test_checker_judges_each_kind_of_link(tree, target, is_picture, fault):
    problem = broken(Link(tree / "doc" / "guide.md", 1, target, is_picture))
    if fault is None:
        assert problem is None
    else:
        assert problem is not None and fault in problem
