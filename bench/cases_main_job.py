"""The main job: coded lines to the units' line weights, libzelm.line_weights
against the glue a user writes around accumulate_stanza.

    python bench/bench.py main_job
    LIBZELM_BENCH_HUGE=1 python bench/bench.py main_job   # adds 10^8 lines of uint8 codes
"""

from __future__ import annotations

import os
import resource
import time
import tracemalloc

import numpy as np
import scipy.sparse as sp

import _libzelm as z
import libzelm
from harness import Case, fastest, growth_notes
from inputs import coded_lines

UNBOUNDED = 2147483647


def per_conversation(codes, bounds, wb, ordered=False):
    """The module's own calls: accumulate_stanza per conversation."""
    return [z.accumulate_stanza(codes[a:b], wb, 0, True, ordered)
            for a, b in zip(bounds[:-1], bounds[1:])]


def best_glue(codes, unit, n_units, bounds, wb, ordered=False):
    """The best glue found: views per conversation, accumulate_stanza,
    one concatenation, a sparse indicator product into the units' rows."""
    counts = np.concatenate(per_conversation(codes, bounds, wb, ordered))
    N = len(unit)
    m = sp.csr_matrix((np.ones(N), (unit, np.arange(N))), shape=(n_units, N))
    return np.asarray(m @ counts)


def same(a, b):
    assert a.tobytes() == np.ascontiguousarray(b).tobytes()


def cases():
    rng = np.random.default_rng(0)
    codes8, conv, unit, n_units, bounds = coded_lines(rng, 1_000_000)
    codes = codes8.astype(np.float64)
    N = len(unit)
    label = f"{N / 1e6:.1f}M lines x 12"
    fused = lambda c=codes8, **kw: libzelm.line_weights(c, conv, unit, n_units, **kw)  # noqa: E731
    yield Case(f"line_weights {label} uint8, window 4 vs best glue",
               lambda: fused(window_back=4), lambda: best_glue(codes, unit, n_units, bounds, 4),
               same, target=">= 10x", pairs=3)
    yield Case(f"line_weights {label} uint8, window 4 vs accumulate_stanza",
               lambda: fused(window_back=4), lambda: per_conversation(codes, bounds, 4),
               None, target=">= 4x", pairs=3)
    yield Case(f"line_weights {label} float64, window 4 vs accumulate_stanza",
               lambda: fused(codes, window_back=4), lambda: per_conversation(codes, bounds, 4),
               None, pairs=3)
    # the 8-bit kernels against the dense loop of float64 codes, and binary
    # counts read from which codes are on against counts formed
    # (binary=False forms every pair's count from the window's sums)
    yield Case(f"line_weights {label} uint8 vs float64 codes, window 4",
               lambda: fused(window_back=4), lambda: fused(codes, window_back=4), same, pairs=5)
    yield Case(f"line_weights {label} uint8, binary vs counts, window 4",
               lambda: fused(window_back=4), lambda: fused(window_back=4, binary=False),
               None, pairs=5)
    yield Case(f"line_weights {label} uint8, ordered, window 4 vs best glue",
               lambda: fused(window_back=4, ordered=True),
               lambda: best_glue(codes, unit, n_units, bounds, 4, True), same, pairs=3)
    yield Case(f"line_weights {label} uint8, unbounded window vs best glue",
               lambda: fused(window_back=UNBOUNDED),
               lambda: best_glue(codes, unit, n_units, bounds, UNBOUNDED), same, pairs=3)
    # reading the float64 codes once is the floor for any pass over them
    ours, copy = fastest(lambda: fused(window_back=4)), fastest(lambda: np.copy(codes))
    notes = [f"uint8, window 4: {ours * 1e3:.1f} ms, {N / ours / 1e6:.1f} M lines/s; "
             f"np.copy of the float64 codes {copy * 1e3:.1f} ms ({ours / copy:.1f}x; target <= 3x)"]
    table = fused(window_back=4)
    tracemalloc.start()
    fused(window_back=4)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    notes.append(f"traced peak {peak / 1e6:.1f} MB for a {table.nbytes / 1e6:.1f} MB table "
                 f"({peak / table.nbytes:.2f}x; target <= 1.5x)")
    del table
    notes += growth_notes({"line_weights uint8": lambda n: lambda: libzelm.line_weights(
        codes8[:n], conv[:n], unit[:n], n_units, 4)}, [250_000, 500_000, 1_000_000])
    yield Case("line_weights uint8, window 4: floor, memory, growth", None, None, notes=notes)
    if os.environ.get("LIBZELM_BENCH_HUGE") == "1":
        del codes
        yield huge()


def huge():
    """10^8 lines of uint8 codes in one call, twice: time, rate, peak
    resident memory. The first call's table is memory the process has
    never had, whose first touch the system may make slow (on a virtual
    machine, memory the guest has not used since it booted); the second
    meets pages given back by the first."""
    rng = np.random.default_rng(1)
    codes8, conv, unit, n_units, _ = coded_lines(rng, 100_000_000, id_type=np.int32)
    N = len(unit)
    notes = []
    for call in ("first call", "second call"):
        t = time.perf_counter()
        table = libzelm.line_weights(codes8, conv, unit, n_units, window_back=4)
        t = time.perf_counter() - t
        rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 2**20
        notes.append(f"{call}: {t:.2f} s, {N / t / 1e6:.1f} M lines/s; peak RSS {rss:.2f} GB "
                     f"(codes {codes8.nbytes / 2**30:.2f} GB, ids "
                     f"{(conv.nbytes + unit.nbytes) / 2**30:.2f} GB, table "
                     f"{table.nbytes / 2**30:.2f} GB)")
        del table
    return Case(f"line_weights {N / 1e6:.0f}M lines x 12 uint8, window 4", None, None, notes=notes)
