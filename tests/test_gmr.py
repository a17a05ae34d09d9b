"""generalized_means_rotation: axes against an independent scikit-learn
computation, the second axis, subsets, determinism and every message."""

import os

import numpy as np
import pytest

import _libzelm as z
import lasso_reference as ref
from rotation_reference import orthonormality_error, unit_vector_completion

E2, EV, NOI = np.empty((0, 0)), np.empty(0), []
ELEM = "Mat::elem(): index out of bounds"
OPER = "Mat::operator(): index out of bounds"


def gmr(V, X, t, tcols, cat=False, ng=0, subset=(), has_y=False, Y=E2, yt=EV,
        ycols=(), ycat=False, yng=0, **kw):
    return z.generalized_means_rotation(V, X, t, list(tcols), cat, ng, list(subset),
                                        has_y, Y, yt, list(ycols), ycat, yng, **kw)


def unit(v):
    return v / np.linalg.norm(v)


def labels_of(t):
    t = np.asarray(t, dtype=float)
    out = np.zeros(len(t), dtype=np.int64)
    ok = np.isfinite(t) & (t >= 0)
    out[ok] = t[ok].astype(np.int64)
    return out


def ref_axis(P, X, t, tcols, cat, ng, rows=None, n_lambda=50, k=5):
    """One axis the way a user would compute it with scikit-learn."""
    rows = np.arange(len(P)) if rows is None else np.asarray(rows)
    Vs, Xs, ts = P[rows], X[rows], t[rows]
    if len(tcols) >= X.shape[1]:
        tc = ts - ts.mean()
        E = np.outer(tc, tc @ Vs / (tc @ tc))
    else:
        E, _ = ref.target_effect(Xs, Vs, list(tcols), n_lambda, 0.01, k)
    if cat:
        lab = labels_of(ts)
        mu = E.mean(0)
        S = np.zeros((P.shape[1],) * 2)
        for g in range(ng):
            m = lab == g
            if m.any():
                d = E[m].mean(0) - mu
                S += m.sum() * np.outer(d, d)
        return np.linalg.eigh(S)[1][:, -1]
    tc = ts - ts.mean()
    return unit(E.T @ tc)


def same_up_to_sign(a, b, atol=1e-6):
    s = np.sign(a @ b) or 1.0
    np.testing.assert_allclose(a, s * b, atol=atol)


def data(rng, n=150, d=5, groups=0):
    t = rng.integers(0, groups, n).astype(float) if groups else rng.normal(size=n)
    cov = rng.normal(size=(n, 3))
    cov[:, 2] = (rng.random(n) < 0.2) * rng.normal(size=n)
    V = rng.normal(size=(n, d))
    if groups:
        V[:, :2] += np.column_stack([t == 1, t == 2]) * [1.5, -1.0]
        X = np.column_stack([t == 1, t == 2, cov]).astype(float)
        tcols = [0, 1]
    else:
        V[:, 0] += 2 * t
        V[:, 1] += 0.8 * t
        X = np.column_stack([t, cov])
        tcols = [0]
    V[:, 2] += cov[:, 0]
    V -= V.mean(0)
    return V, X, t, tcols


# ------------------------------------------------------------- first axis

@pytest.mark.parametrize("groups", [0, 3])
@pytest.mark.parametrize("subset", [False, True])
def test_first_axis_matches_sklearn(rng, groups, subset):
    V, X, t, tcols = data(rng, groups=groups)
    rows = np.sort(rng.choice(len(V), 110, replace=False)) if subset else None
    r = gmr(V, X, t, tcols, groups > 0, groups, [] if rows is None else rows)
    want = ref_axis(V, X, t, tcols, groups > 0, groups, rows)
    u1 = r["rotation"][:, 0]
    if groups:
        same_up_to_sign(u1, want)
    else:  # a numeric target fixes the sign
        np.testing.assert_allclose(u1, want, atol=1e-6)
    R = r["rotation"]
    assert R.shape == (5, 5)
    np.testing.assert_allclose(np.linalg.norm(R, axis=0), 1.0, atol=1e-12)
    if not groups:
        # the group-mean step of a categorical target may bring back some u1
        np.testing.assert_allclose(R.T @ R, np.eye(5), atol=1e-10)
    assert r["eigenvalues"][:2].tolist() == [0.0, 0.0]


