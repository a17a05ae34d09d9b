"""Times the AVX2 kernels against the plain paths, on the rows they serve.

    python bench/kernels.py                      # every row, 10 processes a side
    python bench/kernels.py --only deflate       # rows whose name contains "deflate"
    python bench/kernels.py --processes 20 --calls 40

LIBZELM_DISABLE_CPU_FEATURES=AVX2 is read once per process, so each side
is a child process of its own: "on" without the variable, "off" with it,
the two started turn about. A child makes its inputs, warms up, times
--calls calls and reports its fastest (the per-process minimum: the call
least disturbed by other work on a shared machine). A row prints the
median over the processes of each side and their ratio off / on (above 1:
the kernels gain). Each child also reports whether the kernels ran and a
digest of its last result, which must be the same bytes on both sides.
One BLAS thread.
"""

from __future__ import annotations

import argparse
import hashlib
import os
import pathlib
import statistics
import subprocess
import sys
import time

import numpy as np

HERE = pathlib.Path(__file__).resolve()


def _node_counts(rng, units, columns):
    return rng.poisson(1.0, size=(units, columns)).astype(float)


def _rows():
    """name -> function of a generator returning the call to time."""
    import _libzelm as z

    def fit(units, dims):
        def make(rng):
            lw = _node_counts(rng, units, z.undirected_connection_key(20)[0].size)
            points = rng.normal(size=(units, 190))
            return lambda: z.node_positions(lw, points, dims)["centroids"]
        return make

    def directed(rng):
        lw = rng.poisson(0.5, size=(5000, 400)).astype(float)
        points = rng.normal(size=(5000, 190))
        return lambda: z.directed_node_positions(lw, points, 190)["centroids"]

    def weights(rng):
        frm, to = (list(k) for k in z.directed_connection_key(20))
        lw = rng.poisson(0.5, size=(5000, 400)).astype(float)
        return lambda: z.node_weights_by_key(lw, frm, to, 20)

    def deflate(units):
        def make(rng):
            data = rng.normal(size=(units, 190))
            axis = rng.normal(size=190)
            axis /= np.linalg.norm(axis)
            return lambda: z.deflate(data, axis)
        return make

    return {
        "node_positions 5000x190 (20 codes), 6 dims": fit(5000, 6),
        "node_positions 5000x190 (20 codes), 190 dims": fit(5000, 190),
        "node_positions 20000x190 (20 codes), 6 dims": fit(20000, 6),
        "directed_node_positions 5000x400, 190 dims": directed,
        "node_weights_by_key 5000x400 (20 codes)": weights,
        "deflate 5000x190": deflate(5000),
        "deflate 20000x190": deflate(20000),
    }


def child(row: str, calls: int) -> None:
    import _libzelm_testing as zt

    call = _rows()[row](np.random.default_rng(20240611))
    result = call()  # warm-up
    times = []
    for _ in range(calls):
        t = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - t)
        del result
    result = call()
    digest = hashlib.sha256(np.ascontiguousarray(result).tobytes()).hexdigest()[:16]
    print(min(times), zt.cpu_features()["avx2_in_use"], digest)


def run_side(row: str, calls: int, on: bool) -> tuple[float, str]:
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    env.pop("LIBZELM_DISABLE_CPU_FEATURES", None)
    if not on:
        env["LIBZELM_DISABLE_CPU_FEATURES"] = "AVX2"
    out = subprocess.run([sys.executable, str(HERE), "--child", row, "--calls", str(calls)],
                         env=env, capture_output=True, text=True, check=True).stdout.split()
    seconds, in_use, digest = float(out[0]), out[1] == "True", out[2]
    if in_use != on:
        sys.exit(f"kernels: {row}: the child's kernels were {'on' if in_use else 'off'}, "
                 f"not {'on' if on else 'off'}")
    return seconds, digest


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--processes", type=int, default=10, help="processes a side (default 10)")
    ap.add_argument("--calls", type=int, default=30, help="timed calls a process (default 30)")
    ap.add_argument("--only", default="", help="only rows whose name contains this text")
    ap.add_argument("--child", help=argparse.SUPPRESS)
    args = ap.parse_args(argv)
    if args.child:
        child(args.child, args.calls)
        return 0

    import _libzelm_testing as zt
    if not zt.cpu_features()["avx2_supported"]:
        print("kernels: the processor has no AVX2: one path only, nothing to compare")
        return 0
    print(f"per-process minimum of {args.calls} calls, median over {args.processes} "
          f"processes a side, started turn about; one BLAS thread")
    print(f"{'case':<48} {'kernels on':>10} {'off':>10} {'off / on':>9}")
    for row in _rows():
        if args.only not in row:
            continue
        on, off, digests = [], [], set()
        for i in range(args.processes):
            for side in ((True, on), (False, off)) if i % 2 == 0 else ((False, off), (True, on)):
                seconds, digest = run_side(row, args.calls, side[0])
                side[1].append(seconds)
                digests.add(digest)
        if len(digests) != 1:
            sys.exit(f"kernels: {row}: the results differ between the paths")
        m_on, m_off = statistics.median(on), statistics.median(off)
        print(f"{row:<48} {m_on * 1e3:7.2f} ms {m_off * 1e3:7.2f} ms {m_off / m_on:8.2f}x",
              flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
