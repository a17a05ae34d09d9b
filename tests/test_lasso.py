"""The Lasso pieces under the generalized means rotation, called through the
private testing module and checked against NumPy and scikit-learn."""

import numpy as np
import pytest
from sklearn.linear_model import Lasso

import _libzelm_testing as testing
import lasso_reference as ref


def standardize(P):
    mu, sd = P.mean(0), P.std(0, ddof=1)
    sd[sd < 1e-12] = 1.0
    return (P - mu) / sd, mu, sd


# ------------------------------------------------------------ Gram matrix

@pytest.mark.parametrize("rows", ["all", "some", "repeated"])
def test_standardized_gram_matches_ztz(rng, rows):
    n = 60
    P = rng.normal(size=(n, 5))
    P[:, :3][rng.random(size=(n, 3)) < 0.85] = 0.0  # three sparse columns
    P[:5, 1] = -0.0
    Z, mu, sd = standardize(P)
    idx = {"all": np.arange(n), "some": np.arange(3, n, 4),
           "repeated": np.array([4, 4, 9, 0])}[rows]
    nnz = (P != 0).sum(0)
    sparse = np.nonzero(4 * nnz <= n)[0]
    dense = np.nonzero(4 * nnz > n)[0]
    assert len(sparse) == 3 and len(dense) == 2
    G = testing.standardized_gram(P, Z, mu, sd, sparse.tolist(), dense.tolist(), idx.tolist())
    np.testing.assert_allclose(G, Z[idx].T @ Z[idx], rtol=1e-10, atol=1e-10)


def test_standardized_gram_row_past_the_data_is_bounds_error(rng):
    P = np.zeros((8, 2))
    P[0] = 1.0  # both columns sparse
    Z, mu, sd = standardize(P)
    with pytest.raises(IndexError, match=r"^Mat::row\(\): index out of bounds$"):
        testing.standardized_gram(P, Z, mu, sd, [0, 1], [], [3, 8])


# ------------------------------------------------- pivoted Cholesky solve

def test_pivoted_cholesky_positive_definite(rng):
    M = rng.normal(size=(7, 7))
    A = M @ M.T + 0.5 * np.eye(7)
    B = rng.normal(size=(7, 3))
    X = testing.pivoted_cholesky_solve(A, B, 1e-10)
    np.testing.assert_allclose(X, np.linalg.solve(A, B), rtol=1e-9, atol=1e-12)


def test_pivoted_cholesky_dependent_column_gets_zero(rng):
    F = rng.normal(size=(40, 3))
    F = np.column_stack([F, F[:, 0] + F[:, 1]])  # column 3 is dependent
    y = rng.normal(size=(40, 1))
    X = testing.pivoted_cholesky_solve(F.T @ F, F.T @ y, 1e-10)
    assert np.sum(X[:, 0] == 0.0) == 1  # exactly one coefficient dropped
    np.testing.assert_allclose(F @ X, F @ np.linalg.lstsq(F, y, rcond=None)[0],
                               rtol=1e-8, atol=1e-10)


@pytest.mark.parametrize("n", [0, 3])
def test_pivoted_cholesky_zero_matrix(n):
    X = testing.pivoted_cholesky_solve(np.zeros((n, n)), np.ones((n, 2)), 1e-10)
    assert X.shape == (n, 2) and not X.any()


# ------------------------------------------------------ solver vs sklearn

def design(rng, n=120, p_free=1, p_shr=5, q=3):
    X = rng.normal(size=(n, p_free + p_shr))
    X[:, -1] += 0.6 * X[:, 0]  # correlated with the first column
    Y = X[:, :3] @ rng.normal(size=(3, q)) + rng.normal(size=(n, q))
    Z, _, _ = standardize(X)
    Yc = Y - Y.mean(0)
    w = np.r_[np.zeros(p_free), np.ones(p_shr)]
    return Z, Yc, w


@pytest.mark.parametrize("p_free", [0, 1, 2])
@pytest.mark.parametrize("lam", [0.02, 0.15])
def test_lasso_solve_matches_sklearn(rng, p_free, lam):
    Z, Yc, w = design(rng, p_free=p_free)
    n = Z.shape[0]
    free = w < 1e-12
    (W,) = testing.lasso_solve_path(Z.T @ Z, Z.T @ Yc, w, n, np.array([lam]), 1e-12)
    Zf, Zs = Z[:, free], Z[:, ~free]
    if p_free:
        Zs_p = Zs - Zf @ np.linalg.lstsq(Zf, Zs, rcond=None)[0]
        Y_p = Yc - Zf @ np.linalg.lstsq(Zf, Yc, rcond=None)[0]
    else:
        Zs_p, Y_p = Zs, Yc
    for k in range(Yc.shape[1]):
        m = Lasso(alpha=lam, fit_intercept=False, tol=1e-12, max_iter=100000)
        bs = m.fit(Zs_p, Y_p[:, k]).coef_
        np.testing.assert_allclose(W[~free, k], bs, atol=1e-7)
        if p_free:
            bf = np.linalg.lstsq(Zf, Yc[:, k] - Zs @ bs, rcond=None)[0]
            np.testing.assert_allclose(W[free, k], bf, atol=1e-7)


