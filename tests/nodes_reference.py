"""Independent NumPy references for the node model tests, and the NumPy side
of the node model's bench cases (bench/cases_nodes.py).

Node weights are written here as the product of the line weights with a
code-incidence matrix, which is how a user would compute them by hand;
the module accumulates columns instead.
"""

import numpy as np


def undirected_key(n):
    pairs = [(i, j) for j in range(n) for i in range(j)]
    return [p[0] for p in pairs], [p[1] for p in pairs]


def directed_key(n):
    return [c % n for c in range(n * n)], [c // n for c in range(n * n)]


def incidence(frm, to, n_codes, self_weight, pair_weight=1.0):
    M = np.zeros((len(frm), n_codes))
    for k, (f, t) in enumerate(zip(frm, to)):
        if f == t:
            M[k, f] += self_weight
        else:
            M[k, f] += pair_weight
            M[k, t] += pair_weight
    return M


def normalise(raw, in_place=False):
    """Rows over their L1 norms, floored at 0.0001 (in place for the bench's
    NumPy side, whose product is fresh)."""
    s = np.abs(raw).sum(axis=1)
    return np.divide(raw, np.maximum(s, 1e-4)[:, None], out=raw if in_place else None)


def key_weights(lw, frm, to, n_codes, self_weight=2.0):
    return normalise(lw @ incidence(frm, to, n_codes, self_weight))


def undirected_weights(lw, n):
    frm, to = undirected_key(n)
    return normalise(lw @ incidence(frm, to, n, 0.0, pair_weight=0.5))


def directed_weights(lw, n, self_weight=2.0):
    frm, to = directed_key(n)
    return normalise(lw @ incidence(frm, to, n, self_weight))


def lstsq_nodes(W, P, num_dims):
    return np.linalg.lstsq(W, P[:, :num_dims], rcond=None)[0]


def positive_line_weights(rng, units, cols):
    # non-negative counts with a floor so that no row hits the 0.0001 floor
    return rng.integers(0, 5, size=(units, cols)).astype(float) + rng.random((units, cols))
