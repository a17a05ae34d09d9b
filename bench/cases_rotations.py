"""SVD rotation, deflation, orthogonal SVD, complete and means rotation
against NumPy."""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys
import textwrap

import numpy as np

import _libzelm as z
import _libzelm_testing as t  # the rotations' SVD helper and the SVD it replaced
from harness import Case
from inputs import points

N, P = 5000, 190


# ---------------------------------------------------------------- NumPy sides


def np_svd(X):
    n, p = X.shape
    # only V is wanted: a tall matrix's SVD starts from its R
    R = np.linalg.qr(X, mode="r") if n >= p else X
    _, s, vt = np.linalg.svd(R, full_matrices=False)
    ev = np.zeros(X.shape[1])
    ev[: len(s)] = s**2 / max(n - 1, 1)
    return vt.T, ev


def np_orthogonal_svd(X, W):
    p, k = W.shape
    Q, _ = np.linalg.qr(W, mode="complete")
    Q2 = Q[:, k:]
    V, ev = np_svd(X @ Q2)
    return np.hstack([Q[:, :k], Q2 @ V]), np.r_[np.zeros(k), ev]


def np_complete_rotation(X, A):
    p, k = A.shape
    D = X - (X @ A) @ A.T
    V, ev = np_svd(D)
    return np.hstack([A, V[:, : p - k]]), np.r_[np.zeros(k), ev[: p - k]]


def np_means_rotation(X, pairs):
    D = X - X.mean(axis=0)
    W = []
    for a, b in pairs:
        d = D[a].mean(axis=0) - D[b].mean(axis=0)
        u = d / np.sqrt(d @ d)
        D = D - np.outer(D @ u, u)
        W.append(u)
    return np_orthogonal_svd(D, np.column_stack(W))


# ---------------------------------------------------------------- checks


def same_axes(R, V, atol=1e-7):
    assert R.shape == V.shape
    s = np.sign(np.sum(R * V, axis=0))
    s[s == 0] = 1.0
    np.testing.assert_allclose(R, V * s, atol=atol)


def rotation_check(n_axes):
    """Compares the leading `n_axes` columns (distinct eigenvalues there) and
    all eigenvalues."""
    def check(ours, theirs):
        R, ev = theirs
        np.testing.assert_allclose(ours["eigenvalues"], ev, rtol=1e-8, atol=1e-12)
        same_axes(ours["rotation"][:, :n_axes], R[:, :n_axes])
        np.testing.assert_allclose(ours["rotation"].T @ ours["rotation"],
                                   np.eye(R.shape[0]), atol=1e-10)
    return check


# ---------------------------------------------------------------- memory


def peak_rss_note(call: str, n: int = N, p: int = P) -> str:
    """Peak resident-set growth of one call in a fresh process (the kernel's
    high-water mark, reset just before the call), beside the size of the
    n x p input and of an n x n matrix."""
    return rss_note(peak_rss_growth(call, n, p), n, p)


def rss_note(grew: float, n: int, p: int) -> str:
    mb = n * p * 8 / 2**20
    return (f"peak RSS growth {grew:.1f} MB = {grew / mb:.2f}x the n x p input "
            f"({mb:.1f} MB; an n x n matrix would be {n * n * 8 / 2**20:.0f} MB)")


def peak_rss_growth(call: str, n: int = N, p: int = P, path: str | None = None) -> float:
    """MB that `call` adds to the peak resident set of a fresh process that
    holds X (n x p points), pairs, A (p x 2 named axes) and W (the two named
    axes scaled); `path` is the folder of the _libzelm to load (default: this
    one's)."""
    here = pathlib.Path(__file__).resolve().parent
    code = textwrap.dedent(f"""
        import gc, sys
        sys.path.insert(0, {str(here)!r})
        import numpy as np, _libzelm as z, _libzelm_testing as t
        from cases_rotations import group_pairs, named_axes
        from inputs import points
        def status(key):
            for line in open("/proc/self/status"):
                if line.startswith(key):
                    return int(line.split()[1])
        rng = np.random.default_rng(3)
        X = points(rng, {n}, {p}); pairs = group_pairs(rng, {n}); A = named_axes(rng, {p})
        W = A * 2.0
        z.zelm_svd(X[:50])  # loads the BLAS and its buffers outside the figure
        gc.collect()
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        before = status("VmRSS:")
        {call}
        print((status("VmHWM:") - before) / 1024.0)
    """)
    lib = path or str(pathlib.Path(z.__file__).resolve().parent)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([lib, os.environ.get("PYTHONPATH", "")]))
    res = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=env, check=True)
    return float(res.stdout.strip())


def same_decomposition(a, b):
    for key in ("s", "V"):
        assert a[key].tobytes() == b[key].tobytes(), f"{key} differs"


