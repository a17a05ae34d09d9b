"""Deflation and the rotations around named axes: orthogonal SVD, complete
rotation, means rotation."""

import numpy as np
import pytest

import _libzelm as z
from rotation_reference import orthonormality_error, unit_vector_completion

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


@pytest.mark.parametrize("rotate, shape", [(z.complete_rotation, (20, 5)),
                                           (z.orthogonal_svd, (12, 4))],
                         ids=["complete_rotation", "orthogonal_svd"])
def test_rotation_without_named_axes_is_zelm_svd(rng, rotate, shape):
    X = rng.normal(size=shape)
    p = shape[1]
    out = rotate(X, np.zeros((p, 0)), [])
    ref = z.zelm_svd(X)
    assert np.array_equal(out["rotation"], ref["rotation"])
    assert np.array_equal(out["eigenvalues"], ref["eigenvalues"])
    assert out["column_names"] == [f"SVD{j}" for j in range(1, p + 1)]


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


def rank_deficient_case(name, rng):
    """(data, named axes) of a data set that its named axes span, or of rank
    below its dimension."""
    def ortho(p, k):
        return np.linalg.qr(rng.normal(size=(p, k)))[0]

    def of_rank(n, p, r):
        return rng.normal(size=(n, r)) @ rng.normal(size=(r, p))

    if name == "named-span-data-3d":  # the axes are exact, the data rounding off them
        A = np.array([[0.0, 0.0], [0.6, 0.8], [0.8, -0.6]])
        return np.array([[0.0, 1.4, 0.2], [0.0, 0.2, -1.4], [0.0, 1.0, 1.0]]), A
    if name == "named-span-data-exactly-4d":
        return rng.normal(size=(7, 4)) * [1.0, 0.0, 1.0, 0.0], np.eye(4)[:, [0, 2]]
    if name == "named-span-data-5d":
        A = ortho(5, 2)
        return rng.normal(size=(10, 2)) @ A.T, A
    if name == "rank0-4d":
        return np.zeros((6, 4)), ortho(4, 1)
    if name == "rank1-3d":
        return of_rank(9, 3, 1), ortho(3, 1)
    if name == "rank1-4d-axis-along-data":
        X = of_rank(9, 4, 1)
        return X, unit(X[0])[:, None]
    if name == "rank2-3d-zero-column":
        X = rng.normal(size=(12, 3))
        X[:, 1] = 0.0
        return X, unit([1.0, 0.0, 1.0])[:, None]
    if name == "rank2-5d":
        return of_rank(12, 5, 2), ortho(5, 2)
    if name == "rank2-5d-axis-in-data-plane":
        X = of_rank(12, 5, 2)
        return X, unit(X[0] - 2 * X[1])[:, None]
    if name == "two-rows-5d":
        return rng.normal(size=(2, 5)), ortho(5, 1)
    raise KeyError(name)


@pytest.mark.parametrize("case", [
    "named-span-data-3d", "named-span-data-exactly-4d", "named-span-data-5d",
    "rank0-4d", "rank1-3d", "rank1-4d-axis-along-data", "rank2-3d-zero-column",
    "rank2-5d", "rank2-5d-axis-in-data-plane", "two-rows-5d"])
def test_complete_rotation_rank_deficient_completes_the_span(rng, case):
    X, A = rank_deficient_case(case, rng)
    n, p = X.shape
    k = A.shape[1]
    out = z.complete_rotation(X, A, [f"N{j}" for j in range(k)])
    R, ev = out["rotation"], out["eigenvalues"]
    assert R[:, :k].tobytes() == A.tobytes()
    assert orthonormality_error(R) <= 1e-12
    # the axes of real variance are the deflated data's, as before ...
    D = X - X @ A @ A.T
    V, want_ev = right_svd(D)
    r = int(np.sum(want_ev > 1e-14 * np.sum(X**2) / max(n - 1, 1)))
    assert_same_axes(R[:, k : k + r], V[:, :r])
    np.testing.assert_allclose(ev[k : k + r], want_ev[:r], rtol=1e-10)
    # ... and the unit vectors, made orthonormal to them, fill the rest
    assert np.all(ev[k + r :] == 0.0)
    np.testing.assert_allclose(R[:, k + r :],
                               unit_vector_completion(R[:, : k + r], p - k - r), atol=1e-12)


