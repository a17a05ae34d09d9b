"""Small inputs that ask for results or work too large to represent or to
allocate: each fails with ValueError or MemoryError (or with the error the
call meets first), never a crash, an out-of-memory kill or a result of the
wrong shape.

Every case runs in a child process whose address space is capped a few GB
above its imports, so that a size the module fails to refuse shows up as a
MemoryError of an allocation there, not as memory taken from the machine.
Where the module must refuse before allocating (so that the cap is never
reached), the case expects the error that comes first instead.
"""

import subprocess
import sys

import pytest

from child_env import module_env

I32_MAX = 2**31 - 1

PRELUDE = r"""
import os, resource
import numpy as np
import _libzelm as z
zeros, ones = np.zeros, np.ones
if "asan" not in os.environ.get("LD_PRELOAD", ""):
    with open("/proc/self/status") as f:
        vm = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (vm + (3 << 30), resource.RLIM_INFINITY))
try:
    r = {call}
except Exception as exc:
    print("raised", type(exc).__name__, str(exc)[:200])
else:
    shape = r.shape if hasattr(r, "shape") else tuple(len(v) for v in r)
    print("returned", shape)
"""

GMR_TAIL = "False, 0, [], False, zeros((0, 0)), zeros(0), [], False, 0"
V_WIDE = "np.random.default_rng(1).standard_normal((4, 40000))"

CASES = [
    # connection keys: counts beyond 31 bits, then counts beyond memory
    ("undirected_connection_key(65537)", "ValueError"),
    (f"undirected_connection_key({I32_MAX}, True)", "ValueError"),
    ("undirected_connection_key(46341, True)", "MemoryError"),
    ("directed_connection_key(46341)", "ValueError"),
    ("directed_connection_key(46340)", "MemoryError"),
    # stanza accumulation: columns from the width of the code table
    ("accumulate_stanza(zeros((1, 46341)), ordered=True)", "ValueError"),
    ("accumulate_stanza(zeros((0, 65537)))", "ValueError"),
    ("accumulate_stanza(zeros((1, 46340)), ordered=True)", "MemoryError"),
    ("accumulate_stanza(zeros((0, 46340)), ordered=True)", (0, 46340**2)),
    # node weights and positions: n_codes and num_dims
    (f"node_weights_by_key(zeros((1, 0)), [], [], {I32_MAX})", "MemoryError"),
    (f"node_weights_by_key(zeros((0, 0)), [], [], {I32_MAX})", (0, I32_MAX)),
    (f"node_positions_by_key(zeros((0, 0)), zeros((0, 0)), 0, [], [], {I32_MAX})", "MemoryError"),
    (f"node_positions_by_key(ones((2, 1)), zeros((2, 1)), {I32_MAX}, [0], [0], 1)", "IndexError"),
    (f"node_positions(ones((2, 1)), zeros((2, 1)), {I32_MAX})", "IndexError"),
    ("node_positions(ones((2, 1)), zeros((2, 1)), 10**9)", "IndexError"),
    ("directed_node_positions(ones((2, 1)), zeros((2, 1)), 10**9)", "IndexError"),
    ("directed_node_positions_combine_pairs(ones((2, 1)), zeros((2, 1)), 10**9)", "RuntimeError"),
    ("directed_node_positions_combine_pairs(ones((2, 1)), zeros((1, 1)), 10**9)", "IndexError"),
    (f"directed_node_positions_combine_pairs(ones((0, 1)), zeros((0, 0)), {I32_MAX})",
     "MemoryError"),
    # a non-finite input comes before the MemoryError of the sizes it asks for
    ("node_positions_by_key(np.array([[np.nan]]), ones((1, 1)), 1, [0], [0], 100_000)",
     "ValueError"),
    ("node_positions(zeros((0, 65536 * 65535 // 2)), np.array([[np.inf]]), 1)", "ValueError"),
    ("directed_node_positions(zeros((0, 46340**2)), np.array([[np.nan]]), 1)", "ValueError"),
    ("directed_node_positions_combine_pairs(zeros((0, 46340**2)), np.array([[np.nan]]), 1)",
     "ValueError"),
    ("node_centroids_by_key(np.array([[np.nan]]), zeros((0, 10**12)), [0], [0])", "ValueError"),
    # rotations: p x p results from inputs with few rows
    ("zelm_svd(zeros((0, 40000)))", "MemoryError"),
    ("zelm_svd(zeros((1, 40000)))", "MemoryError"),
    ("orthogonal_svd(zeros((0, 40000)), zeros((40000, 1)), ['A'])", "MemoryError"),
    ("complete_rotation(zeros((0, 40000)), zeros((40000, 1)), ['A'])", "MemoryError"),
    (f"means_rotation({V_WIDE}, [([0], [1])])", "MemoryError"),
    (f"generalized_means_rotation({V_WIDE}, ones((4, 1)), np.arange(4.0), [0], {GMR_TAIL})",
     "MemoryError"),
    # Lasso path length and group counts
    ("generalized_means_rotation(np.random.default_rng(2).standard_normal((12, 3)), "
     "np.random.default_rng(3).standard_normal((12, 2)), np.arange(12.0), [0], "
     f"{GMR_TAIL}, n_lambda={I32_MAX})", "MemoryError"),
    ("generalized_means_rotation(np.random.default_rng(2).standard_normal((12, 3)), "
     "np.random.default_rng(3).standard_normal((12, 2)), np.arange(12.0) % 3, [0], True, "
     f"{I32_MAX}, [], False, zeros((0, 0)), zeros(0), [], False, 0, k_folds={I32_MAX})",
     "returned"),
    # the window statistic: lags and the n x n sums of wide conversations
    (f"ccd_window([zeros((5, 3))], max_window={I32_MAX})", "MemoryError"),
    ("ccd_window([zeros((3, 40000))], max_window=1, min_overlap=1)", "MemoryError"),
    (f"ccd_window([zeros((30, 3))], max_window={I32_MAX // 5}, min_overlap=1)", "MemoryError"),
]


@pytest.mark.slow
@pytest.mark.parametrize("call, expected", CASES, ids=[c[0][:60] for c in CASES])
def test_huge_size_is_refused(call, expected):
    env = module_env()
    # under AddressSanitizer a refused allocation returns null (Armadillo's
    # MemoryError) instead of ending the process
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + \
        ":allocator_may_return_null=1:max_allocation_size_mb=3072"
    proc = subprocess.run([sys.executable, "-c", PRELUDE.format(call="z." + call)],
                          capture_output=True, text=True, env=env, timeout=600)
    assert proc.returncode == 0, proc.stderr[-3000:]
    out = proc.stdout.split()
    if isinstance(expected, tuple):
        assert out[0] == "returned", proc.stdout
        assert proc.stdout.strip() == f"returned {expected}"
    elif expected == "returned":
        assert out[0] == "returned", proc.stdout
    else:
        assert out[:2] == ["raised", expected], proc.stdout
