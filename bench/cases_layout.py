"""Connection keys and stanza accumulation against NumPy."""

from __future__ import annotations

import numpy as np

import _libzelm as z
from harness import Case, fastest, growth_notes

UNBOUNDED = 2147483647


def numpy_stanza(codes: np.ndarray, window_back: int, ordered: bool,
                 window_forward: int = 0) -> np.ndarray:
    """The accumulation as a NumPy user writes it: prefix sums over the
    rows, then pair products by fancy indexing."""
    N, n = codes.shape
    cum = np.zeros((N + 1, n))
    np.cumsum(codes, axis=0, out=cum[1:])
    i = np.arange(N)
    first = np.zeros(N, dtype=np.int64) if window_back == UNBOUNDED else np.maximum(0, i - window_back + 1)
    before = cum[i] - cum[first]                     # rows first .. i-1
    if ordered:
        out = before[:, :, None] * codes[:, None, :]  # g_k f_j
        half = 0.5 * codes[:, :, None] * codes[:, None, :]
        half[:, np.arange(n), np.arange(n)] = 0.0
        out += half
        return out.transpose(0, 2, 1).reshape(N, n * n)
    to, frm = np.tril_indices(n, -1)                  # column j(j-1)/2 + i
    last = np.minimum(N - 1, i + window_forward)
    s = cum[last + 1] - cum[first]
    u = s[:, frm] * s[:, to]
    if window_back > 1:
        h = np.maximum(0, (last - first) - window_forward)
        h[0] = 0
        head = cum[first + h] - cum[first]
        u -= head[:, frm] * head[:, to]
    if window_forward > 0:
        tail = cum[last + 1] - cum[i + 1]
        u -= tail[:, frm] * tail[:, to]
    return u


def equal(a, b):
    np.testing.assert_array_equal(a, b)


def cases():
    rng = np.random.default_rng(7)
    codes = (rng.random((200_000, 12)) < 0.2).astype(float)
    for label, wb, wf, ordered in [("undirected, window 4", 4, 0, False),
                                   ("undirected, unbounded window", UNBOUNDED, 0, False),
                                   ("undirected, window 4 forward 2", 4, 2, False),
                                   ("ordered, window 4", 4, 0, True)]:
        yield Case(f"accumulate_stanza 200000x12, {label}",
                   lambda wb=wb, wf=wf, o=ordered: z.accumulate_stanza(codes, wb, wf, False, o),
                   lambda wb=wb, wf=wf, o=ordered: numpy_stanza(codes, wb, o, wf),
                   equal, target=">= 3x")
    # time against the lines, and the output rate against a copy into a
    # fresh array of the result's size (the limit for a call whose cost is
    # writing its result)
    # (every result above the 32 MB up to which the C library's allocator
    # may keep freed memory for the next call, so that each meets fresh pages)
    long = np.concatenate([codes, codes])
    notes = growth_notes({"module": lambda n: lambda: z.accumulate_stanza(long[:n], 4, 0, False),
                          "NumPy": lambda n: lambda: numpy_stanza(long[:n], 4, False)},
                         [100_000, 200_000, 400_000])
    result = z.accumulate_stanza(codes, 4, 0, False)
    ours, copy = fastest(lambda: z.accumulate_stanza(codes, 4, 0, False)), fastest(result.copy)
    notes.append(f"200000 lines: {copy / ours:.0%} of np.copy's rate into a fresh array "
                 f"({copy * 1e3:.2f} ms for the result's {result.nbytes / 2**20:.0f} MB)")
    del result
    yield Case("accumulate_stanza Nx12, window 4, growth", None, None, notes=notes)
    wide = (rng.random((20_000, 40)) < 0.2).astype(float)
    yield Case("accumulate_stanza 20000x40, undirected, window 4",
               lambda: z.accumulate_stanza(wide, 4, 0, False, False),
               lambda: numpy_stanza(wide, 4, False),
               equal, target=">= 3x")

    n = 2000
    yield Case(f"undirected_connection_key({n})",
               lambda: z.undirected_connection_key(n),
               lambda: np.tril_indices(n, -1)[::-1],
               lambda a, b: [equal(x, y) for x, y in zip(a, b)], target=">= 1.5x")
    yield Case(f"directed_connection_key({n})",
               lambda: z.directed_connection_key(n),
               lambda: (np.tile(np.arange(n), n), np.repeat(np.arange(n), n)),
               lambda a, b: [equal(x, y) for x, y in zip(a, b)], target=">= 1.5x")
