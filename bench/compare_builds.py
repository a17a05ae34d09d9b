"""Times two builds of _libzelm (or of libzelm) turn about, in one process.

    python bench/compare_builds.py A.so B.so [--pairs 30] [--only "wb=4"]

A and B are two built extension files of one module (say the Debian build's and the
release wheel's, or a build with one constant changed). On a shared machine
the speed of the same build swings by up to a third from one run to the
next, so two separate benchmark runs cannot tell a few per cent apart. Here
both modules are loaded into one interpreter and called in alternating pairs
(A then B, B then A) on the same input, each result a fresh array; the
figure is the median of the per-pair ratios B/A, with its quartiles. The two
results are checked to be identical byte for byte before any timing, or with
--rtol R within R of each array's largest magnitude (for a change that sums
in another order). Run it both ways round (A B, then B A): two builds of
the same loop can differ by a tenth or more with their code placed
otherwise, and a gain that follows the letter rather than the build is
no gain.

The rows are the shapes of bench/'s own rows whose speed rests on a choice
the sources explain (a block size, a product taken in place): the
accumulate_stanza rows of bench/cases_layout.py (codes of different
frequencies, binary results), deflate, the node fits and centroids at
5,000 units, ccd_window over 200 conversations; for two builds of libzelm
(a file whose name begins with "libzelm"), line_weights of the main job's
coded lines (bench/cases_main_job.py). Only functions that take
and return arrays are compared: two loaded builds may share nanobind's
type registry, so the bound classes are not touched (bench/floor.py
compares builds the same way on tiny calls).
"""

from __future__ import annotations

import argparse
import functools
import importlib.machinery
import importlib.util
import os
import statistics
import sys
import time
from types import ModuleType
from typing import Any, Callable

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

from inputs import coded_lines, echo_conversations, points as random_points  # noqa: E402

UNBOUNDED = 2**31 - 1


def load(path: str) -> ModuleType:
    # the module's name must stay its init function's (_libzelm or
    # libzelm, as the file is named); a second file of that name loads as a
    # module of its own
    name = "libzelm" if os.path.basename(path).startswith("libzelm") else "_libzelm"
    loader = importlib.machinery.ExtensionFileLoader(name, path)
    found = importlib.util.spec_from_file_location(name, path, loader=loader)
    assert found is not None
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


@functools.cache
def lines(n_lines: int, n_codes: int) -> np.ndarray:
    """0/1 lines, codes of different frequency (mean density about 0.2)."""
    rng = np.random.default_rng(20240611)
    p = rng.uniform(0.05, 0.35, size=n_codes)
    return (rng.random((n_lines, n_codes)) < p).astype(np.float64)


@functools.cache
def points(n: int, p: int) -> np.ndarray:
    return random_points(np.random.default_rng(11), n, p)


@functools.cache
def line_weights(units: int, columns: int) -> np.ndarray:
    return np.random.default_rng(7).poisson(1.0, size=(units, columns)).astype(float)


@functools.cache
def conversations() -> list[np.ndarray]:
    """200 conversations of 300 lines x 12 codes (bench/cases_stats.py's
    ccd_window row)."""
    return echo_conversations(np.random.default_rng(5))


@functools.cache
def corpus() -> list[np.ndarray]:
    """2,000 conversations of 5 to 2,000 lines (median 50) x 12 codes."""
    rng = np.random.default_rng(7)
    lengths = np.clip(np.round(rng.lognormal(np.log(50), 0.9, size=2000)), 5, 2000)
    p = rng.uniform(0.05, 0.35, size=12)
    return [(rng.random((int(n), 12)) < p).astype(np.float64) for n in lengths]


def each_conversation(m: ModuleType) -> Any:
    """accumulate_stanza over each conversation of corpus(), each result
    dropped before the next call; the last one returned."""
    result = None
    for c in corpus():
        result = m.accumulate_stanza(c, 4, 0, True, False)
    return result


@functools.cache
def main_job_lines(n_lines: int, n_codes: int) -> tuple[Any, ...]:
    """uint8 coded lines, conversation and unit ids and n_units, as the
    main_job rows of bench/bench.py make them."""
    return coded_lines(np.random.default_rng(0), n_lines, codes=n_codes)[:4]


def fused(n_lines: int, n_codes: int, wb: int, ordered: bool = False):
    return lambda m: m.line_weights(*main_job_lines(n_lines, n_codes), wb, 0, True, ordered)


def stanza(n_lines: int, n_codes: int, wb: int, wf: int, ordered: bool):
    return lambda m: m.accumulate_stanza(lines(n_lines, n_codes), wb, wf, True, ordered)