def test_all_target_columns_skip_the_lasso(rng):
    V, X, t, _ = data(rng)
    short = X[:, :1]  # every column a target column
    r = gmr(V, short, t, [0])
    np.testing.assert_allclose(r["rotation"][:, 0], unit((t - t.mean()) @ V), atol=1e-12)
    # only the count decides: out-of-range indices are not looked at
    r2 = gmr(V, short, t, [7])
    np.testing.assert_array_equal(r2["rotation"], r["rotation"])


# ------------------------------------------------------------ second axis

def test_second_gmr_axis(rng):
    V, X, t, tcols = data(rng)
    yt = rng.normal(size=len(V))
    V[:, 3] += 1.5 * yt
    Y = np.column_stack([yt, rng.normal(size=(len(V), 2))])
    r = gmr(V, X, t, tcols, subset=np.arange(0, len(V), 2), has_y=True, Y=Y, yt=yt,
            ycols=[0])
    u1 = ref_axis(V, X, t, tcols, False, 0, np.arange(0, len(V), 2))
    Vx = V - np.outer(V @ u1, u1)
    u2 = ref_axis(Vx, Y, yt, [0], False, 0)  # all rows for the second axis
    u2 = unit(u2 - (u2 @ u1) * u1)
    np.testing.assert_allclose(r["rotation"][:, 0], u1, atol=1e-6)
    np.testing.assert_allclose(r["rotation"][:, 1], u2, atol=1e-6)
    assert r["column_names"] == ["GMR1", "GMR2", "SVD3", "SVD4", "SVD5"]


@pytest.mark.parametrize("groups", [0, 3])
def test_svd_second_axis(rng, groups):
    V, X, t, tcols = data(rng, groups=groups)
    r = gmr(V, X, t, tcols, groups > 0, groups)
    u1 = r["rotation"][:, 0]
    Vx = V - np.outer(V @ u1, u1)
    u2 = np.linalg.svd(Vx)[2][0]
    u2 = u2 - (u2 @ u1) * u1
    if groups:  # then off the mean difference of groups 0 and 1, over all rows
        g = unit(V[t == 0].mean(0) - V[t == 1].mean(0))
        u2 = u2 - (u2 @ g) * g
    same_up_to_sign(r["rotation"][:, 1], unit(u2), atol=1e-8)
    assert r["column_names"] == ["GMR1", "SVD2", "SVD3", "SVD4", "SVD5"]


@pytest.mark.parametrize("has_y,names", [(True, ["GMR1", "GMR2", "SVD3", "SVD4"]),
                                         (False, ["GMR1", "SVD2", "SVD3", "SVD4"])])
def test_column_names_d4(rng, has_y, names):
    V, X, t, tcols = data(rng, d=4)
    yt = rng.normal(size=len(V))
    V[:, 3] += yt
    kw = dict(has_y=True, Y=np.column_stack([yt, X[:, 1:]]), yt=yt, ycols=[0]) if has_y else {}
    assert gmr(V, X, t, tcols, **kw)["column_names"] == names


# ------------------------------------------------------ degenerate points

def degenerate_case(name, rng):
    """(V, target, categorical) of points of rank below their dimension."""
    n = 12
    t = rng.normal(size=n)
    if name == "issue-rank2-3d":
        V = np.array([[0, -0.1321, 0.6404], [0, -0.5357, 0.3616], [0, 0.9471, -0.7037]])
        return V, np.array([0.1257, -0.1321, 0.6404]), False
    if name == "rank0-3d-categorical":
        return np.zeros((n, 3)), (np.arange(n) % 2).astype(float), True
    if name in ("rank1-3d", "rank1-5d"):
        d = int(name[-2])
        return np.outer(t, rng.normal(size=d)), t, False
    if name == "rank2-4d":
        return np.outer(t, rng.normal(size=4)) + np.outer(rng.normal(size=n), rng.normal(size=4)), t, False
    if name == "rank2-5d-zero-columns":
        V = rng.normal(size=(n, 5))
        V[:, [1, 3, 4]] = 0.0
        V[:, 0] += t
        return V - V.mean(0), t, False
    if name == "three-centred-units-4d":
        V = rng.normal(size=(3, 4))
        return V - V.mean(0), rng.normal(size=3), False
    raise KeyError(name)


