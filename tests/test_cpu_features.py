"""The processor-specific kernels against the plain C++ paths.

Node weights, the normal equations of the fits, the transposes of the
conversions, the copies of the fits and
deflate have AVX2 kernels chosen at run time; LIBZELM_DISABLE_CPU_FEATURES
turns them off. Every path must give the same bytes, so the same calls are
made in child processes with and without them and their results compared,
each child reporting which path it took. On a processor without AVX2 there
is only the plain path, and nothing to compare.
"""

import pickle
import subprocess
import sys

import numpy as np
import pytest

import _libzelm_testing as zt
from child_env import module_env

pytestmark = pytest.mark.skipif(not zt.cpu_features()["avx2_supported"],
                                reason="the processor has no AVX2: one path only")

CALLS = r"""
import pickle, sys
import numpy as np
import _libzelm as z
import _libzelm_testing as zt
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
    out.append(z.zelm_svd(x)["rotation"])
pickle.dump((zt.cpu_features()["avx2_in_use"], [a.tobytes() for a in out]), sys.stdout.buffer)
"""


def results(disabled):
    """(whether the AVX2 kernels ran, the results' bytes) of a child."""
    env = module_env()
    env.pop("LIBZELM_DISABLE_CPU_FEATURES", None)
    if disabled is not None:
        env["LIBZELM_DISABLE_CPU_FEATURES"] = disabled
    run = subprocess.run([sys.executable, "-c", CALLS], env=env, capture_output=True,
                         timeout=300, check=True)
    return pickle.loads(run.stdout)


@pytest.fixture(scope="module")
def default_results():
    in_use, out = results(None)
    assert in_use, "the AVX2 kernels do not run on a processor that has AVX2"
    return out


# whole words of the list, case as written, turn the kernels off
@pytest.mark.parametrize("disabled, in_use", [
    ("AVX2", False),
    ("SSE4 AVX2,FMA", False),
    ("avx2", True),
    ("AVX2X", True),
    ("", True),
])
def test_kernels_give_the_bytes_of_the_plain_paths(default_results, disabled, in_use):
    other_in_use, other = results(disabled)
    assert other_in_use == in_use
    assert len(other) == len(default_results)
    same = [a == b for a, b in zip(default_results, other)]
    assert all(same), f"results differ at {[i for i, s in enumerate(same) if not s]}"


def test_the_switch_is_read_at_import():
    # set after the import, before any call, it changes nothing: the kernels
    # are chosen once, with the interpreter lock held, when the module loads
    code = ("import os, numpy as np, _libzelm as z, _libzelm_testing as zt\n"
            "os.environ['LIBZELM_DISABLE_CPU_FEATURES'] = 'AVX2'\n"
            "z.deflate(np.ones((40, 8)), np.ones(8))\n"
            "print(zt.cpu_features()['avx2_in_use'])\n")
    env = module_env()
    env.pop("LIBZELM_DISABLE_CPU_FEATURES", None)
    run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                         text=True, timeout=120, check=True)
    assert run.stdout.split() == ["True"]