# row name: the call, given a loaded module
ROWS: dict[str, Callable[[ModuleType], Any]] = {
    "accumulate_stanza 200000x12 wb=4": stanza(200_000, 12, 4, 0, False),
    "accumulate_stanza 200000x12 wb=inf": stanza(200_000, 12, UNBOUNDED, 0, False),
    "accumulate_stanza 200000x12 wb=4 wf=2": stanza(200_000, 12, 4, 2, False),
    "accumulate_stanza 200000x12 ordered wb=4": stanza(200_000, 12, 4, 0, True),
    "accumulate_stanza 20000x40 wb=4": stanza(20_000, 40, 4, 0, False),
    "deflate 5000x190": lambda m: m.deflate(points(5000, 190), points(5000, 190)[0] / 10),
    "deflate 20000x190": lambda m: m.deflate(points(20000, 190), points(20000, 190)[0] / 10),
    "node_positions 5000x190 (20 codes), 6 dims":
        lambda m: m.node_positions(line_weights(5000, 190), points(5000, 10), 6),
    "node_positions 5000x190 (20 codes), 190 dims":
        lambda m: m.node_positions(line_weights(5000, 190), points(5000, 190), 190),
    "directed_node_positions 5000x400 (20 codes), 6 dims":
        lambda m: m.directed_node_positions(line_weights(5000, 400), points(5000, 10), 6),
    "node_centroids_by_key 5000x400 (20 codes), 6 dims":
        lambda m: m.node_centroids_by_key(line_weights(5000, 400), points(20, 6),
                                          np.tile(np.arange(20), 20), np.repeat(np.arange(20), 20)),
    "ccd_window 200 conversations x 300 x 12, L=20":
        lambda m: m.ccd_window(conversations(), 20, 10),
    # results of every size from 3 KB to 1 MB, one after another
    "accumulate_stanza 2000 conversations, one call each": each_conversation,
    # two 17 MB results a call: beyond the kept buffers, so each is mapped
    "directed_connection_key 1500": lambda m: m.directed_connection_key(1500),
    # libzelm
    "line_weights 1.0M lines x 12 uint8 wb=4": fused(1_000_000, 12, 4),
    "line_weights 1.0M lines x 12 uint8 ordered wb=4": fused(1_000_000, 12, 4, True),
    "line_weights 1.0M lines x 12 uint8 wb=inf": fused(1_000_000, 12, UNBOUNDED),
    "line_weights 300000 lines x 40 uint8 wb=4": fused(300_000, 40, 4),
}


def arrays(result: Any) -> list[Any]:
    if isinstance(result, dict):
        return [a for k in sorted(result) for a in arrays(result[k])]
    if isinstance(result, (tuple, list)):
        return [a for r in result for a in arrays(r)]
    return [result]


def same(a: Any, b: Any, rtol: float) -> bool:
    for x, y in zip(arrays(a), arrays(b), strict=True):
        if not isinstance(x, np.ndarray):
            if repr(x) != repr(y):
                return False
        elif rtol == 0 or x.size == 0:
            if x.tobytes() != y.tobytes():
                return False
        elif x.shape != y.shape or np.max(np.abs(x - y)) > rtol * np.max(np.abs(x)):
            return False
    return True


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("a", help="extension file A (the reference)")
    ap.add_argument("b", help="extension file B")
    ap.add_argument("--pairs", type=int, default=30, help="timed pairs per row (default 30)")
    ap.add_argument("--only", default="", help="only rows whose name contains this text")
    ap.add_argument("--rtol", type=float, default=0.0,
                    help="results may differ by this much, relative (default: not at all)")
    args = ap.parse_args(argv)
    a, b = load(args.a), load(args.b)
    if a.__name__ != b.__name__ or os.path.samefile(args.a, args.b):
        sys.exit("compare_builds: A and B must be two files, builds of one module")

    print(f"A {args.a}\nB {args.b}\n")
    print(f"{'row':52s} {'A median':>10s} {'B median':>10s}   B/A per pair: median (quartiles)")
    for name, call in ROWS.items():
        # a row is the module's whose function its name begins with
        if args.only not in name or not hasattr(a, name.split()[0]):
            continue
        if not same(call(a), call(b), args.rtol):
            sys.exit(f"compare_builds: {name}: the two builds' results differ")
        ta: list[float] = []
        tb: list[float] = []
        for i in range(args.pairs):
            order = ((a, ta), (b, tb)) if i % 2 == 0 else ((b, tb), (a, ta))
            for module, times in order:
                t = time.perf_counter()
                r = call(module)
                times.append(time.perf_counter() - t)
                del r
        q = statistics.quantiles([tb_i / ta_i for ta_i, tb_i in zip(ta, tb)], n=4)
        print(f"{name:52s} {statistics.median(ta) * 1e3:7.2f} ms {statistics.median(tb) * 1e3:7.2f} ms"
              f"   {q[1]:.3f} ({q[0]:.3f}-{q[2]:.3f})", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
