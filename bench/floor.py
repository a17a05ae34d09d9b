"""Times calls on tiny inputs against the floor of a native call.

    python bench/floor.py                  # the installed _libzelm
    python bench/floor.py A.so [B.so ...]  # built extension files, turn about

On tiny inputs a call costs what it takes to cross from Python and back:
parsing the arguments, converting the arrays, making the result arrays.
The floor is NumPy's cost for one native call that takes arrays and returns
a fresh one (np.add of two 1 x 8 arrays). Each row prints the time of one
call in microseconds (the fastest of --rounds rounds of a loop of about
0.2 s) and its multiple of the floor. Given extension files (say this
commit's build and another's), every row is timed in each of them turn
about in one process, so that two builds can be told apart by less than
the noise between runs.
"""

from __future__ import annotations

import argparse
import os
import sys
import timeit
from types import ModuleType
from typing import Callable

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402


def rows(z: ModuleType) -> dict[str, Callable[[], object]]:
    rng = np.random.default_rng(3)
    frm8, to8 = (list(k) for k in z.undirected_connection_key(8))
    lw8 = rng.integers(0, 3, (12, len(frm8))).astype(float)
    lw8d = rng.integers(0, 3, (12, 64)).astype(float)
    points = rng.normal(size=(12, 6))
    nodes = rng.normal(size=(8, 4))
    lines = (rng.random((50, 8)) < 0.3).astype(float)
    data = rng.normal(size=(12, 6))
    axis = rng.normal(size=6)
    conversations = [(rng.random((30, 4)) < 0.3).astype(float) for _ in range(3)]
    return {
        "undirected_connection_key(8)": lambda: z.undirected_connection_key(8),
        "directed_connection_key(8)": lambda: z.directed_connection_key(8),
        "accumulate_stanza 50 lines x 8 codes": lambda: z.accumulate_stanza(lines),
        "node_weights_by_key 12 units x 8 codes": lambda: z.node_weights_by_key(lw8, frm8, to8, 8),
        "node_positions 12 units x 8 codes, 4 dims": lambda: z.node_positions(lw8, points, 4),
        "directed_node_positions 12 units x 8 codes, 4 dims":
            lambda: z.directed_node_positions(lw8d, points, 4),
        "node_centroids_by_key 12 units x 8 codes":
            lambda: z.node_centroids_by_key(lw8, nodes, frm8, to8),
        "move_nodes_to_unit_circle 12 units x 8 codes":
            lambda: z.move_nodes_to_unit_circle(lw8, nodes),
        "zelm_svd 12 x 6": lambda: z.zelm_svd(data),
        "deflate 12 x 6": lambda: z.deflate(data, axis),
        "zelm_correlation 12 units x 6 dims": lambda: z.zelm_correlation(data, points),
        "ccd_window 3 conversations x 30 lines x 4 codes":
            lambda: z.ccd_window(conversations, 5, 3),
    }


def loop(fn: Callable[[], object]) -> tuple[timeit.Timer, int]:
    """A timer of fn and a number of calls that take about 0.2 s."""
    timer = timeit.Timer(fn)
    number, _ = timer.autorange()
    return timer, number


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("builds", nargs="*", help="extension files to compare (default: import _libzelm)")
    ap.add_argument("--rounds", type=int, default=7, help="rounds a row and build (default 7)")
    args = ap.parse_args(argv)
    if args.builds:
        from compare_builds import load
        modules = [load(path) for path in args.builds]
        names = args.builds
    else:
        import _libzelm
        modules, names = [_libzelm], [_libzelm.__file__]

    a = np.ones((1, 8))
    timer, number = loop(lambda: np.add(a, a))
    floor = min(timer.repeat(repeat=args.rounds, number=number)) / number
    for i, name in enumerate(names):
        print(f"build {i + 1}: {name}")
    print(f"floor: np.add of two 1 x 8 arrays, {floor * 1e6:.2f} us a call; "
          f"one BLAS thread, fastest of {args.rounds} rounds")
    heads = "".join(f"{'us':>9} {'/ floor':>8}" for _ in modules)
    print(f"{'call':<52}{heads}")
    calls = [rows(m) for m in modules]
    for row in calls[0]:
        loops = [loop(c[row]) for c in calls]
        best = [float("inf")] * len(modules)
        for r in range(args.rounds):
            # every build once a round, in the order reversed from round to round
            for k in (range(len(loops)) if r % 2 == 0 else reversed(range(len(loops)))):
                timer, number = loops[k]
                best[k] = min(best[k], timer.timeit(number) / number)
        cells = "".join(f"{t * 1e6:9.2f} {t / floor:7.1f}x" for t in best)
        print(f"{row:<52}{cells}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
