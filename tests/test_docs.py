"""The documentation's examples stay true.

Every ```python block of every docs/*.md page runs, the blocks of one page
in order in one namespace, as a reader would paste them. A ```text block
that directly follows a ```python block is that block's printed output and
must match it exactly.
"""

import contextlib
import io
import pathlib
import re

import pytest

DOCS = pathlib.Path(__file__).resolve().parent.parent / "docs"
PAGES = sorted(DOCS.glob("*.md"))

# a python block, optionally followed (after one blank line) by its output
BLOCK = re.compile(r"^```python\n(.*?)^```\n(?:\n```text\n(.*?)^```\n)?", re.S | re.M)

EXPECTED_PAGES = {
    "layouts-and-accumulation.md",
    "rotations.md",
    "node-positions.md",
    "statistics.md",
    "errors-and-conversions.md",
    "scaling.md",
}


def blocks(page):
    """(source, expected output or None) for every python block of the page."""
    return [(m.group(1), m.group(2)) for m in BLOCK.finditer(page.read_text(encoding="utf-8"))]


def test_every_page_is_present():
    assert EXPECTED_PAGES <= {p.name for p in PAGES}


@pytest.mark.parametrize("page", PAGES, ids=lambda p: p.name)
def test_page_examples_run_and_print_what_the_page_shows(page):
    examples = blocks(page)
    assert examples, f"{page.name} has no python examples"
    # every fenced python block is picked up by the pattern
    assert len(examples) == page.read_text(encoding="utf-8").count("```python\n")
    namespace = {"__name__": f"docs.{page.stem}"}
    for i, (source, expected) in enumerate(examples):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            exec(compile(source, f"{page.name}, example {i + 1}", "exec"), namespace)
        if expected is not None:
            assert out.getvalue() == expected, f"{page.name}, example {i + 1}: output differs"


@pytest.mark.parametrize("page", PAGES, ids=lambda p: p.name)
def test_first_example_of_each_page_imports_what_the_others_use(page):
    # each page is read on its own, so its first example sets up the names
    first = blocks(page)[0][0]
    assert "import numpy as np\n" in first and "import _libzelm as z\n" in first