@pytest.mark.parametrize("case", ["issue-rank2-3d", "rank0-3d-categorical", "rank1-3d",
                                  "rank1-5d", "rank2-4d", "rank2-5d-zero-columns",
                                  "three-centred-units-4d"])
def test_degenerate_points_give_an_orthonormal_rotation(rng, case):
    V, t, cat = degenerate_case(case, rng)
    d = V.shape[1]
    r = gmr(V, t[:, None], t, [0], cat, 2 if cat else 0)
    R, ev = r["rotation"], r["eigenvalues"]
    assert orthonormality_error(R) <= 1e-12
    # whatever variance is left after the two axes keeps its SVD axes; the
    # axes without variance are the unit vectors made orthonormal to the rest
    has = 2 + int(np.sum(ev[2:] > 0.0))
    D = V - V @ R[:, :2] @ R[:, :2].T
    assert has - 2 == int(np.sum(np.linalg.svd(D, compute_uv=False) > 1e-7 * np.linalg.norm(V)))
    np.testing.assert_allclose(R[:, has:], unit_vector_completion(R[:, :has], d - has),
                               atol=1e-12)
    assert np.all(ev[has:] == 0.0)


def test_issue_example_third_axis_is_the_missing_direction(rng):
    V, t, _ = degenerate_case("issue-rank2-3d", rng)
    R = gmr(V, t[:, None], t, [0])["rotation"]
    np.testing.assert_allclose(R[:, 2], [1.0, 0.0, 0.0], atol=1e-15)


# ------------------------------------------------- determinism and labels

def test_repeat_calls_bit_identical(rng):
    V, X, t, tcols = data(rng, groups=3)
    a = gmr(V, X, t, tcols, True, 3, has_y=True, Y=X, yt=t, ycols=[0, 1], ycat=True, yng=3)
    for _ in range(3):
        b = gmr(V, X, t, tcols, True, 3, has_y=True, Y=X, yt=t, ycols=[0, 1], ycat=True, yng=3)
        assert np.array_equal(a["rotation"], b["rotation"])
        assert np.array_equal(a["eigenvalues"], b["eigenvalues"])


def test_label_conversion(rng):
    V, X, t, tcols = data(rng, groups=2)
    odd = t.copy()
    odd[t == 1] = 1.7
    zeros = np.nonzero(t == 0)[0]
    odd[zeros[::3]] = -3.0
    odd[zeros[1::3]] = np.nan
    a = gmr(V, X, t, tcols, True, 2)
    b = gmr(V, X, odd, tcols, True, 2)
    assert np.array_equal(a["rotation"], b["rotation"])


def test_labels_beyond_groups_only_in_overall_mean(rng):
    V, X, t, tcols = data(rng, groups=3)
    r = gmr(V, X, t, tcols, True, 2)  # group 2 takes part only in the mean
    same_up_to_sign(r["rotation"][:, 0], ref_axis(V, X, t, tcols, True, 2))


def test_zero_categorical_effect_still_gives_unit_axis(rng):
    V, X, t, tcols = data(rng, groups=2)
    X = np.column_stack([X[:, :2], np.ones(len(V))])  # nothing survives screening
    r = gmr(V, X, t, tcols, True, 2)
    assert np.isclose(np.linalg.norm(r["rotation"][:, 0]), 1.0)


# -------------------------------------------------------------- messages

@pytest.mark.parametrize("ng", [1, 0, -1])
def test_too_few_groups(rng, ng):
    V, X, t, tcols = data(rng, groups=2)
    with pytest.raises(RuntimeError, match="^gmr_direction: x_n_groups must be >= 2 for categorical target$"):
        gmr(V, X, t, tcols, True, ng)


def test_too_few_groups_second_axis(rng):
    V, X, t, tcols = data(rng)
    with pytest.raises(RuntimeError, match="^gmr_direction: x_n_groups must be >= 2"):
        gmr(V, X, t, tcols, has_y=True, Y=X, yt=t, ycols=[0], ycat=True, yng=1)


