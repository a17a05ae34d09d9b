"""Rotations around named axes: orthogonal SVD, complete rotation, means rotation."""

import numpy as np
import pytest

import _libzelm as z

NAN_MSG = "zelm_svd: input matrix must not contain NaN or Inf"
COLS_OUT = "Mat::cols(): indices out of bounds or incorrectly used"


def unit(v):
    v = np.asarray(v, dtype=float)
    return v / np.linalg.norm(v)


def assert_orthonormal(R, atol=1e-10):
    p = R.shape[0]
    assert R.shape == (p, p)
    np.testing.assert_allclose(R.T @ R, np.eye(p), atol=atol)


def assert_same_axes(got, want, atol=1e-8):
    """Columns equal up to the sign of each column."""
    assert got.shape == want.shape
    for j in range(want.shape[1]):
        s = np.sign(got[:, j] @ want[:, j]) or 1.0
        np.testing.assert_allclose(got[:, j], s * want[:, j], atol=atol)


def right_svd(A):
    """Right singular vectors and s^2/(n-1) by NumPy, for comparison."""
    n = A.shape[0]
    _, s, vt = np.linalg.svd(A, full_matrices=True)
    ev = np.zeros(A.shape[1])
    ev[: len(s)] = s**2 / max(n - 1, 1)
    return vt.T, ev


def centred(rng, n, p):
    X = rng.normal(size=(n, p)) * np.linspace(3.0, 0.5, p)
    return X - X.mean(axis=0)


# ------------------------------------------------------------ complete_rotation


def test_complete_rotation_one_axis_matches_svd_of_deflated(rng):
    n, p = 60, 6
    X = centred(rng, n, p)
    v = unit(rng.normal(size=p))
    out = z.complete_rotation(X, v[:, None], ["GMR1"])
    assert list(out) == ["rotation", "eigenvalues", "column_names"]
    R, ev = out["rotation"], out["eigenvalues"]
    assert out["column_names"] == ["GMR1"] + [f"SVD{j}" for j in range(2, p + 1)]
    assert np.array_equal(R[:, 0], v)
    assert_orthonormal(R)

    D = X - np.outer(X @ v, v)
    V, want_ev = right_svd(D)
    # the null direction of D (the named axis) is not used
    assert_same_axes(R[:, 1:], V[:, : p - 1])
    np.testing.assert_allclose(ev[1:], want_ev[: p - 1], rtol=1e-10)
    assert ev[0] == 0.0


@pytest.mark.parametrize(
    "axes",
    [
        np.array([[2.0, 0.0], [0.0, 0.5], [1.0, 1.0], [0.0, 0.0]]),  # not unit
        np.array([[0.6, 0.8], [0.8, 0.6], [0.0, 0.0], [0.0, 0.0]]),  # not orthogonal
        np.array([[1e-300], [1 / 3], [np.pi], [-0.1]]),
    ],
    ids=["not-unit", "not-orthogonal", "awkward-values"],
)
def test_complete_rotation_keeps_named_axes_bit_for_bit(rng, axes):
    X = centred(rng, 30, 4)
    k = axes.shape[1]
    out = z.complete_rotation(X, axes, [f"A{j}" for j in range(k)])
    assert out["rotation"].shape == (4, 4)
    assert out["rotation"][:, :k].tobytes() == axes.tobytes()
    assert np.all(out["eigenvalues"][:k] == 0.0)


def test_complete_rotation_without_axes_is_zelm_svd(rng):
    X = rng.normal(size=(20, 5))
    out = z.complete_rotation(X, np.zeros((5, 0)), [])
    ref = z.zelm_svd(X)
    assert np.array_equal(out["rotation"], ref["rotation"])
    assert np.array_equal(out["eigenvalues"], ref["eigenvalues"])
    assert out["column_names"] == [f"SVD{j}" for j in range(1, 6)]


