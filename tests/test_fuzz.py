"""Property-based fuzzing of every module function, one process per function.

Each function gets a batch of generated calls in tests/fuzz_worker.py; a
call must return or raise TypeError, ValueError, RuntimeError, IndexError,
OverflowError or MemoryError. Because a crash ends the worker instead of
this test run, it fails only its own function's test.

LIBZELM_FUZZ_EXAMPLES sets the calls per function (default 100) and
LIBZELM_FUZZ_SEED the seed (default 0).
"""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import _libzelm
from child_env import module_env
from fuzz_strategies import STRATEGIES

HERE = Path(__file__).resolve().parent
FUNCTIONS = list(STRATEGIES)  # one generator per function, in table order


def test_every_function_is_fuzzed():
    functions = [n for n in dir(_libzelm) if callable(getattr(_libzelm, n)) and not n.startswith("_")]
    assert sorted(functions) == sorted(FUNCTIONS)


@pytest.mark.slow
@pytest.mark.parametrize("name", FUNCTIONS)
def test_generated_calls_return_or_raise(name):
    examples = int(os.environ.get("LIBZELM_FUZZ_EXAMPLES", "100"))
    seed = int(os.environ.get("LIBZELM_FUZZ_SEED", "0"))
    proc = subprocess.run(
        [sys.executable, str(HERE / "fuzz_worker.py"), name, str(examples), str(seed)],
        capture_output=True, text=True, env=module_env(), timeout=3600)
    report = f"exit {proc.returncode}\n{proc.stdout[-4000:]}\n{proc.stderr[-4000:]}"
    assert proc.returncode == 0, report
    assert "Fatal Python error" not in proc.stderr, report
    assert "Sanitizer" not in proc.stderr, report
    assert f"{name}: calls={examples} " in proc.stdout, report
