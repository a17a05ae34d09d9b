"""No call leaks: resident memory stays flat over 10,000 repetitions of every
function's returning and failing calls, and nanobind reports no leaked
objects when the interpreter exits."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import _libzelm
import small_calls
from child_env import module_env

HERE = Path(__file__).resolve().parent
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
# AddressSanitizer holds freed memory in quarantine, so resident memory is
# no measure of leaks there; the calls still run under its checks.
REPEATS = 1000 if SANITIZED else 10_000
GROWTH_LIMIT_KB = 5 * 1024

# The start of every child's code: the tests folder on the path, and the
# child's resident memory.
CHILD = r"""
import sys
sys.path.insert(0, {here!r})

def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
"""

LOOP = CHILD + r"""
import _libzelm, small_calls

cases = [c for c in small_calls.CALLS if c[0] == {name!r}]
for _ in range(200):  # warm-up: free lists, caches, BLAS buffers
    for case in cases:
        small_calls.call(_libzelm, case)
before = rss_kb()
for _ in range({repeats}):
    for case in cases:
        small_calls.call(_libzelm, case)
print("growth_kb", rss_kb() - before, "calls", {repeats} * len(cases))
"""


def run(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=module_env(), timeout=1800)


def printed(proc, *names):
    """The numbers a child that ended well printed after each of `names`."""
    assert proc.returncode == 0, proc.stderr[-4000:]
    fields = proc.stdout.split()
    return [float(fields[fields.index(name) + 1]) for name in names]


@pytest.mark.slow
@pytest.mark.parametrize("name", small_calls.FUNCTIONS)
def test_repeated_calls_keep_resident_memory_flat(name):
    proc = run(LOOP.format(here=str(HERE), name=name, repeats=REPEATS))
    (growth,) = printed(proc, "growth_kb")
    if not SANITIZED:
        assert growth < GROWTH_LIMIT_KB, proc.stdout


def test_every_function_is_in_the_loop():
    functions = [n for n in dir(_libzelm) if not n.startswith("_")]
    assert sorted(functions) == small_calls.FUNCTIONS


@pytest.mark.slow
def test_no_nanobind_leaks_at_exit():
    code = (f"import sys; sys.path.insert(0, {str(HERE)!r})\n"
            "import _libzelm, small_calls\n"
            "results = [small_calls.call(_libzelm, c) for c in small_calls.CALLS]\n"
            "print(len(results))\n")
    proc = run(code)
    assert proc.returncode == 0, proc.stderr[-4000:]
    assert proc.stdout.split() == [str(len(small_calls.CALLS))]
    assert "nanobind: leaked" not in proc.stderr, proc.stderr
    assert "leaked" not in proc.stderr, proc.stderr


DROPPED = CHILD + r"""
import gc
import numpy as np
import _libzelm as z

def rss_mb():
    return rss_kb() / 1024

x = (np.random.default_rng(0).random((60000, 12)) < 0.2).astype(float)
z.accumulate_stanza(x[:10], 4, 0, True, True)
gc.collect()
before = rss_mb()
# one result far above what is kept (66 MB), then four mid-size ones of
# 27 MB in all, each of them small enough to be kept on its own
big = z.accumulate_stanza(x, 4, 0, True, True)
made = big.nbytes
del big
mid = [z.accumulate_stanza(x[:k], 4, 0, True, False) for k in (10000, 12000, 14000, 16000)]
made += sum(a.nbytes for a in mid)
del mid
gc.collect()
print("made_mb", made / 2**20, "kept_mb", rss_mb() - before)
"""


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer holds freed memory in quarantine")
def test_dropped_results_give_their_memory_back():
    # freed results are kept for reuse up to 16 MB in all; the rest goes
    # back to the system, as NumPy's own arrays do
    proc = run(DROPPED.format(here=str(HERE)))
    made, kept = printed(proc, "made_mb", "kept_mb")
    assert made > 90
    assert kept < 16 + 4, proc.stdout  # 4 MB for the interpreter's own


AFTER_A_LARGE_FREE = CHILD + r"""
import gc
import numpy as np
import _libzelm as z

# the allocator's history: a large block freed raises the size from which
# it maps blocks of their own, so that later ones of up to that size come
# from its heap; a small block kept after each pair pins the heap above them
dropped = np.ones(30 * 2**20 // 8)
del dropped
gc.collect()
before = rss_kb()
kept, pairs = [], []
for _ in range(6):
    pairs.append(z.directed_connection_key(1500))
    kept.append(np.ones(100))
made = sum(a.nbytes for pair in pairs for a in pair)
del pairs
gc.collect()
print("made_mb", made / 2**20, "kept_mb", (rss_kb() - before) / 1024)
"""


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer holds freed memory in quarantine")
def test_dropped_results_go_back_whatever_the_allocator_did_before():
    proc = subprocess.run([sys.executable, "-X", "faulthandler", "-c",
                           AFTER_A_LARGE_FREE.format(here=str(HERE))],
                          capture_output=True, text=True, env=module_env(), timeout=600)
    made, kept = printed(proc, "made_mb", "kept_mb")
    assert made > 200
    assert kept <= 3, proc.stdout