def test_complete_rotation_issue_example_places_the_missing_direction():
    A = np.array([[0.0, 0.0], [0.6, 0.8], [0.8, -0.6]])
    X = np.array([[0.0, 1.4, 0.2], [0.0, 0.2, -1.4], [0.0, 1.0, 1.0]])
    R = z.complete_rotation(X, A, ["a", "b"])["rotation"]
    np.testing.assert_allclose(R[:, 2], [1.0, 0.0, 0.0], atol=1e-15)


@pytest.mark.parametrize("off", [1e-3, 1e-5, 1e-6, 1e-9, 1e-12])
def test_complete_rotation_orthonormal_on_data_nearly_in_the_named_span(rng, off):
    # variance off the named axes that is small but real: the deflation's
    # rounding, magnified by the small singular values, must not show
    for _ in range(20):
        p = int(rng.integers(3, 7))
        k = int(rng.integers(1, p))
        A = np.linalg.qr(rng.normal(size=(p, k)))[0]
        X = 3.0 * rng.normal(size=(30, k)) @ A.T + off * rng.normal(size=(30, p))
        R = z.complete_rotation(X, A, ["a"] * k)["rotation"]
        assert R[:, :k].tobytes() == A.tobytes()
        assert orthonormality_error(R) <= 1e-12


def test_complete_rotation_orthonormal_on_badly_scaled_columns(rng):
    for _ in range(40):
        p = int(rng.integers(3, 10))
        k = int(rng.integers(1, p))
        X = rng.normal(size=(60, p)) * 10.0 ** rng.uniform(-4, 4, size=p)
        A = np.linalg.qr(rng.normal(size=(p, k)))[0]
        assert orthonormality_error(z.complete_rotation(X, A, ["a"] * k)["rotation"]) <= 1e-12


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
        (np.ones((5, 0)), np.ones((0, 2)), ["a", "b"], IndexError, COLS_OUT),
        (np.full((5, 3), np.nan), np.eye(3)[:, :1], ["a"], ValueError, NAN_MSG),
        (np.ones((5, 3)), np.array([[np.inf], [0.0], [0.0]]), ["a"], ValueError,
         NAN_MSG),
    ],
    ids=["cols", "labels", "too-many-axes", "axes-without-dims", "nan-data", "inf-axis"],
)
def test_complete_rotation_failures(data, axes, labels, exc, msg):
    with pytest.raises(exc) as info:
        z.complete_rotation(data, axes, labels)
    assert str(info.value) == msg


# --------------------------------------------------------------- orthogonal_svd


def complement_axes(X, W):
    """Principal axes of X projected off span(W), by NumPy."""
    p, k = W.shape
    Qw, _ = np.linalg.qr(W)
    P = np.eye(p) - Qw @ Qw.T
    V, ev = right_svd(X @ P)
    return V[:, : p - k], ev[: p - k]


def test_orthogonal_svd_one_axis(rng):
    n, p = 40, 5
    X = centred(rng, n, p)
    w = rng.normal(size=(p, 1)) * 3.0
    out = z.orthogonal_svd(X, w, ["W"])
    R = out["rotation"]
    assert list(out) == ["rotation", "eigenvalues", "column_names"]
    assert out["column_names"] == ["W", "SVD2", "SVD3", "SVD4", "SVD5"]
    assert_same_axes(R[:, :1], w / np.linalg.norm(w), atol=1e-12)
    assert_orthonormal(R)
    V, ev = complement_axes(X, w)
    assert_same_axes(R[:, 1:], V)
    assert out["eigenvalues"][0] == 0.0
    np.testing.assert_allclose(out["eigenvalues"][1:], ev, rtol=1e-10)


