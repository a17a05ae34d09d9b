"""The environment of a child process that imports this same module."""

import os
from pathlib import Path

import _libzelm

MODULE_DIR = str(Path(_libzelm.__file__).resolve().parent)


def module_env():
    """os.environ with the module's folder first on PYTHONPATH and one BLAS
    thread, so that the child times and allocates as the tests expect."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([MODULE_DIR] + [p for p in [env.get("PYTHONPATH")] if p])
    env["OPENBLAS_NUM_THREADS"] = "1"
    return env


def mypy_strict(script, tmp_path):
    """Runs `mypy --strict` on `script` against the module's stubs, in a
    child process; skips where mypy is not installed."""
    import importlib.util
    import shutil
    import subprocess
    import sys

    import pytest

    if shutil.which("mypy") is None and importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed")
    env = module_env()
    # installed, the stub package sits beside the module and mypy finds it;
    # in a build tree mypy is pointed at the generated stubs
    if not (Path(MODULE_DIR) / "_libzelm-stubs").is_dir() and \
            (Path(MODULE_DIR) / "_libzelm.pyi").exists():
        env["MYPYPATH"] = MODULE_DIR
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "--cache-dir", str(tmp_path / "cache"), str(script)],
                          capture_output=True, text=True, timeout=600, env=env, cwd=tmp_path)
