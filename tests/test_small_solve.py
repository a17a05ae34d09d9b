"""The node fits' solve of systems under 100 unknowns, done on the calling
thread without OpenBLAS: the solutions NumPy's LAPACK gives, a singular
system reported as such, and the same bytes whatever BLAS thread count is
set."""

import numpy as np
import pytest

import _libzelm_testing as testing


def system(kind, n, k, rng):
    if kind == "gram":  # what the fits solve: W^T W
        W = rng.random((3 * n, n))
        A = W.T @ W
    elif kind == "indefinite":  # symmetric, not positive definite: the LU
        Q = np.linalg.qr(rng.standard_normal((n, n)))[0]
        A = Q @ np.diag(rng.uniform(0.5, 2, n) * np.where(np.arange(n) % 2, -1, 1)) @ Q.T
        A = (A + A.T) / 2
    else:  # not symmetric: the LU, its rows swapped
        A = rng.standard_normal((n, n)) + n * np.eye(n)[::-1]
    return A, rng.standard_normal((n, k))


@pytest.mark.parametrize("kind", ["gram", "indefinite", "general"])
@pytest.mark.parametrize("n, k", [(1, 1), (2, 3), (8, 2), (20, 190), (99, 5)])
def test_solutions_match_numpy(kind, n, k):
    rng = np.random.default_rng(n * 1000 + k)
    A, B = system(kind, n, k, rng)
    X = testing.small_solve(A, B)
    ref = np.linalg.solve(A, B)
    scale = np.linalg.cond(A) * np.abs(ref).max()
    assert X.shape == (n, k)
    assert np.abs(X - ref).max() <= 1e-13 * scale


@pytest.mark.parametrize("A", [
    np.zeros((3, 3)),
    np.full((2, 2), 0.25),  # two codes joined by one column: W^T W of rows (0.5, 0.5)
    np.array([[1.0, 2.0, 3.0], [2.0, 4.0, 6.0], [1.0, 0.0, 1.0]]),
], ids=["zeros", "equal-gram", "dependent-rows"])
def test_an_exactly_singular_system_is_reported(A):
    assert testing.small_solve(A, np.ones((A.shape[0], 2))) is None


def test_empty_system_gives_zeros():
    assert testing.small_solve(np.empty((0, 0)), np.empty((0, 3))).shape == (0, 3)
    assert testing.small_solve(np.eye(2), np.empty((2, 0))).shape == (2, 0)


def test_bytes_do_not_depend_on_the_blas_thread_count():
    threadpoolctl = pytest.importorskip("threadpoolctl")
    A, B = system("gram", 40, 30, np.random.default_rng(3))
    runs = []
    for threads in (1, 2, 1, 2):
        with threadpoolctl.threadpool_limits(limits=threads, user_api="blas"):
            runs.append(testing.small_solve(A, B).tobytes())
    assert len(set(runs)) == 1


@pytest.mark.parametrize("seed", range(6))
def test_a_system_singular_up_to_rounding_is_reported(seed):
    """Twin columns of W that differ in their last bits (as codes of equal
    weights summed in another order do): W^T W is singular in exact
    arithmetic, its rounding leaves it a hair away, and LAPACK's LU finds
    no zero pivot; the pivoting Cholesky's tolerance still tells it."""
    rng = np.random.default_rng(seed)
    W = rng.random((40, 6))
    W[:, 4] = W[:, 1] * (1 + 2e-16 * rng.choice([-1, 1], 40))
    A = W.T @ W
    A = (A + A.T) / 2
    assert testing.small_solve(A, np.ones((6, 2))) is None


def test_a_well_conditioned_gram_is_not_called_singular():
    rng = np.random.default_rng(11)
    W = rng.random((8, 7))  # barely more units than codes
    A = W.T @ W
    X = testing.small_solve(A, np.ones((7, 1)))
    assert X is not None
    np.testing.assert_allclose(A @ X, np.ones((7, 1)), rtol=1e-9)