@pytest.mark.parametrize("lasso", [True, False])
def test_constant_numeric_target(rng, lasso):
    V, X, t, _ = data(rng)
    t[:] = 2.0
    with pytest.raises(RuntimeError, match="^gmr_direction: target has zero variance after centering$"):
        gmr(V, X if lasso else X[:, :1], t, [0])


def test_zero_effect_numeric(rng):
    V, X, t, _ = data(rng)
    X = np.column_stack([t, np.ones(len(V)), t])  # constant and duplicate covariates
    with pytest.raises(RuntimeError, match="^gmr_direction: resulting direction has zero norm$"):
        gmr(V, X, t, [0])


def test_single_column_V(rng):
    V, X, t, _ = data(rng)
    V = V[:, :1].copy()
    with pytest.raises(RuntimeError, match="^generalized_means_rotation: y_vector has zero norm after orthogonalization$"):
        gmr(V, X, t, [0])
    with pytest.raises(RuntimeError, match="^gmr_direction: resulting direction has zero norm$"):
        gmr(V, X, t, [0], has_y=True, Y=X, yt=t, ycols=[0])


@pytest.mark.parametrize("case,exc,msg", [
    ("negative_subset", IndexError, ELEM),
    ("subset_beyond", IndexError, ELEM),
    ("short_model", IndexError, ELEM),
    ("short_target", IndexError, ELEM),
    ("long_target_groups", IndexError, ELEM),
    ("negative_target_col", IndexError, OPER),
    ("target_col_beyond", IndexError, OPER),
    ("n_lambda_0", IndexError, OPER),
    ("n_lambda_negative", ValueError, "lasso_target_effect: n_lambda must be >= 0"),
    ("n_lambda_huge", MemoryError, "std::bad_alloc"),
    ("empty_target", RuntimeError, "mean(): object has no elements"),
    ("empty_V_columns", RuntimeError, "gmr_direction: resulting direction has zero norm"),
])
def test_bad_input(rng, case, exc, msg):
    V, X, t, tcols = data(rng, n=40)
    kw = dict(V=V, X=X, t=t, tcols=tcols)
    if case == "negative_subset":
        kw["subset"] = [0, -1]
    elif case == "subset_beyond":
        kw["subset"] = [0, 40]
    elif case == "short_model":
        kw["X"] = X[:30]
    elif case == "short_target":
        kw["t"] = t[:30]
    elif case == "long_target_groups":
        kw.update(t=np.r_[np.arange(40) % 2, 1.0], X=X[:, :1], cat=True, ng=2)
    elif case == "negative_target_col":
        kw["tcols"] = [-1]
    elif case == "target_col_beyond":
        kw["tcols"] = [4]
    elif case == "n_lambda_0":
        kw["n_lambda"] = 0
    elif case == "n_lambda_negative":
        kw["n_lambda"] = -5
    elif case == "n_lambda_huge":
        if os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") >= 3 * 8 * 2**31:
            pytest.skip("the path would fit in this machine's memory")
        kw["n_lambda"] = 2147483647
    elif case == "empty_target":
        kw.update(V=V[:0], X=X[:0], t=t[:0])
    elif case == "empty_V_columns":
        kw["V"] = V[:, :0]
    with pytest.raises(exc) as info:
        gmr(kw.pop("V"), kw.pop("X"), kw.pop("t"), kw.pop("tcols"), **kw)
    assert str(info.value) == msg


def test_non_finite_points_reach_the_inner_svd(rng):
    V, X, t, tcols = data(rng, n=40)
    V[3, 1] = np.nan
    with pytest.raises(ValueError, match="^zelm_svd: input matrix must not contain NaN or Inf$"):
        gmr(V, X, t, tcols)


def test_huge_group_count_is_quick_and_equal(rng):
    # only the groups that occur contribute; a huge count adds nothing
    V, X, t, tcols = data(rng, groups=3)
    a = gmr(V, X, t, tcols, True, 3)
    b = gmr(V, X, t, tcols, True, 2147483647)
    assert np.array_equal(a["rotation"], b["rotation"])