def svd_memory_notes(n: int, p: int = P) -> list[str]:
    return [f"{label}: " + peak_rss_note(call, n, p)
            for label, call in (("from R", "t.right_singular_vectors(X)"),
                                ("data's SVD", "t.svd_of_data(X)"))]


def group_pairs(rng, n: int = N):
    idx = rng.permutation(n)
    a, b, c = (n * 24) // 100, n // 2, (n * 3) // 5
    return [(idx[:a], idx[a:b]), (idx[b:c], idx[c:])]


def named_axes(rng, p: int = P):
    A, _ = np.linalg.qr(rng.normal(size=(p, 2)))
    return A


# ---------------------------------------------------------------- cases


def cases():
    rng = np.random.default_rng(11)
    X = points(rng, N, P)
    pairs = group_pairs(rng)
    A = named_axes(rng)
    axis = A[:, 0].copy()
    lists = [(a.tolist(), b.tolist()) for a, b in pairs]

    yield Case(f"zelm_svd {N}x{P}",
               lambda: z.zelm_svd(X), lambda: np_svd(X),
               rotation_check(20), target=">= 0.9x")

    # What zelm_svd gains by starting from R (right_singular_vectors.hpp):
    # its helper against the SVD of the data itself (dgesdd, U formed), the
    # same s and V bit for bit; both copy their input on entry.
    yield Case(f"SVD helper {N}x{P}: from R, against the data's SVD",
               lambda: t.right_singular_vectors(X), lambda: t.svd_of_data(X),
               same_decomposition,
               notes=svd_memory_notes(N))

    yield Case(f"deflate {N}x{P}",
               lambda: z.deflate(X, axis),
               lambda: X - np.outer(X @ axis, axis),
               lambda a, b: np.testing.assert_allclose(a, b, atol=1e-12),
               target=">= 1.5x")

    yield Case(f"orthogonal_svd {N}x{P}, 2 named axes",
               lambda: z.orthogonal_svd(X, A, ["a", "b"]),
               lambda: np_orthogonal_svd(X, A),
               rotation_check(20), target=">= 0.9x")

    yield Case(f"complete_rotation {N}x{P}, 2 named axes",
               lambda: z.complete_rotation(X, A, ["GMR1", "GMR2"]),
               lambda: np_complete_rotation(X, A),
               rotation_check(20), target=">= 0.9x",
               notes=[peak_rss_note('z.complete_rotation(X, A, ["GMR1", "GMR2"])')])

    yield Case(f"means_rotation {N}x{P}, 2 group pairs",
               lambda: z.means_rotation(X, lists),
               lambda: np_means_rotation(X, pairs),
               rotation_check(20), target=">= 0.9x",
               notes=[peak_rss_note("z.means_rotation(X, [(a.tolist(), b.tolist()) "
                                    "for a, b in pairs])")])

    # A large table: the memory a call adds matters as much as its time.
    n = 50_000
    X = points(rng, n, P)
    pairs = group_pairs(rng, n)
    lists = [(a.tolist(), b.tolist()) for a, b in pairs]
    memory = {
        "zelm_svd": "z.zelm_svd(X)",
        "orthogonal_svd": 'z.orthogonal_svd(X, W, ["a", "b"])',
        "complete_rotation": 'z.complete_rotation(X, A, ["GMR1", "GMR2"])',
        "means_rotation": "z.means_rotation(X, [(a.tolist(), b.tolist()) for a, b in pairs])",
    }
    notes = {name: [peak_rss_note(call, n)] for name, call in memory.items()}

    yield Case(f"SVD helper {n}x{P}: from R, against the data's SVD",
               lambda: t.right_singular_vectors(X), lambda: t.svd_of_data(X),
               same_decomposition, pairs=3,
               notes=svd_memory_notes(n))

    yield Case(f"zelm_svd {n}x{P}",
               lambda: z.zelm_svd(X), lambda: np_svd(X),
               rotation_check(20), target=">= 1.0x, memory <= 1.25x input", pairs=5,
               notes=notes["zelm_svd"])

    yield Case(f"orthogonal_svd {n}x{P}, 2 named axes",
               lambda: z.orthogonal_svd(X, A, ["a", "b"]),
               lambda: np_orthogonal_svd(X, A),
               rotation_check(20), target="memory <= 2.25x input", pairs=5,
               notes=notes["orthogonal_svd"])

    yield Case(f"complete_rotation {n}x{P}, 2 named axes",
               lambda: z.complete_rotation(X, A, ["GMR1", "GMR2"]),
               lambda: np_complete_rotation(X, A),
               rotation_check(20), target="memory <= 2.25x input", pairs=5,
               notes=notes["complete_rotation"])

    yield Case(f"means_rotation {n}x{P}, 2 group pairs",
               lambda: z.means_rotation(X, lists),
               lambda: np_means_rotation(X, pairs),
               rotation_check(20), target="memory <= 2.25x input", pairs=5,
               notes=notes["means_rotation"])