def test_orthogonal_svd_named_columns_are_householder_q(rng):
    X = centred(rng, 30, 6)
    W = rng.normal(size=(6, 2))
    out = z.orthogonal_svd(X, W, ["a", "b"])
    Q, _ = np.linalg.qr(W, mode="complete")  # LAPACK dgeqrf / dorgqr too
    np.testing.assert_allclose(out["rotation"][:, :2], Q[:, :2], atol=1e-12)
    assert_orthonormal(out["rotation"])
    V, ev = complement_axes(X, W)
    assert_same_axes(out["rotation"][:, 2:], V)
    np.testing.assert_allclose(out["eigenvalues"][2:], ev, rtol=1e-10)


def test_orthogonal_svd_as_many_axes_as_dimensions_ignores_data(rng):
    W = rng.normal(size=(3, 3))
    out = z.orthogonal_svd(np.full((4, 3), np.nan), W, ["a", "b", "c"])
    Q, _ = np.linalg.qr(W)
    np.testing.assert_allclose(out["rotation"], Q, atol=1e-12)
    np.testing.assert_array_equal(out["eigenvalues"], 0.0)
    assert out["column_names"] == ["a", "b", "c"]


def test_orthogonal_svd_dependent_axes_stay_orthonormal(rng):
    X = centred(rng, 25, 5)
    w = rng.normal(size=5)
    out = z.orthogonal_svd(X, np.column_stack([w, 2 * w]), ["a", "b"])
    assert_orthonormal(out["rotation"])
    assert_same_axes(out["rotation"][:, :1], unit(w)[:, None], atol=1e-12)


@pytest.mark.parametrize("n", [0, 1, 2])
def test_orthogonal_svd_few_rows(rng, n):
    out = z.orthogonal_svd(rng.normal(size=(n, 4)), rng.normal(size=(4, 1)), ["a"])
    assert_orthonormal(out["rotation"])
    assert np.count_nonzero(out["eigenvalues"]) <= n


@pytest.mark.parametrize(
    "data, weights, labels, exc, msg",
    [
        (np.ones((5, 3)), np.ones((4, 1)), ["a"], RuntimeError,
         "orthogonal_svd: data.n_cols must equal weights.n_rows"),
        (np.ones((5, 4)), np.ones((4, 1)), [], RuntimeError,
         "orthogonal_svd: named_labels.size() must equal weights.n_cols"),
        (np.ones((5, 2)), np.ones((2, 3)), ["a", "b", "c"], IndexError, COLS_OUT),
        (np.ones((5, 0)), np.ones((0, 2)), ["a", "b"], IndexError, COLS_OUT),
        (np.array([[np.inf, 0.0, 1.0]]), np.eye(3)[:, :1], ["a"], ValueError, NAN_MSG),
        (np.ones((5, 3)), np.array([[np.nan], [1.0], [0.0]]), ["a"], ValueError,
         NAN_MSG),
    ],
    ids=["cols", "labels", "too-many-axes", "axes-without-dims", "inf-data",
         "nan-weights"],
)
def test_orthogonal_svd_failures(data, weights, labels, exc, msg):
    with pytest.raises(exc) as info:
        z.orthogonal_svd(data, weights, labels)
    assert str(info.value) == msg


# --------------------------------------------------------------- means_rotation


def numpy_means_axes(X, pairs):
    """Pair axes on progressively deflated, centred data, by NumPy."""
    D = X - X.mean(axis=0)
    axes = []
    for a, b in pairs:
        d = D[list(a)].mean(axis=0) - D[list(b)].mean(axis=0)
        u = d / np.linalg.norm(d)
        D = D - np.outer(D @ u, u)
        axes.append(u)
    return np.column_stack(axes), D