def test_lambda_above_max_gives_zero_shrunk(rng):
    Z, Yc, w = design(rng, p_free=0)
    n = Z.shape[0]
    lam = np.max(np.abs(Z.T @ Yc)) / n
    (W,) = testing.lasso_solve_path(Z.T @ Z, Z.T @ Yc, w, n, np.array([lam]), 1e-7)
    assert not W.any()


def test_only_free_columns_give_least_squares(rng):
    Z, Yc, _ = design(rng, p_free=3, p_shr=0)
    w = np.zeros(3)
    for lam in (0.0, 10.0):
        (W,) = testing.lasso_solve_path(Z.T @ Z, Z.T @ Yc, w, len(Z), np.array([lam]), 1e-7)
        np.testing.assert_allclose(W, np.linalg.lstsq(Z, Yc, rcond=None)[0],
                                   rtol=1e-9, atol=1e-12)


def test_shrunk_column_explained_by_free_columns_is_frozen(rng):
    F = rng.normal(size=(50, 2))
    Zr = np.column_stack([F, F[:, 0] - F[:, 1], rng.normal(size=50)])
    Z, _, _ = standardize(Zr)
    y = (Z[:, 0] + Z[:, 3] + rng.normal(size=50)).reshape(-1, 1)
    y -= y.mean()
    w = np.array([0.0, 0.0, 1.0, 1.0])
    pb = testing.make_lasso_problem(Z.T @ Z, Z.T @ y, w, 50.0)
    gram, cross = pb["gram"], pb["cross"]
    assert pb["shrunk"].tolist() == [2, 3] and pb["free"].tolist() == [0, 1]
    assert not gram[0].any() and not gram[:, 0].any() and cross[0, 0] == 0.0
    np.testing.assert_allclose(gram, gram.T, rtol=0, atol=0)
    # fresh start: the frozen coordinate stays at 0
    (W,) = testing.lasso_solve_path(Z.T @ Z, Z.T @ y, w, 50.0, np.array([0.01]), 1e-10)
    assert W[2, 0] == 0.0 and W[3, 0] != 0.0


def test_coordinate_descent_warm_start_and_sweep_limit(rng):
    Z, Yc, w = design(rng, p_free=0, q=1)
    G, c = Z.T @ Z, (Z.T @ Yc)[:, 0]
    n = len(Z)
    b = testing.coordinate_descent(G, c, w, np.zeros(0), 1000, n, 0.05, 1e-12)
    # from the converged point nothing moves
    b2 = testing.coordinate_descent(G, c, w, b, 1000, n, 0.05, 1e-12)
    np.testing.assert_allclose(b2, b, atol=1e-12)
    # no sweep at all returns the start
    b0 = testing.coordinate_descent(G, c, w, np.zeros(0), 0, n, 0.05, 1e-12)
    assert not b0.any()


# -------------------------------------------------------------- screening

def test_screening_rules():
    n = 6
    t = np.arange(n, dtype=float)
    X = np.column_stack([
        np.ones(n) * 3.0,        # 0 constant covariate
        t,                       # 1 covariate equal to target column 4
        np.r_[0.0, 1, 0, 2, 0, 0],   # 2 +0.0 zeros
        np.r_[-0.0, 1, -0.0, 2, -0.0, -0.0],  # 3 same with -0.0
        t,                       # 4 target
        t,                       # 5 second target, duplicate of 4
        np.r_[np.nan, 1, 2, 3, 4, 5],  # 6 NaN: never constant nor duplicate
        np.r_[np.nan, 1, 2, 3, 4, 5],  # 7
    ])
    w = np.array([1, 1, 1, 1, 0, 0, 1, 1], dtype=float)
    kept = testing.lasso_screen_columns(X, w)
    assert kept.tolist() == [2, 4, 6, 7]
    assert ref.screen(np.nan_to_num(X[:, :6]), w[:6]) == [2, 4]


