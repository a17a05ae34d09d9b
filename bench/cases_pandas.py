"""From pandas: the cost of passing a DataFrame's `.to_numpy()` as it comes.

`df[cols].to_numpy(np.float64)` is Fortran-ordered (pandas keeps each
dtype's columns as one block, rows along the block's second axis), and a
function given a Fortran-ordered array first copies it into a C-order
temporary, on every call. The module column times the call on the
C-ordered array `np.ascontiguousarray(df[cols].to_numpy(np.float64))`
makes once; the numpy column the same call on `.to_numpy()`'s array as it
comes. The ratio is what not converting once costs per call.
"""

from __future__ import annotations

import numpy as np
import pandas as pd

import _libzelm as z
from harness import Case


def equal(a, b):
    if isinstance(a, dict):
        for key in a:
            np.testing.assert_array_equal(a[key], b[key])
    else:
        np.testing.assert_array_equal(a, b)


def cases():
    rng = np.random.default_rng(11)
    lines = pd.DataFrame((rng.random((200_000, 12)) < 0.2).astype(int),
                         columns=[f"code{i}" for i in range(12)])
    as_comes = lines.to_numpy(np.float64)
    once = np.ascontiguousarray(lines.to_numpy(np.float64))
    assert as_comes.flags.f_contiguous and once.flags.c_contiguous
    yield Case("accumulate_stanza 200000x12 lines, C-order vs .to_numpy()",
               lambda: z.accumulate_stanza(once, 4, 0, False),
               lambda: z.accumulate_stanza(as_comes, 4, 0, False), equal)
    units = pd.DataFrame(rng.random((2_500, 190)))
    weights, weights_f = np.ascontiguousarray(units.to_numpy(np.float64)), units.to_numpy(np.float64)
    assert weights_f.flags.f_contiguous
    points = rng.standard_normal((2_500, 2))
    yield Case("node_positions 2500 units x 190, C-order vs .to_numpy()",
               lambda: z.node_positions(weights, points, 2),
               lambda: z.node_positions(weights_f, points, 2), equal)
