"""The worked example runs end to end and type-checks against the stubs."""

import pathlib
import subprocess
import sys

import pytest

from child_env import module_env, mypy_strict

pytestmark = pytest.mark.slow

ROOT = pathlib.Path(__file__).resolve().parent.parent
EXAMPLE = ROOT / "examples" / "zelm_model.py"


def test_example_prints_the_model_and_writes_the_picture(tmp_path):
    pytest.importorskip("matplotlib")
    png = tmp_path / "network.png"
    run = subprocess.run([sys.executable, str(EXAMPLE), str(png)], capture_output=True,
                         text=True, timeout=300, cwd=tmp_path, env=module_env())
    assert run.returncode == 0, run.stderr
    for line in ("ccd_window: peak at lag", "means rotation: MR1 carries",
                 "generalized means rotation: GMR1", "fit on MR1: r =",
                 "network picture written to"):
        assert line in run.stdout
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and png.stat().st_size > 20_000


def test_example_passes_strict_type_checking(tmp_path):
    pytest.importorskip("matplotlib")
    run = mypy_strict(EXAMPLE, tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr

