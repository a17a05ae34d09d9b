"""Tiny calls make no system call: no memory-size query per allocation
check, no BLAS thread woken for a tiny solve. Counted with strace in a
child process, between two marker calls; skipped where strace is missing
or cannot trace."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from child_env import module_env

SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")

CHILD = r"""
import os, time
import numpy as np
import _libzelm as z
rng = np.random.default_rng(1)
line = (rng.random((1, 8)) < 0.5).astype(float)
conv = (rng.random((50, 8)) < 0.3).astype(float)
pts = rng.normal(size=(12, 3))
axis = np.ones(3) / np.sqrt(3.0)
lw = rng.random((12, 28))
calls = [lambda: z.accumulate_stanza(line, 4, 0, True, False),
         lambda: z.accumulate_stanza(conv, 4, 0, True, False),
         lambda: z.undirected_connection_key(8),
         lambda: z.deflate(pts, axis),
         lambda: z.zelm_correlation(pts, pts),
         lambda: z.node_positions(lw, pts, 2)]
for _ in range(50):
    for c in calls:
        c()
time.sleep(0.5)  # BLAS threads started at import go idle
os.path.exists("/nonexistent/libzelm-marker-begin")
for _ in range(200):
    for c in calls:
        c()
os.path.exists("/nonexistent/libzelm-marker-end")
"""


def strace_works():
    if shutil.which("strace") is None or SANITIZED:
        return False
    probe = subprocess.run(["strace", "-f", "-o", os.devnull, sys.executable, "-c", "pass"],
                           capture_output=True, timeout=60)
    return probe.returncode == 0


@pytest.mark.skipif(not strace_works(), reason="strace missing or not allowed to trace")
@pytest.mark.parametrize("blas_threads", ["1", None])  # None: OpenBLAS's default
def test_tiny_calls_make_no_system_call(blas_threads):
    env = module_env()
    if blas_threads is None:
        env.pop("OPENBLAS_NUM_THREADS")
    else:
        env["OPENBLAS_NUM_THREADS"] = blas_threads
    with tempfile.TemporaryDirectory() as tmp:
        log = Path(tmp) / "trace"
        proc = subprocess.run(["strace", "-f", "-o", str(log), sys.executable, "-c", CHILD],
                              capture_output=True, text=True, env=env, timeout=600)
        assert proc.returncode == 0, proc.stderr[-4000:]
        lines = log.read_text().splitlines()
    begin = next(i for i, s in enumerate(lines) if "libzelm-marker-begin" in s)
    end = next(i for i, s in enumerate(lines) if "libzelm-marker-end" in s)
    # the interpreter may map or unmap an arena of its own allocator
    calls = [s for s in lines[begin + 1:end] if not re.match(r"\d+\s+(mmap|munmap|brk)\(", s)]
    assert not calls, f"{len(calls)} system calls, the first: {calls[:10]}"
