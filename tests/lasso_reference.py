"""Independent reference of the cross-validated Lasso target effect.

Written the way a user would with scikit-learn: the free (target) columns
are partialled out of the standardized design, every response column gets
its own `sklearn.linear_model.lasso_path` over the shared lambda grid, and
the free coefficients are refitted by least squares.
"""

import warnings

import numpy as np
from sklearn.exceptions import ConvergenceWarning
from sklearn.linear_model import lasso_path


def screen(X, w):
    n, p = X.shape
    kept = []
    for j in sorted(range(p), key=lambda j: w[j]):  # stable
        col = X[:, j]
        if n <= 1 or np.all(col == col[0]):
            continue
        if any(np.all(col == X[:, k]) for k in kept):
            continue
        kept.append(j)
    return sorted(kept)


def fit_path(Z, Y, free, lams, tol):
    """Coefficients (len(lams), p_k, q) of the Lasso with unpenalised `free`."""
    shr = ~free
    Zf, Zs = Z[:, free], Z[:, shr]
    if free.any():
        Zs_p = Zs - Zf @ np.linalg.lstsq(Zf, Zs, rcond=None)[0]
        Y_p = Y - Zf @ np.linalg.lstsq(Zf, Y, rcond=None)[0]
    else:
        Zs_p, Y_p = Zs, Y
    out = np.zeros((len(lams), Z.shape[1], Y.shape[1]))
    for k in range(Y.shape[1]):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ConvergenceWarning)
            _, coefs, _ = lasso_path(Zs_p, Y_p[:, k], alphas=lams, tol=tol,
                                     max_iter=100000)
        for l in range(len(lams)):
            bs = coefs[:, l]
            out[l, shr, k] = bs
            if free.any():
                out[l, free, k] = np.linalg.lstsq(Zf, Y[:, k] - Zs @ bs,
                                                  rcond=None)[0]
    return out


def target_effect(X, Y, tcols, n_lambda=50, eps=0.01, k_folds=5, tol=1e-12):
    """Returns (effect, info) with the grid, the errors and the choices."""
    n, p = X.shape
    w = np.ones(p)
    w[list(tcols)] = 0.0
    kept = screen(X, w)
    info = {"kept": kept}
    if not kept:
        return np.zeros(Y.shape), info
    P = X[:, kept]
    mu, sd = P.mean(0), P.std(0, ddof=1)
    sd[sd < 1e-12] = 1.0
    Z = (P - mu) / sd
    Yc = Y - Y.mean(0)
    free = w[kept] < 1e-12
    lmax = np.max(np.abs(Z[:, ~free].T @ Yc)) / n if (~free).any() else 0.0
    if lmax < 1e-12:
        return np.zeros(Y.shape), info
    lams = np.exp(np.linspace(np.log(lmax), np.log(eps * lmax), n_lambda))
    if n_lambda == 1:  # a one-point path is its smallest lambda
        lams = np.array([eps * lmax])
    K = max(2, min(k_folds, n // 2))
    fold = np.arange(n) % K
    err = np.zeros(n_lambda)
    for f in range(K):
        te = fold == f
        coefs = fit_path(Z[~te], Yc[~te], free, lams, tol)
        for l in range(n_lambda):
            r = Yc[te] - Z[te] @ coefs[l]
            err[l] += np.sum(r**2) / (te.sum() * Y.shape[1])
    err /= K
    best = int(np.max(np.nonzero(err <= 1.05 * np.nanmin(err))[0]))
    chosen = int(np.argmin(err[: best + 1]))
    W = fit_path(Z, Yc, free, lams[: chosen + 1], tol)[chosen] / sd[:, None]
    B = np.zeros((p, Y.shape[1]))
    B[kept] = W
    info.update(lambda_=lams, cv=err, best=best, chosen=chosen)
    return X[:, tcols] @ B[tcols], info
