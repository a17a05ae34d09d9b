"""The plain SVD rotation."""

import numpy as np
import pytest

import _libzelm as z


def labels(p):
    return [f"SVD{j}" for j in range(1, p + 1)]


def check_against_numpy(points):
    n, p = points.shape
    r = z.zelm_svd(points)
    assert list(r) == ["rotation", "eigenvalues", "column_names"]
    assert r["rotation"].shape == (p, p) and r["eigenvalues"].shape == (p,)
    assert r["column_names"] == labels(p)
    V = r["rotation"]
    np.testing.assert_allclose(V.T @ V, np.eye(p), atol=1e-12)
    s = np.linalg.svd(points, compute_uv=False)
    ev = np.zeros(p)
    ev[:len(s)] = s**2 / max(n - 1, 1)
    np.testing.assert_allclose(r["eigenvalues"], ev, rtol=1e-10, atol=1e-12 * ev.max())
    # each leading axis spans the same line as NumPy's (signs are LAPACK's)
    _, _, vt = np.linalg.svd(points)
    k = min(n, p)
    gaps = np.abs(np.diff(s)) > 1e-8 * s[0]
    for j in range(k):
        if (j == 0 or gaps[j - 1]) and (j == k - 1 or gaps[j]):
            assert abs(abs(V[:, j] @ vt[j]) - 1) < 1e-9
    return r


@pytest.mark.parametrize("shape", [(200, 7), (7, 7), (3, 9), (1, 4), (50, 1)])
def test_matches_numpy_svd(rng, shape):
    check_against_numpy(rng.normal(size=shape))


def test_eigenvalues_are_variances_of_centred_scores(rng):
    A = rng.normal(size=(120, 5)) @ rng.normal(size=(5, 5))
    A -= A.mean(axis=0)
    r = z.zelm_svd(A)
    np.testing.assert_allclose(r["eigenvalues"], np.var(A @ r["rotation"], axis=0, ddof=1),
                               rtol=1e-10)


def test_fewer_units_than_dimensions_completes_the_basis(rng):
    r = check_against_numpy(rng.normal(size=(3, 8)))
    assert np.all(r["eigenvalues"][3:] == 0.0)


def test_single_unit_uses_divisor_one():
    row = np.array([[3.0, 4.0, 0.0]])
    r = z.zelm_svd(row)
    np.testing.assert_allclose(r["eigenvalues"], [25.0, 0.0, 0.0])


def test_zero_rows_gives_identity():
    r = z.zelm_svd(np.zeros((0, 4)))
    np.testing.assert_array_equal(r["rotation"], np.eye(4))
    np.testing.assert_array_equal(r["eigenvalues"], np.zeros(4))
    assert r["column_names"] == labels(4)


def test_zero_columns_gives_empty_result():
    r = z.zelm_svd(np.zeros((5, 0)))
    assert r["rotation"].shape == (0, 0) and r["eigenvalues"].shape == (0,)
    assert r["column_names"] == []


def test_sign_flip_keeps_eigenvalues(rng):
    A = rng.normal(size=(30, 6))
    np.testing.assert_allclose(z.zelm_svd(-A)["eigenvalues"], z.zelm_svd(A)["eigenvalues"],
                               rtol=1e-12)


def test_rank_deficient_and_zero_data(rng):
    A = rng.normal(size=(40, 3)) @ rng.normal(size=(3, 6))
    r = check_against_numpy(A)
    assert np.all(r["eigenvalues"][3:] < 1e-20)
    r = z.zelm_svd(np.zeros((10, 3)))
    np.testing.assert_allclose(r["rotation"].T @ r["rotation"], np.eye(3), atol=1e-15)
    np.testing.assert_array_equal(r["eigenvalues"], np.zeros(3))


def test_repeat_calls_are_bit_identical(rng):
    A = rng.normal(size=(500, 30))
    a, b = z.zelm_svd(A), z.zelm_svd(A)
    np.testing.assert_array_equal(a["rotation"], b["rotation"])
    np.testing.assert_array_equal(a["eigenvalues"], b["eigenvalues"])
