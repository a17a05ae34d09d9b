"""The node fits' solve of small systems (under 100 unknowns), done on the
calling thread without OpenBLAS, against NumPy's LAPACK solve of the same
normal equations: python bench/bench.py solve (one BLAS thread), or with
OPENBLAS_NUM_THREADS=2 for NumPy on two threads."""

from __future__ import annotations

import numpy as np

import _libzelm_testing as testing
from harness import Case


def _check(ours, theirs):
    assert np.allclose(ours, theirs, rtol=1e-9, atol=1e-12)


def cases() -> list[Case]:
    out = []
    rng = np.random.default_rng(5)
    for n, k in [(8, 2), (20, 2), (20, 190), (50, 30), (99, 30), (99, 190)]:
        W = rng.random((3 * n, n))
        A, B = W.T @ W, rng.standard_normal((n, k))
        out.append(Case(f"small_solve {n}x{n}, {k} right-hand sides",
                        lambda A=A, B=B: testing.small_solve(A, B),
                        lambda A=A, B=B: np.linalg.solve(A, B), _check, pairs=41))
    return out
