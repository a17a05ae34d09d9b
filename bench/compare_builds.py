"""Times accumulate_stanza in two builds of _libzelm, turn about, in one process.

    python bench/compare_builds.py A.so B.so [--pairs 30] [--only wb=4]

A and B are two built extension files (say the Debian build's and the
release wheel's). On a shared machine the speed of the same build swings
by up to a third from one run to the next, so two separate benchmark runs
cannot tell a few per cent apart. Here both modules are loaded into one
interpreter and called in alternating pairs (A then B, B then A) on the
same input, each result a fresh array; the figure is the median of the
per-pair ratios B/A, with its quartiles. The two results are checked to be
identical byte for byte before any timing.

The workloads are the shapes and windows of bench/cases_layout.py's
accumulate_stanza rows, with codes of different frequencies and binary
results. Only functions that take and return arrays are compared: two
loaded builds may share nanobind's type registry, so the bound classes are
not touched (bench/floor.py compares builds the same way on tiny calls).
"""

from __future__ import annotations

import argparse
import importlib.machinery
import importlib.util
import os
import statistics
import sys
import time
from types import ModuleType

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

UNBOUNDED = 2**31 - 1

# name: (lines, codes, window_back, window_forward, ordered)
ROWS = {
    "200000x12 wb=4": (200_000, 12, 4, 0, False),
    "200000x12 wb=inf": (200_000, 12, UNBOUNDED, 0, False),
    "200000x12 wb=4 wf=2": (200_000, 12, 4, 2, False),
    "200000x12 ordered wb=4": (200_000, 12, 4, 0, True),
    "20000x40 wb=4": (20_000, 40, 4, 0, False),
}


def load(path: str) -> ModuleType:
    # the module's name must stay _libzelm (its init function's); a second
    # file of that name loads as a module of its own
    loader = importlib.machinery.ExtensionFileLoader("_libzelm", path)
    found = importlib.util.spec_from_file_location("_libzelm", path, loader=loader)
    assert found is not None
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def lines(n_lines: int, n_codes: int) -> np.ndarray:
    """0/1 lines, codes of different frequency (mean density about 0.2)."""
    rng = np.random.default_rng(20240611)
    p = rng.uniform(0.05, 0.35, size=n_codes)
    return (rng.random((n_lines, n_codes)) < p).astype(np.float64)


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("a", help="extension file A (the reference)")
    ap.add_argument("b", help="extension file B")
    ap.add_argument("--pairs", type=int, default=30, help="timed pairs per row (default 30)")
    ap.add_argument("--only", default="", help="only rows whose name contains this text")
    args = ap.parse_args(argv)
    a, b = load(args.a), load(args.b)
    if a.accumulate_stanza is b.accumulate_stanza:
        sys.exit("compare_builds: A and B are the same loaded module")

    print(f"A {args.a}\nB {args.b}\n")
    print(f"{'accumulate_stanza':28s} {'A median':>9s} {'B median':>9s}   B/A per pair: median (quartiles)")
    for name, (n_lines, n_codes, wb, wf, ordered) in ROWS.items():
        if args.only not in name:
            continue
        x = lines(n_lines, n_codes)
        ra = a.accumulate_stanza(x, wb, wf, True, ordered)
        rb = b.accumulate_stanza(x, wb, wf, True, ordered)
        if ra.tobytes() != rb.tobytes():
            sys.exit(f"compare_builds: {name}: the two builds' results differ")
        del ra, rb
        ta: list[float] = []
        tb: list[float] = []
        for i in range(args.pairs):
            order = ((a, ta), (b, tb)) if i % 2 == 0 else ((b, tb), (a, ta))
            for module, times in order:
                t = time.perf_counter()
                r = module.accumulate_stanza(x, wb, wf, True, ordered)
                times.append(time.perf_counter() - t)
                del r
        q = statistics.quantiles([tb_i / ta_i for ta_i, tb_i in zip(ta, tb)], n=4)
        print(f"{name:28s} {statistics.median(ta) * 1e3:6.1f} ms {statistics.median(tb) * 1e3:6.1f} ms"
              f"   {q[1]:.3f} ({q[0]:.3f}-{q[2]:.3f})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
