"""The rotations' SVD of tall data starts from R (QR first, then the SVD of
R) and must give the singular values and V bit for bit as the SVD of the
data itself does.

Two references, neither of them the module's own code path:
- LAPACK's divide-and-conquer SVD of the data itself, called through the
  same linear-algebra library in the testing module (the two LAPACK builds
  of the module and of NumPy need not agree in the last bit, so the module
  is compared with its own library);
- NumPy, whose svd(qr(A, mode="r")) equals its SVD of A bit for bit from
  LAPACK's crossover n >= 11p/6 on, on NumPy's LAPACK.
"""

import numpy as np
import pytest

import _libzelm as z
import _libzelm_testing as testing


def crossover(p):
    """LAPACK dgesdd's MNTHR: from n = int(11p/6) on it starts from R."""
    return (11 * p) // 6


def make(rng, n, p, kind):
    A = rng.normal(size=(n, p))
    if kind == "rank 2":
        A = rng.normal(size=(n, min(2, p))) @ rng.normal(size=(min(2, p), p))
    elif kind == "zero columns":
        A[:, ::2] = 0.0
    elif kind == "repeated column":
        A[:, -1] = A[:, 0]
    elif kind == "integers":
        A = rng.integers(-2, 3, size=(n, p)).astype(float)
    elif kind == "all zero":
        A[:] = 0.0
    elif kind == "tiny":
        A *= 1e-125
    elif kind == "huge":
        A *= 1e125
    elif kind == "beyond LAPACK's scaling":
        A *= 1e-150  # LAPACK scales the data first: the SVD of the data is used
    return A


KINDS = ["normal", "rank 2", "zero columns", "repeated column", "integers", "all zero",
         "tiny", "huge", "beyond LAPACK's scaling"]


def rows_for(p):
    """At, just below and just above the crossover, well above it, and the
    shapes below it (square, n < p) that keep the SVD of the data."""
    m = crossover(p)
    return sorted({max(1, p // 2), p, max(p, m - 1), m, m + 1, 2 * p + 1, 6 * p})


def assert_same(result, ref, n):
    assert ref is not None
    np.testing.assert_array_equal(result["V"] if "V" in result else result["rotation"], ref["V"])
    s = ref["s"]
    ev = np.zeros(ref["V"].shape[0])
    ev[: len(s)] = s * s / max(n - 1, 1)
    if "eigenvalues" in result:
        np.testing.assert_array_equal(result["eigenvalues"], ev)
    else:
        np.testing.assert_array_equal(result["s"], s)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("p", [1, 2, 3, 6, 7, 28, 190])
def test_bit_identical_to_the_svd_of_the_data(rng, p, kind):
    for n in rows_for(p):
        A = make(rng, n, p, kind)
        ref = testing.svd_of_data(A)
        assert_same(z.zelm_svd(A), ref, n)  # the module: the converted copy factorised in place
        assert_same(testing.right_singular_vectors(A), ref, n)  # the core helper on a copy


@pytest.mark.parametrize("kind", ["normal", "rank 2", "zero columns", "integers", "tiny"])
@pytest.mark.parametrize("p", [1, 2, 6, 28, 190])
def test_lapack_starts_from_r_at_its_crossover(rng, p, kind):
    """The premise, on NumPy's LAPACK: from the crossover on, the SVD of R
    is the SVD of the data bit for bit."""
    m = crossover(p)
    for n in (m, m + 1, 3 * p + 2):
        A = make(rng, n, p, kind)
        _, s, vt = np.linalg.svd(A)
        _, s_r, vt_r = np.linalg.svd(np.linalg.qr(A, mode="r"))
        np.testing.assert_array_equal(s_r, s)
        np.testing.assert_array_equal(vt_r, vt)


@pytest.mark.parametrize("n, p", [(60, 28), (300, 28), (51, 28), (400, 190)])
def test_complete_rotation_places_the_svd_of_the_deflated_data(rng, n, p):
    """One unit named axis: the completing axes are the leading p - 1 axes
    of the SVD of the deflated data, bit for bit (z.deflate rounds as the
    rotation's own deflation does) on one BLAS thread: from 8 threads on,
    OpenBLAS splits a matrix-vector product by its size, so the deflation's
    blocks and the whole product differ in the last bit."""
    from threadpoolctl import threadpool_limits

    X = rng.normal(size=(n, p)) * np.geomspace(3.0, 0.05, p)
    a = rng.normal(size=p)
    a /= np.linalg.norm(a)
    with threadpool_limits(1, user_api="blas"):
        r = z.complete_rotation(X, a[:, None], ["GMR1"])
        D = z.deflate(X, a)
        ref = testing.svd_of_data(D)
    np.testing.assert_array_equal(r["rotation"][:, 0], a)
    np.testing.assert_array_equal(r["rotation"][:, 1:], ref["V"][:, : p - 1])
    np.testing.assert_array_equal(r["eigenvalues"][1:], ref["s"][: p - 1] ** 2 / (n - 1))


def test_inputs_are_not_written(rng):
    X = rng.normal(size=(500, 20))
    A, _ = np.linalg.qr(rng.normal(size=(20, 2)))
    keep = X.copy()
    z.zelm_svd(X)
    z.orthogonal_svd(X, A, ["a", "b"])
    z.complete_rotation(X, A, ["a", "b"])
    z.means_rotation(X, [(list(range(100)), list(range(100, 300)))])
    np.testing.assert_array_equal(X, keep)
