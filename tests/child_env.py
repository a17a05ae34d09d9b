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
