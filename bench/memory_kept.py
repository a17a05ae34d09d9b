"""Resident memory a process keeps after it drops the module's results.

    python bench/memory_kept.py

Freed result buffers of 128 KB to 16 MB are kept for the next calls, up to
four and 16 MB in all; everything else goes back to the system at once,
as NumPy's own arrays do. Each row runs in a fresh interpreter: it makes
the results named, drops them all, and prints the resident memory (VmRSS)
it then holds beyond what it held before the first of them, beside the
size of what it made. The same row with NumPy's arrays of the same sizes
(np.ones) is the yardstick of what any Python program keeps.

The last row makes its results after a 30 MB NumPy array was dropped,
keeping a small array after each pair: the allocator then serves blocks of
up to 30 MB from its heap, where a freed one stays resident; the module
maps every result of 128 KB or more by itself, so its results go back.
"""

from __future__ import annotations

import os
import subprocess
import sys

CHILD = r"""
import gc, sys
import numpy as np
import _libzelm as z

def rss_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024

rng = np.random.default_rng(5)
lines = (rng.random((60000, 12)) < 0.2).astype(float)
weights = rng.poisson(1.0, size=(2500, 190)).astype(float)
points = rng.normal(size=(2500, 190))
module = sys.argv[1] == "module"
z.accumulate_stanza(lines[:10])  # the module and NumPy loaded and warm
np.ones((10, 10))
if sys.argv[2] == "pairs":
    # the allocator's history: a 30 MB block freed, so that it serves
    # blocks up to that size from its heap
    dropped = np.ones(30 * 2**20 // 8)
    del dropped
gc.collect()
before = rss_mb()
made = 0
held, small = [], []
for row in range(int(sys.argv[3])):
    if sys.argv[2] == "pairs":  # two 17 MB index columns, then a small array kept
        r = (z.directed_connection_key(1500) if module else
             (np.ones(1500 * 1500, dtype=np.int64), np.ones(1500 * 1500, dtype=np.int64)))
        made += sum(a.nbytes for a in r)
        held.append(r)
        small.append(np.ones(100))
    elif sys.argv[2] == "stanza":  # 66 MB ordered, then 6 to 9 MB undirected
        n = 60000 if row == 0 else 10000 + 2000 * row
        shape = (n, 144) if row == 0 else (n, 66)
        r = (z.accumulate_stanza(lines[:n], 4, 0, True, row == 0) if module
             else np.ones(shape))
        made += r.nbytes
    else:  # fits of 2,500 units x 190 dims: four results, 9 MB
        r = (z.node_positions(weights, points, 190) if module
             else {k: np.ones(s) for k, s in (("nodes", (20, 190)), ("weights", (2500, 20)),
                                             ("centroids", (2500, 190)), ("points", (2500, 190)))})
        made += sum(a.nbytes for a in r.values())
    del r
del held
gc.collect()
print(made / 2**20, rss_mb() - before)
"""

ROWS = [
    ("one 66 MB result, then four of 6 to 9 MB", "stanza", 5),
    ("node_positions 2500 x 190 dims, 100 calls", "fit", 100),
    ("directed_connection_key(1500) x 6, after a 30 MB free", "pairs", 6),
]


def measure(side: str, kind: str, count: int) -> tuple[float, float]:
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", CHILD, side, kind, str(count)], env=env,
                         capture_output=True, text=True, check=True).stdout.split()
    return float(out[0]), float(out[1])


def main() -> int:
    print(f"{'results made and dropped':<54} {'made':>9} {'kept: module':>13} {'NumPy':>9}")
    for label, kind, count in ROWS:
        made, kept = measure("module", kind, count)
        _, kept_numpy = measure("numpy", kind, count)
        print(f"{label:<54} {made:6.0f} MB {kept:+10.1f} MB {kept_numpy:+6.1f} MB", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
