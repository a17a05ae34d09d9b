"""The documentation's examples stay true.

Every ```python block of every docs/*.md page runs, the blocks of one page
in order in one namespace, as a reader would paste them, in a fresh working
folder that takes the files the page writes. A ```text block that directly
follows a ```python block is that block's printed output and must match it
exactly. A block that imports the stubs' types under typing.TYPE_CHECKING
also passes mypy --strict.
"""

import contextlib
import io
import pathlib
import re

import pytest

from child_env import mypy_strict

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
    "from-coded-lines-to-a-model.md",
    "compared-with-r.md",
    "comparing-groups.md",
}

# files a page writes into the working folder
WRITES = {"from-coded-lines-to-a-model.md": ["zelm_network.png"]}
PNG = b"\x89PNG\r\n\x1a\n"


def blocks(page):
    """(source, expected output or None) for every python block of the page."""
    return [(m.group(1), m.group(2)) for m in BLOCK.finditer(page.read_text(encoding="utf-8"))]


def test_every_page_is_present():
    assert EXPECTED_PAGES <= {p.name for p in PAGES}


@pytest.mark.parametrize("page", PAGES, ids=lambda p: p.name)
def test_page_examples_run_and_print_what_the_page_shows(page, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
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
    for name in WRITES.get(page.name, []):
        assert (tmp_path / name).read_bytes()[:8] == PNG, f"{page.name} did not write {name}"


@pytest.mark.parametrize("page", PAGES, ids=lambda p: p.name)
def test_first_example_of_each_page_imports_what_the_others_use(page):
    # each page is read on its own, so its first example sets up the names
    first = blocks(page)[0][0]
    assert "import numpy as np\n" in first and "import _libzelm as z\n" in first


TYPED = [(page, i, source) for page in PAGES for i, (source, _) in enumerate(blocks(page))
         if "if TYPE_CHECKING:" in source]


def test_some_example_uses_the_stubs_types():
    assert TYPED


@pytest.mark.slow
@pytest.mark.parametrize("page, i, source", TYPED,
                         ids=[f"{p.name}-{i + 1}" for p, i, _ in TYPED])
def test_typed_examples_pass_strict_type_checking(page, i, source, tmp_path):
    script = tmp_path / "example.py"
    script.write_text(source, encoding="utf-8")
    run = mypy_strict(script, tmp_path)
    assert run.returncode == 0, f"{page.name}, example {i + 1}:\n{run.stdout}{run.stderr}"

