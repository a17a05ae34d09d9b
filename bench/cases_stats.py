"""zelm_correlation and ccd_window against the NumPy a user would write."""

from __future__ import annotations

import os
import subprocess
import sys

import numpy as np

import _libzelm as z
from harness import Case
from inputs import echo_conversations


# ----------------------------------------------------------- correlation

def pairwise_correlation(points, centroids, conf_level=0.95):
    """Full pairwise-difference tables, np.corrcoef per dimension."""
    from scipy.stats import norm

    n, d = points.shape
    a, b = np.triu_indices(n, 1)
    dp = points[a] - points[b]
    dc = centroids[a, :d] - centroids[b, :d]
    r = np.array([np.corrcoef(dp[:, j], dc[:, j])[0, 1] for j in range(d)])
    se = 1.0 / np.sqrt(len(a) - 3.0)
    q = norm.ppf((1 + conf_level) / 2)
    zz = np.arctanh(r)
    return np.column_stack([r, np.tanh(zz - se * q), np.tanh(zz + se * q)])


def check_correlation(ours, theirs):
    np.testing.assert_allclose(ours[:, 0], theirs[:, 0], rtol=1e-10)
    np.testing.assert_allclose(ours, theirs, rtol=1e-8)  # exact vs Acklam quantile


# The high-water mark of the process's own memory (VmHWM): unlike
# getrusage's ru_maxrss it is not inherited from the forking bench process.
PEAK_SCRIPT = """
import sys
import numpy as np
import _libzelm as z
def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024.0
rng = np.random.default_rng(7)
points = rng.normal(size=(50000, 6))
centroids = points + rng.normal(size=points.shape)
if sys.argv[1] == "call":
    out = z.zelm_correlation(points, centroids)
    assert out.shape == (6, 3) and np.isfinite(out).all()
print(hwm())
"""


def peak_memory_note() -> str:
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    peak = {}
    for mode in ("call", "nocall"):
        out = subprocess.run([sys.executable, "-c", PEAK_SCRIPT, mode], env=env,
                             capture_output=True, text=True, check=True).stdout
        peak[mode] = float(out.split()[-1])
    pairs = 50000 * 49999 // 2
    return (f"peak memory (VmHWM) of a process with 50000 x 6 inputs: "
            f"{peak['call']:.1f} MB with the call, {peak['nocall']:.1f} MB without "
            f"(target < 100 MB); two pairwise tables would need "
            f"{2 * pairs * 6 * 8 / 1e9:.0f} GB")


# ------------------------------------------------------------ ccd_window

def ccd_numpy(convs, max_window=20, min_overlap=10):
    """Every lag of a conversation from one BLAS product with its shifted
    copies, means and variances from prefix sums; the peak and window rules."""
    L = max(max_window, 0)
    n = next(x.shape[1] for x in convs if x.shape[1] > 0)
    S = np.zeros((L + 1, n, n))
    V = np.zeros(L + 1)
    W = np.zeros(L + 1)
    for x in convs:
        T = x.shape[0]
        nl = min(L, T - min_overlap) + 1
        if nl <= 0:
            continue
        lags = np.arange(nl)
        h = (T - lags).astype(float)
        xp = np.vstack([x, np.zeros((nl - 1, n))])
        shifted = np.lib.stride_tricks.sliding_window_view(xp, (T, n))[:nl, 0]
        G = np.matmul(x.T, shifted)  # G[l] = X[:T-l]' X[l:]
        c = np.vstack([np.zeros(n), np.cumsum(x, 0)])
        xc = x - x.mean(0)
        cc = np.vstack([np.zeros(n), np.cumsum(xc, 0)])
        c2 = np.concatenate([[0.0], np.cumsum((xc * xc).sum(1))])
        a, b = (c[T] - c[lags]) / h[:, None], c[T - lags] / h[:, None]
        da, db = (cc[T] - cc[lags]), cc[T - lags]
        with np.errstate(invalid="ignore", divide="ignore"):
            vA = ((c2[T] - c2[lags]) - (da * da).sum(1) / h) / (h - 1)
            vB = (c2[T - lags] - (db * db).sum(1) / h) / (h - 1)
        S[:nl] += G - h[:, None, None] * b[:, :, None] * a[:, None, :]
        V[:nl] += h * vA * vB
        W[:nl] += h
    with np.errstate(invalid="ignore", divide="ignore"):
        F = ((S / W[:, None, None]) ** 2).sum((1, 2))
        u = F - V / W**2
    signed = np.sign(u) * np.sqrt(np.abs(u))
    ok = np.isfinite(signed[1:]) & (signed[1:] > 0)
    if not ok.any():
        return u, 1, 0
    peak = 1 + int(np.argmax(np.where(ok, signed[1:], -np.inf)))
    below = np.nonzero(signed[peak + 1:] / signed[peak] <= 0.5)[0]
    if below.size:
        return u, peak + 1 + int(below[0]), peak
    finite = np.nonzero(np.isfinite(signed[peak:]))[0]
    return u, peak + int(finite[-1]), peak


def check_ccd(ours, theirs):
    u, window, peak = theirs
    np.testing.assert_allclose(ours["frob_sq_unbiased"], u, rtol=1e-9, atol=1e-14)
    assert (ours["window_size"], ours["peak_lag"]) == (window, peak)


def cases():
    rng = np.random.default_rng(11)
    points = rng.normal(size=(2000, 6))
    centroids = points + rng.normal(scale=0.7, size=points.shape)
    yield Case("zelm_correlation 2000 units x 6 dims",
               lambda: z.zelm_correlation(points, centroids),
               lambda: pairwise_correlation(points, centroids),
               check_correlation, target=">= 100x", pairs=5)

    big = rng.normal(size=(50000, 6))
    big_c = big + rng.normal(size=big.shape)
    yield Case("zelm_correlation 50000 units x 6 dims (no NumPy form)",
               lambda: z.zelm_correlation(big, big_c), None, None,
               target="O(n d) memory, < 100 MB peak", notes=[peak_memory_note()])

    convs = echo_conversations(rng)
    yield Case("ccd_window 200 conversations x 300 lines x 12 codes, L=20",
               lambda: z.ccd_window(convs, 20, 10),
               lambda: ccd_numpy(convs, 20, 10),
               check_ccd, target=">= 2x")