@pytest.mark.parametrize("zero_cols", [[2], [0, 3]])
def test_complete_rotation_rank_deficient_is_orthonormal(rng, zero_cols):
    n, p = 40, 6
    X = rng.normal(size=(n, p))
    X[:, zero_cols] = 0.0
    X -= X.mean(axis=0)
    v = unit(rng.normal(size=p))
    out = z.complete_rotation(X, v[:, None], ["GMR1"])
    R = out["rotation"]
    assert np.array_equal(R[:, 0], v)
    assert_orthonormal(R)
    # the variance axes are still the deflated data's leading singular vectors
    D = X - np.outer(X @ v, v)
    V, want_ev = right_svd(D)
    r = np.linalg.matrix_rank(D)
    assert_same_axes(R[:, 1 : r + 1], V[:, :r])
    np.testing.assert_allclose(out["eigenvalues"][1 : r + 1], want_ev[:r], rtol=1e-10)
    np.testing.assert_allclose(out["eigenvalues"][r + 1 :], 0.0, atol=1e-20)


def test_complete_rotation_two_orthonormal_axes(rng):
    n, p = 50, 7
    X = centred(rng, n, p)
    A, _ = np.linalg.qr(rng.normal(size=(p, 2)))
    out = z.complete_rotation(X, A, ["GMR1", "GMR2"])
    R = out["rotation"]
    assert np.array_equal(R[:, :2], A)
    assert_orthonormal(R)
    D = X - X @ A @ A.T
    V, want_ev = right_svd(D)
    assert_same_axes(R[:, 2:], V[:, : p - 2])
    np.testing.assert_allclose(out["eigenvalues"][2:], want_ev[: p - 2], rtol=1e-10)
    assert out["column_names"][:3] == ["GMR1", "GMR2", "SVD3"]


def test_complete_rotation_identical_axes_deflate_twice(rng):
    n, p = 30, 5
    X = centred(rng, n, p)
    v = unit(rng.normal(size=p))
    out = z.complete_rotation(X, np.column_stack([v, v]), ["GMR1", "GMR2"])
    R = out["rotation"]
    assert np.array_equal(R[:, 0], v) and np.array_equal(R[:, 1], v)
    D = X @ (np.eye(p) - 2 * np.outer(v, v))
    V, want_ev = right_svd(D)
    assert_same_axes(R[:, 2:], V[:, : p - 2])
    np.testing.assert_allclose(out["eigenvalues"][2:], want_ev[: p - 2], rtol=1e-10)


@pytest.mark.parametrize("n", [0, 1, 3])
def test_complete_rotation_few_rows_fills_with_orthonormal_axes(rng, n):
    p = 5
    X = rng.normal(size=(n, p))
    v = unit(rng.normal(size=p))
    out = z.complete_rotation(X, v[:, None], ["GMR1"])
    assert np.array_equal(out["rotation"][:, 0], v)
    assert_orthonormal(out["rotation"])
    assert out["eigenvalues"].shape == (p,)
    assert np.all(out["eigenvalues"] >= 0.0)


def test_complete_rotation_as_many_axes_as_dimensions(rng):
    Q, _ = np.linalg.qr(rng.normal(size=(3, 3)))
    out = z.complete_rotation(rng.normal(size=(10, 3)), Q, ["a", "b", "c"])
    assert np.array_equal(out["rotation"], Q)
    np.testing.assert_array_equal(out["eigenvalues"], 0.0)
    assert out["column_names"] == ["a", "b", "c"]


@pytest.mark.parametrize(
    "data, axes, labels, exc, msg",
    [
        (np.ones((5, 3)), np.eye(4)[:, :1], ["a"], RuntimeError,
         "complete_rotation: data.n_cols must equal named_axes.n_rows"),
        (np.ones((5, 4)), np.eye(4)[:, :2], ["a"], RuntimeError,
         "complete_rotation: named_labels.size() must equal named_axes.n_cols"),
        (np.ones((5, 2)), np.ones((2, 3)), ["a", "b", "c"], IndexError, COLS_OUT),
        (np.full((5, 3), np.nan), np.eye(3)[:, :1], ["a"], ValueError, NAN_MSG),
        (np.ones((5, 3)), np.array([[np.inf], [0.0], [0.0]]), ["a"], ValueError,
         NAN_MSG),
    ],
    ids=["cols", "labels", "too-many-axes", "nan-data", "inf-axis"],
)
def test_complete_rotation_failures(data, axes, labels, exc, msg):
    with pytest.raises(exc) as info:
        z.complete_rotation(data, axes, labels)
    assert str(info.value) == msg
