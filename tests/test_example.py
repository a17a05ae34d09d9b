"""The worked example runs end to end and type-checks against the stubs."""

import pathlib
import shutil
import subprocess
import sys

import pytest

import _libzelm
from child_env import module_env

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
    if shutil.which("mypy") is None and not _has_module("mypy"):
        pytest.skip("mypy is not installed")
    pytest.importorskip("matplotlib")
    env = module_env()
    here = pathlib.Path(_libzelm.__file__).parent
    # installed, the stub package sits beside the module and mypy finds it;
    # in a build tree mypy is pointed at the generated stubs
    if not (here / "_libzelm-stubs").is_dir() and (here / "_libzelm.pyi").exists():
        env["MYPYPATH"] = str(here)
    run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                          "--cache-dir", str(tmp_path / "cache"), str(EXAMPLE)],
                         capture_output=True, text=True, timeout=600, env=env, cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr


def _has_module(name):
    import importlib.util
    return importlib.util.find_spec(name) is not None