def two_groups(rng, n=40, p=2):
    X = rng.normal(size=(n, p))
    X[: n // 2] += np.r_[4.0, 1.0, np.zeros(p - 2)]
    return X, (list(range(n // 2)), list(range(n // 2, n)))


def test_means_rotation_one_pair_2d(rng):
    X, (a, b) = two_groups(rng)
    out = z.means_rotation(X, [(a, b)])
    R = out["rotation"]
    assert list(out) == ["rotation", "eigenvalues", "column_names"]
    assert out["column_names"] == ["MR1", "SVD2"]
    assert_same_axes(R[:, :1], unit(X[a].mean(0) - X[b].mean(0))[:, None], atol=1e-12)
    assert_orthonormal(R)
    var1 = np.var(X @ R[:, 1], ddof=1)
    np.testing.assert_allclose(out["eigenvalues"], [0.0, var1], rtol=1e-10)


def test_means_rotation_two_pairs_matches_numpy(rng):
    n, p = 60, 6
    X = rng.normal(size=(n, p)) + rng.normal(size=p) * 5
    X[:20, 0] += 3.0
    X[20:40, 1] += 2.0
    pairs = [(range(0, 20), range(20, 60)), (range(20, 40), [0, 1, 2, 40, 41])]
    out = z.means_rotation(X, [(list(a), list(b)) for a, b in pairs])
    R = out["rotation"]
    A, D = numpy_means_axes(X, pairs)
    assert abs(A[:, 0] @ A[:, 1]) < 1e-12
    assert_same_axes(R[:, :2], A, atol=1e-12)
    assert_orthonormal(R)
    V, ev = complement_axes(D, A)
    assert_same_axes(R[:, 2:], V)
    np.testing.assert_allclose(out["eigenvalues"], np.r_[0.0, 0.0, ev], rtol=1e-10)
    assert out["column_names"] == ["MR1", "MR2", "SVD3", "SVD4", "SVD5", "SVD6"]


def test_means_rotation_repeated_indices_count_per_occurrence(rng):
    X = rng.normal(size=(10, 3))
    pairs = [([0, 0, 0, 1], [2, 3, 3])]
    out = z.means_rotation(X, pairs)
    A, _ = numpy_means_axes(X, pairs)
    assert_same_axes(out["rotation"][:, :1], A, atol=1e-12)


def test_means_rotation_invariant_to_constant_shift(rng):
    X = rng.normal(size=(30, 5))
    pairs = [(list(range(10)), list(range(10, 30))), ([1, 5, 12], [0, 20, 29])]
    base = z.means_rotation(X, pairs)
    moved = z.means_rotation(X + rng.normal(size=5) * 100.0, pairs)
    np.testing.assert_allclose(moved["rotation"], base["rotation"], atol=1e-9)
    np.testing.assert_allclose(moved["eigenvalues"], base["eigenvalues"], rtol=1e-9)
    assert moved["column_names"] == base["column_names"]


BAD_CAST = "std::bad_cast"


class IntOnly:
    """Converts to int but is no integer index."""

    def __int__(self):
        return 1


class Index:
    def __init__(self, i):
        self.i = i

    def __index__(self):
        return self.i


class PairList(list):
    pass


@pytest.mark.parametrize(
    "make",
    [
        lambda a, b: [(a, b)],
        lambda a, b: [[np.array(a, dtype=np.int64), tuple(b)]],
        lambda a, b: [(np.array(a, dtype=np.int32), np.array(b, dtype=np.uint8))],
        lambda a, b: [([np.int16(i) for i in a], list(b))],
        lambda a, b: PairList([(a, b)]),
        lambda a, b: [np.array([a, b])],
        lambda a, b: [(range(0, 3), [True, 3, 4])],  # True is the index 1
        lambda a, b: [([Index(i) for i in a], np.array(b, dtype=np.uint64))],
    ],
    ids=["tuple", "ndarray-and-tuple", "int-arrays", "numpy-scalars", "list-subclass",
         "2d-array", "range-and-bool", "index-objects"],
)
def test_means_rotation_group_pair_forms_agree(rng, make):
    X = rng.normal(size=(8, 3))
    a, b = [0, 1, 2], [1, 3, 4]
    ref = z.means_rotation(X, [([0, 1, 2], [1, 3, 4])])
    out = z.means_rotation(X, make(a, b))
    assert np.array_equal(out["rotation"], ref["rotation"])
    assert np.array_equal(out["eigenvalues"], ref["eigenvalues"])


def test_means_rotation_tuple_of_pairs_is_type_error(rng):
    with pytest.raises(TypeError):
        z.means_rotation(rng.normal(size=(6, 2)), (([0, 1], [2, 3]),))


def test_means_rotation_equal_means_give_nan_axes_when_k_equals_p():
    # documented: no guard against a zero mean difference
    X = np.arange(12.0).reshape(6, 2)
    out = z.means_rotation(X, [([0, 1], [1, 0]), ([2], [3])])
    assert np.isnan(out["rotation"]).all()
    np.testing.assert_array_equal(out["eigenvalues"], 0.0)
    assert out["column_names"] == ["MR1", "MR2"]


def test_means_rotation_list_shrunk_while_read_does_not_crash(rng):
    X = rng.normal(size=(6, 3))
    pairs = []

    class Shrinking:
        def __len__(self):
            pairs.clear()
            return 2

        def __getitem__(self, i):
            if i > 1:
                raise IndexError(i)
            return [[0, 1], [2, 3]][i]

    pairs.extend([Shrinking(), ([0], [5]), ([1], [4])])
    out = z.means_rotation(X, pairs)
    assert out["column_names"] == ["MR1", "MR2", "MR3"]


@pytest.mark.parametrize(
    "points, pairs, exc, msg",
    [
        (np.ones((6, 3)), [], RuntimeError, "Unable to rotate without 2 groups."),
        (np.ones((6, 3)), [([0], [1]), ([0], [1], [2])], RuntimeError,
         "group_pairs[1] must be a length-2 sequence (a, b)"),
        (np.ones((6, 3)), [[[0]]], RuntimeError,
         "group_pairs[0] must be a length-2 sequence (a, b)"),
        (np.ones((6, 3)), [5], RuntimeError, BAD_CAST),
        (np.ones((6, 3)), [(0, [1])], RuntimeError, BAD_CAST),
        (np.ones((6, 3)), [([0, -1], [2])], RuntimeError, BAD_CAST),
        (np.ones((6, 3)), [([0, 1.0], [2])], RuntimeError, BAD_CAST),
        (np.ones((6, 3)), [([0], ["1"])], RuntimeError, BAD_CAST),
        (np.ones((6, 3)), [([0], [2**64])], RuntimeError, BAD_CAST),
        (np.ones((6, 3)), [([0, np.float64(1.0)], [2])], RuntimeError, BAD_CAST),
        (np.ones((6, 3)), [([0, IntOnly()], [2])], RuntimeError, BAD_CAST),
        (np.ones((6, 3)), [([0, 6], [2])], IndexError, "Mat::elem(): index out of bounds"),
        (np.ones((6, 3)), [([0], [])], RuntimeError,
         "Mat::init(): requested size is not compatible with row vector layout"),
        (np.ones((0, 3)), [([0], [1])], RuntimeError,
         "each_row(): incompatible size; expected 1x3, got 0x3"),
        (np.arange(18.0).reshape(6, 3), [([0, 1], [1, 0])], ValueError, NAN_MSG),
        (np.arange(12.0).reshape(6, 2), [([0], [1]), ([2], [3]), ([4], [5])],
         IndexError, COLS_OUT),
        (np.ones((6, 0)), [([0, 1], [2])], IndexError, COLS_OUT),
    ],
    ids=["empty", "length-3", "length-1", "not-sequence", "group-not-sequence",
         "negative", "float", "str-index", "too-large", "numpy-float", "int-not-index", "out-of-range", "empty-group",
         "zero-rows", "equal-means", "more-pairs-than-dims", "no-dims"],
)
def test_means_rotation_failures(points, pairs, exc, msg):
    with pytest.raises(exc) as info:
        z.means_rotation(points, pairs)
    assert str(info.value) == msg


# ---------------------------------------------------------------------- deflate


# Armadillo associates the triple product through the smaller intermediate:
# (data * axis) * axis^T while n <= p^2, data * (axis * axis^T) beyond.
@pytest.mark.parametrize("shape", [(50, 6), (25, 6), (10, 2), (3, 8), (1, 1), (0, 3)],
                         ids=["tall", "tall-rank-one", "rows-beyond-p-squared", "wide",
                              "1x1", "no-rows"])
def test_deflate_matches_numpy(rng, shape):
    X = rng.normal(size=shape)
    u = unit(rng.normal(size=shape[1]))
    keep = X.copy()
    out = z.deflate(X, u)
    assert out.shape == shape
    np.testing.assert_allclose(out, X - np.outer(X @ u, u), atol=1e-13)
    np.testing.assert_allclose(out @ u, 0.0, atol=1e-12)
    np.testing.assert_allclose(z.deflate(out, u), out, atol=1e-12)
    assert np.array_equal(X, keep)


@pytest.mark.parametrize("shape", [(511, 30), (512, 30), (767, 28), (1000, 40), (1337, 190)])
def test_deflate_rows_bit_for_bit_as_whole_matrix(rng, shape):
    """Rows are deflated in blocks read in place; each row must come out
    exactly as with one matrix-vector product over the whole column-major
    matrix (BLAS gemv on the Fortran-order copy) and the elementwise update."""
    from threadpoolctl import threadpool_limits

    X = rng.normal(size=shape)
    u = unit(rng.normal(size=shape[1]))
    X.flags.writeable = False
    with threadpool_limits(1):
        out = z.deflate(X, u)
        w = np.asfortranarray(X) @ u
    assert np.array_equal(out, X - w[:, None] * u[None, :])
    assert out.flags.c_contiguous and out.flags.writeable
    assert not np.shares_memory(out, X)


@pytest.mark.parametrize("shape", [(4, 3), (20, 4)], ids=["rank-one", "outer-product"])
def test_deflate_uses_axis_unnormalised_and_leaves_input(rng, shape):
    X = rng.normal(size=shape)
    keep = X.copy()
    v = np.zeros(shape[1])
    v[0] = 2.0  # removes 4x the projection on e1
    np.testing.assert_allclose(z.deflate(X, v), X - 4.0 * np.outer(X[:, 0], v / 2.0),
                               atol=1e-12)
    assert np.array_equal(z.deflate(X, np.zeros(shape[1])), X)
    assert np.array_equal(X, keep)


def test_deflate_propagates_non_finite_values():
    data = np.array([[np.nan, 1.0], [2.0, 3.0]])
    out = z.deflate(data, np.array([1.0, 0.0]))
    assert np.isnan(out[0]).all() and np.isfinite(out[1]).all()


@pytest.mark.parametrize("n, p, q, msg", [
    (5, 4, 3, "5x4 and 3x1"),         # rank-one order: (data * axis) first
    (20, 4, 3, "20x4 and 3x3"),       # many rows: axis * axis^T first
    (900, 40, 39, "900x40 and 39x1"),  # rows read in blocks: the whole size is named
])
def test_deflate_axis_length_mismatch(n, p, q, msg):
    with pytest.raises(RuntimeError) as info:
        z.deflate(np.ones((n, p)), np.ones(q))
    assert str(info.value) == "matrix multiplication: incompatible matrix dimensions: " + msg