@pytest.mark.parametrize("n", [0, 1])
def test_screening_short_columns_all_constant(n):
    kept = testing.lasso_screen_columns(np.arange(3.0 * n).reshape(n, 3), np.ones(3))
    assert kept.size == 0


# -------------------------------------------------- folds, path, choices

@pytest.mark.parametrize("n,k,K", [(7, 5, 3), (3, 5, 2), (100, 5, 5),
                                   (100, 1, 2), (100, -4, 2), (0, 5, 2)])
def test_fold_count(n, k, K):
    assert testing.lasso_fold_count(n, k) == K


@pytest.mark.parametrize("n_lambda", [1, 2, 50])
def test_lambda_path_log_spaced(n_lambda):
    lam = testing.lasso_lambda_path(2.5, 0.01, n_lambda)
    want = np.exp(np.linspace(np.log(2.5), np.log(0.025), n_lambda))
    if n_lambda == 1:
        want = np.array([0.025])
    np.testing.assert_allclose(lam, want, rtol=1e-14)
    assert lam[-1] == np.exp(np.log(0.025))


def test_lambda_path_negative_length_is_clear_error():
    with pytest.raises(ValueError, match="^lasso_target_effect: n_lambda must be >= 0$"):
        testing.lasso_lambda_path(1.0, 0.01, -3)


@pytest.mark.parametrize("cv,best", [
    ([1.00, 0.90, 0.93, 0.99], 2),
    ([0.5, np.nan, 0.5, 0.6], 2),
    ([np.nan, np.nan], 0),
    ([2.0, 1.0, 1.05, 1.0501], 2),
])
def test_shortlist(cv, best):
    assert testing.lasso_shortlist(np.array(cv)) == best


@pytest.mark.parametrize("cv,last,chosen", [
    ([3.0, 1.0, 1.0, 0.5], 2, 1),       # tie: the larger lambda wins
    ([np.nan, 2.0, 1.0], 2, 2),
    ([np.nan, np.nan], 1, 0),
    ([1.0, 0.5, 0.1], 1, 1),
])
def test_first_minimum(cv, last, chosen):
    assert testing.lasso_first_minimum(np.array(cv), last) == chosen


# ---------------------------------------------- the whole path vs sklearn

@pytest.mark.parametrize("seed,k_folds,n_lambda", [(1, 5, 20), (2, 3, 12), (3, 4, 1)])
def test_target_effect_matches_sklearn_path(seed, k_folds, n_lambda):
    r = np.random.default_rng(seed)
    n, q = 97, 3
    t = r.normal(size=n)
    cov = r.normal(size=(n, 5))
    cov[:, 4] = (r.random(n) < 0.15) * r.normal(size=n)  # a sparse column
    Y = np.outer(t, [1.0, -0.5, 0.2]) + cov[:, :2] @ r.normal(size=(2, q)) \
        + r.normal(size=(n, q))
    X = np.column_stack([t, cov])
    w = np.r_[0.0, np.ones(5)]
    got = testing.lasso_target_effect(X, Y, [0], w, n_lambda, 0.01, k_folds)
    E_ref, info = ref.target_effect(X, Y, [0], n_lambda, 0.01, k_folds)
    assert got["fitted"] and got["kept"].tolist() == info["kept"]
    np.testing.assert_allclose(got["lambda"], info["lambda_"], rtol=1e-12)
    best = got["best"]
    np.testing.assert_allclose(got["cv2"][: best + 1], info["cv"][: best + 1], rtol=1e-6)
    np.testing.assert_allclose(got["cv1"], info["cv"], rtol=1e-2)
    assert (best, got["chosen"]) == (info["best"], info["chosen"])
    np.testing.assert_allclose(got["effect"], E_ref, rtol=1e-6, atol=1e-8)


def test_target_effect_zero_when_no_covariate_survives(rng):
    n = 20
    t = rng.normal(size=n)
    X = np.column_stack([t, np.ones(n), t])  # constant and duplicate covariates
    got = testing.lasso_target_effect(X, rng.normal(size=(n, 2)), [0], np.array([0.0, 1.0, 1.0]),
                                10, 0.01, 5)
    E = got["effect"]
    assert got["kept"].tolist() == [0] and not E.any() and E.shape == (n, 2)
    assert not got["fitted"]


def test_target_effect_empty_path_is_bounds_error(rng):
    X = rng.normal(size=(20, 3))
    with pytest.raises(IndexError, match="^Mat::operator\\(\\): index out of bounds$"):
        testing.lasso_target_effect(X, rng.normal(size=(20, 2)), [0], np.array([0.0, 1.0, 1.0]),
                              0, 0.01, 5)
