"""Throughput on threads: a permutation test of a group difference.

    python bench/threads.py                  # 200 permutations, medians of 5 runs
    python bench/threads.py --quick          # 40 permutations, medians of 3 runs
    python bench/threads.py --default-blas   # BLAS threads left at their default

600 units x 190 connections of Poisson counts in two groups. For every
permutation of the group labels the first means-rotation axis is derived
afresh (`means_rotation(points, [(a, b)])`) and the statistic is the
separation of the two groups' mean coordinates on it. The permutations run
one after another, on two threads of a ThreadPoolExecutor, as Dask's
threaded scheduler runs them (`dask.compute(..., scheduler="threads",
num_workers=2)`) and on two worker processes (a ProcessPoolExecutor, every
worker a share of the permutations), each with one BLAS thread, so that the threads are the
only parallelism; with --default-blas, OPENBLAS_NUM_THREADS is left unset,
so that both OpenBLAS libraries in the process (NumPy's and the module's)
start as many threads as there are cores, as they do unless told. Beside the module, the same pipeline in NumPy (centre,
mean difference, normalise, deflate, SVD of the deflated data through its
R, as bench/cases_rotations.py writes it) runs in the same process, turn
about with the module. Reported: the median times and the speedups of two
threads over one.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import multiprocessing
import os
import pathlib
import statistics
import sys
import time

# one BLAS thread for both sides, set before NumPy or the module load a BLAS;
# with --default-blas, whatever the environment says (unset: one per core)
if "--default-blas" not in sys.argv:
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    os.environ.setdefault("OMP_NUM_THREADS", "1")

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import numpy as np  # noqa: E402

import _libzelm as z  # noqa: E402
from cases_rotations import np_means_rotation  # noqa: E402

UNITS, CONNECTIONS, WORKERS = 600, 190, 2


def counts(rng: np.random.Generator) -> tuple[np.ndarray, np.ndarray]:
    """Poisson counts of connections of different frequency; the second
    group has a few connections more often. Returns the points and the
    group of each unit (True for the second)."""
    rates = np.geomspace(6.0, 0.2, CONNECTIONS)
    group = np.arange(UNITS) >= UNITS // 2
    lam = np.tile(rates, (UNITS, 1))
    lam[np.ix_(group, np.arange(10))] *= 1.3
    return rng.poisson(lam).astype(np.float64), group


def separation(points: np.ndarray, rotation: np.ndarray, a: np.ndarray, b: np.ndarray) -> float:
    x = points @ rotation[:, 0]
    return abs(x[a].mean() - x[b].mean())


def module_statistic(points, a, b):
    return separation(points, z.means_rotation(points, [(a, b)])["rotation"], a, b)


def numpy_statistic(points, a, b):
    return separation(points, np_means_rotation(points, [(a, b)])[0], a, b)


def serial(stat, points, splits):
    return [stat(points, a, b) for a, b in splits]


def on_threads(stat, points, splits):
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        return list(pool.map(lambda ab: stat(points, *ab), splits))


def on_dask(stat, points, splits):
    import dask

    tasks = [dask.delayed(stat)(points, a, b) for a, b in splits]
    return list(dask.compute(*tasks, scheduler="threads", num_workers=WORKERS))


_processes: list[concurrent.futures.ProcessPoolExecutor] = []


def on_processes(stat, points, splits):
    # one pool for all runs, its workers started (and their BLAS loaded) by
    # the warm-up, so that the timed runs hold no process start
    if not _processes:
        _processes.append(concurrent.futures.ProcessPoolExecutor(
            WORKERS, mp_context=multiprocessing.get_context("spawn")))
    chunks = [splits[i::WORKERS] for i in range(WORKERS)]
    parts = list(_processes[0].map(serial, [stat] * WORKERS, [points] * WORKERS, chunks))
    out = [0.0] * len(splits)
    for i, part in enumerate(parts):
        out[i::WORKERS] = part
    return out


RUNS = {"1 thread": serial, f"{WORKERS} threads (ThreadPoolExecutor)": on_threads,
        f"{WORKERS} threads (Dask, scheduler=\"threads\")": on_dask,
        f"{WORKERS} processes (ProcessPoolExecutor)": on_processes}
SIDES = {"module": module_statistic, "numpy": numpy_statistic}


def blas_threads() -> str:
    """Every loaded BLAS and its thread count."""
    try:
        from threadpoolctl import threadpool_info
    except ImportError:
        return "threadpoolctl not installed"
    return "; ".join(f"{pathlib.Path(i['filepath']).name} {i['version']}: {i['num_threads']}"
                     for i in threadpool_info() if i["user_api"] == "blas")


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true", help="40 permutations, 3 runs")
    ap.add_argument("--permutations", type=int, help="permutations per run (default 200)")
    ap.add_argument("--runs", type=int, help="timed runs of each row (default 5)")
    ap.add_argument("--default-blas", action="store_true",
                    help="leave OPENBLAS_NUM_THREADS as the environment has it (read at import)")
    args = ap.parse_args(argv)
    n_perm = args.permutations or (40 if args.quick else 200)
    n_runs = args.runs or (3 if args.quick else 5)

    rng = np.random.default_rng(20261218)
    points, group = counts(rng)
    shuffled = [rng.permutation(group) for _ in range(n_perm)]
    splits = [(np.flatnonzero(g), np.flatnonzero(~g)) for g in shuffled]

    print(f"permutation test: {UNITS} units x {CONNECTIONS} connections, two groups, "
          f"{n_perm} permutations; medians of {n_runs} runs")
    print(f"OPENBLAS_NUM_THREADS={os.environ.get('OPENBLAS_NUM_THREADS', '(unset)')}; BLAS threads: "
          f"{blas_threads()}")
    load = os.getloadavg()[0]

    # warm-up, and the answers: the module's are the same bytes however the
    # permutations are spread over threads; NumPy's agree to rounding
    first = {side: serial(stat, points, splits) for side, stat in SIDES.items()}
    for label, run in RUNS.items():
        again = run(module_statistic, points, splits)
        if np.asarray(again).tobytes() != np.asarray(first["module"]).tobytes():
            sys.exit(f"threads: the module's statistics differ on {label}")
    np.testing.assert_allclose(first["module"], first["numpy"], rtol=1e-9)

    times: dict[tuple[str, str], list[float]] = {}
    busy: dict[tuple[str, str], list[float]] = {}
    for i in range(n_runs):
        # turn about, so that a slow spell of the shared machine hits both
        rows = [(label, side) for label in RUNS for side in SIDES]
        for label, side in rows if i % 2 == 0 else rows[::-1]:
            t, c = time.perf_counter(), time.process_time()
            RUNS[label](SIDES[side], points, splits)
            t, c = time.perf_counter() - t, time.process_time() - c
            times.setdefault((label, side), []).append(t)
            busy.setdefault((label, side), []).append(c / t)
    median = {key: statistics.median(v) for key, v in times.items()}

    # cores busy: the process's CPU time over the wall time, the threads'
    # real overlap (a busy machine lowers it for every row alike)
    print(f"{'':44s} {'module':>10s} {'numpy':>10s}    cores busy: module, numpy")
    one = list(RUNS)[0]
    for label in RUNS:
        print(f"{label:44s} " + " ".join(f"{median[label, s]:8.3f} s" for s in SIDES) +
              "    " + ("(in the workers)" if "processes" in label else
                          ", ".join(f"{statistics.median(busy[label, s]):.2f}" for s in SIDES)))
        if label != one:
            print(f"{'  speedup over 1 thread':44s} " +
                  " ".join(f"{median[one, s] / median[label, s]:9.2f}x" for s in SIDES))
    obs = module_statistic(points, np.flatnonzero(group), np.flatnonzero(~group))
    p = (1 + sum(s >= obs for s in first["module"])) / (1 + n_perm)
    print(f"separation {obs:.4f}, permutation p = {p:.4f}; "
          f"per permutation on 1 thread: module {median[one, 'module'] / n_perm * 1e3:.1f} ms, "
          f"numpy {median[one, 'numpy'] / n_perm * 1e3:.1f} ms")
    print("target: 2 threads >= 1.7x 1 thread for the module, and at least NumPy's speedup")
    # on a machine busy before the run, two threads win a larger share of
    # its cores than one: the speedups are then too high
    print(f"load average before the run {load:.1f} on {os.cpu_count()} cores" +
          (": not a quiet machine, speedups overstated" if load > 0.5 * (os.cpu_count() or 1)
           else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
