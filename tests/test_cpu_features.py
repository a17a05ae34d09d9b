"""The processor-specific kernels against the plain C++ paths.

Node weights, the transposes of the conversions, the copies of the fits and
deflate have AVX2 kernels chosen at run time; LIBZELM_DISABLE_CPU_FEATURES
turns them off. Every path must give the same bytes, so the same calls are
made in child processes with and without them and their results compared.
"""

import pickle
import subprocess
import sys

import numpy as np
import pytest

from child_env import module_env

CALLS = r"""
import pickle, sys
import numpy as np
import _libzelm as z
rng = np.random.default_rng(7)
out = []
for units, n in [(5, 4), (8, 6), (37, 20), (300, 7), (1029, 20)]:
    m = n * (n - 1) // 2
    lw = rng.normal(size=(units, m)) * 10.0 ** rng.integers(-100, 100, size=(units, 1))
    lw[::5] = 0.0
    t = rng.normal(size=(units, m + 3))
    r = z.node_positions(np.abs(lw), t, min(6, m))
    out += [r["weights"], r["nodes"], r["centroids"], r["points"]]
    d = np.abs(rng.normal(size=(units, n * n)))
    r = z.directed_node_positions(d, t[:, :9], 9, self_weight=0.5)
    out += [r["weights"], r["nodes"], r["centroids"], r["points"]]
    frm = [k % n for k in range(m)]
    to = [(3 * k) % n for k in range(m)]
    out.append(z.node_weights_by_key(lw, frm, to, n, 1.5))
    x = rng.normal(size=(units * 3, 37))
    out.append(z.deflate(x, rng.normal(size=37)))
    nodes = rng.normal(size=(n, 301))
    out.append(z.move_nodes_to_unit_circle(np.ones((2, m)), nodes, 3, 0)["nodes"])
pickle.dump([a.tobytes() for a in out], sys.stdout.buffer)
"""


def results(disabled):
    env = module_env()
    env.pop("LIBZELM_DISABLE_CPU_FEATURES", None)
    if disabled is not None:
        env["LIBZELM_DISABLE_CPU_FEATURES"] = disabled
    run = subprocess.run([sys.executable, "-c", CALLS], env=env, capture_output=True,
                         timeout=300, check=True)
    return pickle.loads(run.stdout)


@pytest.fixture(scope="module")
def default_results():
    return results(None)


@pytest.mark.parametrize("disabled", ["AVX2", "SSE4 AVX2,FMA", "avx2", "AVX2X"])
def test_kernels_give_the_bytes_of_the_plain_paths(default_results, disabled):
    other = results(disabled)
    assert len(other) == len(default_results)
    same = [a == b for a, b in zip(default_results, other)]
    assert all(same), f"results differ at {[i for i, s in enumerate(same) if not s]}"
