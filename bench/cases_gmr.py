"""generalized_means_rotation against the same cross-validated Lasso path
written with scikit-learn, and the module's time as the unit count grows."""

from __future__ import annotations

import time
import warnings

import numpy as np
from sklearn.exceptions import ConvergenceWarning
from sklearn.linear_model import lasso_path

import _libzelm as z
from harness import Case

N_LAMBDA, K_FOLDS, EPS = 50, 5, 0.01


def make(n, categorical, seed=7):
    rng = np.random.default_rng(seed)
    d = 10
    t = rng.integers(0, 2, n).astype(float) if categorical else rng.normal(size=n)
    cov = rng.normal(size=(n, 7))
    cov[:, 6] = (rng.random(n) < 0.15) * rng.normal(size=n)
    V = rng.normal(size=(n, d))
    V[:, 0] += 1.5 * t
    V[:, 1] += 0.7 * t
    V[:, 2:5] += cov[:, :3]
    V -= V.mean(0)
    X = np.column_stack([t, cov])
    return V, X, t


def ours(V, X, t, categorical):
    e, ev = np.empty((0, 0)), np.empty(0)
    return z.generalized_means_rotation(V, X, t, [0], categorical, 2 if categorical else 0,
                                        [], False, e, ev, [], False, 0, N_LAMBDA, K_FOLDS, EPS)


def _path(Z, Y, lams, tol):
    """Coefficients (n_lambda, p, q), target column 0 unpenalised (partialled out)."""
    zf, Zs = Z[:, :1], Z[:, 1:]
    bz = zf.T @ zf
    Zs_p = Zs - zf @ ((zf.T @ Zs) / bz)
    Y_p = Y - zf @ ((zf.T @ Y) / bz)
    out = np.zeros((len(lams), Z.shape[1], Y.shape[1]))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        for k in range(Y.shape[1]):
            _, coefs, _ = lasso_path(Zs_p, Y_p[:, k], alphas=lams, tol=tol)
            out[:, 1:, k] = coefs.T
            out[:, 0, k] = ((Y[:, k][:, None] - Zs @ coefs)[:, :] * zf).sum(0) / bz[0, 0]
    return out


def theirs(V, X, t, categorical):
    n = len(V)
    mu, sd = X.mean(0), X.std(0, ddof=1)
    Z = (X - mu) / sd
    Yc = V - V.mean(0)
    lmax = np.max(np.abs(Z[:, 1:].T @ Yc)) / n
    lams = np.exp(np.linspace(np.log(lmax), np.log(EPS * lmax), N_LAMBDA))
    fold = np.arange(n) % K_FOLDS
    err = np.zeros(N_LAMBDA)
    for f in range(K_FOLDS):
        te = fold == f
        coefs = _path(Z[~te], Yc[~te], lams, 1e-4)
        pred = np.einsum("ij,ljk->lik", Z[te], coefs)
        err += ((Yc[te][None] - pred) ** 2).sum((1, 2)) / (te.sum() * V.shape[1])
    err /= K_FOLDS
    best = int(np.max(np.nonzero(err <= 1.05 * err.min())[0]))
    chosen = int(np.argmin(err[: best + 1]))
    W = _path(Z, Yc, lams[: chosen + 1], 1e-7)[chosen] / sd[:, None]
    E = np.outer(X[:, 0], W[0])
    if categorical:
        mu_e = E.mean(0)
        S = sum((t == g).sum() * np.outer(E[t == g].mean(0) - mu_e, E[t == g].mean(0) - mu_e)
                for g in (0, 1))
        u1 = np.linalg.eigh(S)[1][:, -1]
    else:
        tc = t - t.mean()
        u1 = E.T @ tc
        u1 /= np.linalg.norm(u1)
    return u1


def check(a, b):
    u = a["rotation"][:, 0]
    assert abs(abs(u @ b) - 1.0) < 1e-4, (u, b)


def cases():
    for categorical in (False, True):
        V, X, t = make(1000, categorical)
        kind = "categorical" if categorical else "numeric"
        yield Case(f"generalized_means_rotation 1000x10, p=1+7, {kind}",
                   lambda V=V, X=X, t=t, c=categorical: ours(V, X, t, c),
                   lambda V=V, X=X, t=t, c=categorical: theirs(V, X, t, c),
                   check, target=">= 10x")
    # growth with the number of units: the solver works on Gram matrices,
    # so only their formation (and the fold predictions) see the rows
    notes = []
    for n in (1000, 10000, 100000):
        V, X, t = make(n, False)
        ours(V, X, t, False)
        reps = []
        for _ in range(3):
            t0 = time.perf_counter()
            ours(V, X, t, False)
            reps.append(time.perf_counter() - t0)
        notes.append(f"{n:>7} units: {min(reps) * 1e3:9.2f} ms")
    V, X, t = make(1000, False)
    yield Case("generalized_means_rotation scaling in units (module only)",
               lambda: ours(V, X, t, False), None, None,
               target="growth no faster than linear", notes=notes, pairs=3)
