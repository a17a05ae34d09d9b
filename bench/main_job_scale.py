"""The main job at scale: libzelm.line_weights over batches of whole
conversations, on a thread pool and on a Dask cluster, tables added.

    python bench/main_job_scale.py            # both
    python bench/main_job_scale.py threads    # the pool: 1 and 2 threads
    python bench/main_job_scale.py dask       # 10^7 lines on 2 workers of 1 GB

The figures of docs/scaling.md come from here.
"""

from __future__ import annotations

import importlib.util
import os
import pathlib
import resource
import sys
import time
from concurrent.futures import ThreadPoolExecutor

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import libzelm  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from inputs import coded_lines  # noqa: E402


def pool_tables(codes, conv, unit, n_units, bounds, workers, batches=16):
    """Tables of batches of whole conversations on a pool, added."""
    cuts = bounds[np.linspace(0, len(bounds) - 1, batches + 1).astype(int)]
    spans = list(zip(cuts[:-1], cuts[1:]))

    def table(span):
        a, b = span
        return libzelm.line_weights(codes[a:b], conv[a:b], unit[a:b], n_units, window_back=4)

    with ThreadPoolExecutor(workers) as pool:
        return sum(pool.map(table, spans))


def threads():
    codes, conv, unit, n_units, bounds = coded_lines(np.random.default_rng(0), 4_000_000)
    # 4,000 speakers across the conversations, so that a batch's table (what
    # each thread adds) is small beside its lines
    unit, n_units = unit % 4000, 4000
    whole = libzelm.line_weights(codes, conv, unit, n_units, window_back=4)
    times = {}
    for workers in (1, 2):
        best = float("inf")
        for _ in range(5):
            t = time.perf_counter()
            out = pool_tables(codes, conv, unit, n_units, bounds, workers)
            best = min(best, time.perf_counter() - t)
        assert out.tobytes() == whole.tobytes()
        times[workers] = best
    print(f"pool over 16 batches of {len(unit) / 1e6:.1f}M lines (uint8, window 4), fastest of 5: "
          f"1 thread {times[1] * 1e3:.0f} ms, 2 threads {times[2] * 1e3:.0f} ms, "
          f"speedup {times[1] / times[2]:.2f}x; tables equal the one call")


def peak_rss():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def dask():
    from dask.distributed import Client, LocalCluster

    found = importlib.util.spec_from_file_location(
        "distributed_model", HERE.parent / "examples" / "distributed_model.py")
    recipe = importlib.util.module_from_spec(found)
    found.loader.exec_module(recipe)
    seed, parts, n_lines, n_units = 5, 20, 500_000, 4000
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, memory_limit="1GB",
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        client.run(lambda: None)
        t = time.perf_counter()
        futures = client.map(recipe.partition_table, [seed] * parts, range(parts),
                             n_lines=n_lines, n_units=n_units, window=4)
        table = recipe.tree_sum(client, futures, fan_in=4)
        t = time.perf_counter() - t
        peaks = client.run(peak_rss)
    print(f"Dask, 2 worker processes of 1 GB: {parts} partitions of {n_lines:,} lines "
          f"({parts * n_lines / 1e6:.0f}M lines, made on the workers) in {t:.2f} s; "
          f"peak RSS per worker " + ", ".join(f"{v / 2**20:.0f} MB" for v in peaks.values()) +
          f"; table {table.shape[0]} x {table.shape[1]}")


if __name__ == "__main__":
    what = sys.argv[1:] or ["threads", "dask"]
    for w in what:
        {"threads": threads, "dask": dask}[w]()
