"""The same bytes at any concurrency: every function's result is the one it
gives alone while other threads call any of the 19 functions, and while
another thread sets OpenBLAS's thread count, which reads back exactly as
set and is never changed by a call.

Each test first computes every call's result serially, then runs the calls
from many threads at once and compares byte for byte (NaN bits included).
LIBZELM_THREAD_ROUNDS multiplies the rounds and the seconds (default 1), for
a longer stress run.
"""

import concurrent.futures
import ctypes
import os
import random
import threading
import time

import numpy as np
import pytest

import _libzelm as z
import libzelm
import small_calls
from small_calls import bits, larger_calls

THREADS = 8
SCALE = float(os.environ.get("LIBZELM_THREAD_ROUNDS", "1"))
FIT_SECONDS = 2.0 * SCALE  # small fits beside the thread count's setter or reader


def rounds(n):
    return max(1, round(n * SCALE))


# --- the calls -------------------------------------------------------------

def wider_calls(rng):
    """A few hundred units for the functions larger_calls leaves out, a
    node fit of 110 codes (not a small system), and results holding NaN."""
    n, c = 300, 12
    pts = rng.standard_normal((n, 8))
    pts_nan = pts.copy()
    pts_nan[5, 2] = np.nan
    lw_u = rng.integers(0, 4, (n, c * (c - 1) // 2)).astype(float)
    lw_d = rng.integers(0, 4, (n, c * c)).astype(float)
    nodes = rng.standard_normal((c, 3))
    row, col = np.triu_indices(c, 1)
    key = (row.tolist(), col.tolist())
    # a ring of 110 codes: 110 connections, every code in two of them
    ring = (list(range(110)), [(i + 1) % 110 for i in range(110)])
    lw_ring = rng.integers(0, 4, (n, 110)).astype(float)
    axis = np.linalg.qr(rng.standard_normal((8, 1)))[0][:, 0]
    e2, ev = np.empty((0, 0)), np.empty(0)
    X = rng.standard_normal((n, 3))
    t = X[:, 0] + 0.3 * rng.standard_normal(n)
    return [
        ("directed_node_positions", (lw_d, pts, 5), {"self_weight": 0.5}, None),
        ("node_positions_by_key", (lw_u, pts, 4, *key, c), {}, None),
        ("node_positions_by_key", (lw_ring, pts, 6, *ring, 110), {}, None),
        ("node_weights_by_key", (lw_u, *key, c), {}, None),
        ("node_centroids_by_key", (lw_u, nodes, *key), {}, None),
        ("move_nodes_to_unit_circle", (lw_d, nodes), {"mode": "radial", "directed": True},
         None),
        ("move_nodes_to_unit_circle_by_key", (lw_u, nodes, 0, 2, "equal", *key), {}, None),
        ("deflate", (pts, axis), {}, None),
        ("deflate", (pts_nan, axis), {}, None),  # NaN propagates, bits and all
        ("orthogonal_svd", (pts, np.linalg.qr(rng.standard_normal((8, 3)))[0],
                            ["A", "B", "C"]), {}, None),
        # equal means: a 0/0 axis, refused by the SVD of the deflated data
        ("means_rotation", (pts, [(list(range(40)), list(range(40)))]), {}, ValueError),
        ("generalized_means_rotation",
         (pts, X, t, [0], False, 0, [], True, X[:, 1:], X[:, 0], [0], False, 0),
         {"n_lambda": 10, "k_folds": 4}, None),
        ("undirected_connection_key", (300,), {}, None),
        ("directed_connection_key", (200,), {}, None),
    ]


def _call(name, args, kwargs, expected=None):
    """The bytes of one call's result, or the type and text of its error."""
    return bits(small_calls.call(z, (name, args, kwargs, expected)))


def all_calls():
    """(label, name, args, kwargs, expected) over all 19 functions: the small
    calls (errors included), then the larger ones."""
    rng = np.random.default_rng(20261218)
    rows = [("small", *c) for c in small_calls.CALLS]
    rows += [("larger", n, a, {}, None) for n, a in larger_calls(rng)]
    rows += [("wider", *c) for c in wider_calls(rng)]
    table, seen = [], {}
    for size, name, args, kwargs, expected in rows:
        first = next((a for a in args if isinstance(a, np.ndarray)), None)
        label = f"{name} {size}" + ("" if first is None else
                                     " " + "x".join(map(str, first.shape)))
        seen[label] = seen.get(label, 0) + 1
        if seen[label] > 1:
            label += f" #{seen[label]}"
        table.append((label, name, args, kwargs, expected))
    return table


CALLS = all_calls()
RETURNING = [c for c in CALLS if c[4] is None]


def small_fits():
    """Node fits of fewer than 100 codes: 12 units x 8 codes, the small
    calls' fits, and 200 units x 20 codes."""
    rng = np.random.default_rng(29)
    pts = rng.standard_normal((12, 6))
    lw = rng.integers(0, 4, (12, 28)).astype(float)
    fits = [("node_positions 12 units x 8 codes", "node_positions", (lw, pts, 4), {}, None)]
    fits += [row for row in CALLS if row[4] is None and " small" in row[0]
             and "node_positions" in row[1]]
    pts = rng.standard_normal((200, 6))
    lw = rng.integers(0, 4, (200, 190)).astype(float)
    fits.append(("node_positions 200 units x 20 codes", "node_positions", (lw, pts, 5), {}, None))
    return fits


SMALL_FITS = small_fits()


def run_on_threads(table, per_thread, threads=THREADS):
    """Runs `per_thread(rng)` lists of table rows on `threads` threads that
    start together, all on the same argument objects; returns the labels
    whose result differed from the serial one, once each, with how often."""
    serial = [_call(*row[1:]) for row in table]
    arguments = bits([row[2:4] for row in table])
    start = threading.Barrier(threads)

    def work(seed):
        order = per_thread(random.Random(seed))
        start.wait(timeout=60)
        return [i for i in order if _call(*table[i][1:]) != serial[i]]

    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        differing = [i for found in pool.map(work, range(threads)) for i in found]
    assert bits([row[2:4] for row in table]) == arguments, "an argument was written"
    return {table[i][0]: differing.count(i) for i in sorted(set(differing))}


def shuffled(n, times):
    def order(rng):
        rows = list(range(n)) * times
        rng.shuffle(rows)
        return rows
    return order


def shuffled_for(n, seconds):
    """Rounds of the n rows, each round shuffled, until `seconds` have passed
    since the first row."""
    def order(rng):
        end = None
        while end is None or time.perf_counter() < end:
            rows = list(range(n))
            rng.shuffle(rows)
            yield from rows
            end = end or time.perf_counter() + seconds
    return order


# --- every function beside every other --------------------------------------

def test_the_table_covers_all_19_functions():
    names = {c[1] for c in RETURNING}
    assert names == set(small_calls.FUNCTIONS) and len(names) == 19
    assert {c[1] for c in RETURNING if " small" not in c[0]} == names


def test_all_functions_at_once_give_the_serial_bytes():
    assert run_on_threads(CALLS, shuffled(len(CALLS), rounds(3))) == {}


@pytest.mark.parametrize("case", RETURNING, ids=[c[0] for c in RETURNING])
def test_one_call_on_every_thread_gives_the_serial_bytes(case):
    assert run_on_threads([case], shuffled(1, rounds(4))) == {}


# --- OpenBLAS's thread count -------------------------------------------------

class _DlInfo(ctypes.Structure):
    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]


def _module_openblas_file():
    """The file of the OpenBLAS whose thread control the module resolves (it
    need not be NumPy's), or None when no OpenBLAS is linked."""
    module = ctypes.CDLL(z.__file__)  # the loaded module's handle: its dependencies
    try:
        symbol = module.openblas_get_num_threads
    except AttributeError:
        return None
    dladdr = ctypes.CDLL(None).dladdr
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
    info = _DlInfo()
    assert dladdr(ctypes.cast(symbol, ctypes.c_void_p), ctypes.byref(info))
    return os.path.realpath(info.dli_fname.decode())


@pytest.fixture(scope="module")
def openblas():
    """threadpoolctl's controller of the module's OpenBLAS alone, and its
    library controller for reading the count."""
    threadpoolctl = pytest.importorskip("threadpoolctl")
    path = _module_openblas_file()
    if path is None:
        pytest.skip("the module does not link OpenBLAS")
    controller = threadpoolctl.ThreadpoolController()
    mine = [lib for lib in controller.lib_controllers
            if lib.internal_api == "openblas" and os.path.realpath(lib.filepath) == path]
    assert len(mine) == 1, (path, controller.info())
    return controller.select(filepath=mine[0].filepath), mine[0]


def fits_beside(side, per_thread):
    """Runs the small fits on THREADS threads while `side(stop)` runs on
    another one; returns the fits that differed and what `side` returned."""
    stop = threading.Event()
    with concurrent.futures.ThreadPoolExecutor(1) as other:
        seen = other.submit(side, stop)
        try:
            differing = run_on_threads(SMALL_FITS, per_thread)
        finally:
            stop.set()
        return differing, seen.result()


def test_a_count_set_beside_small_fits_reads_back_as_set(openblas):
    controller, lib = openblas
    before = lib.num_threads

    def set_and_read(stop):
        # threadpoolctl lets one thread at a time set OpenBLAS's count (a
        # limit set in another thread meanwhile is ignored): the setting
        # thread's own outer limit puts back the count it found
        wrong, sets = [], 0
        with controller.limit(limits=before):
            while not stop.is_set():
                count = 1 + sets % 3
                with controller.limit(limits=count):
                    got = lib.num_threads
                    if got != count:
                        wrong.append((count, got))
                got = lib.num_threads
                if got != before:  # leaving the limit restores the count found
                    wrong.append((before, got))
                sets += 1
        return wrong, sets

    differing, (wrong, sets) = fits_beside(
        set_and_read, shuffled_for(len(SMALL_FITS), FIT_SECONDS))
    left = lib.num_threads
    assert sets > 0
    assert wrong == [], f"{len(wrong)} of {2 * sets} read-backs differed, first ones {wrong[:5]}"
    assert differing == {}
    assert left == before


def test_small_fits_leave_the_count_other_threads_see(openblas):
    controller, lib = openblas
    count = lib.num_threads + 1  # neither 1 nor what the process started with

    def read(stop):
        seen, reads = {}, 0
        while not stop.is_set():
            got = lib.num_threads
            seen[got] = seen.get(got, 0) + 1
            reads += 1
        return seen, reads

    with controller.limit(limits=count):
        t0 = time.perf_counter()
        differing, (seen, reads) = fits_beside(
            read, shuffled_for(len(SMALL_FITS), FIT_SECONDS))
        took = time.perf_counter() - t0
        assert lib.num_threads == count
    assert reads > 0
    assert set(seen) == {count}, f"{reads} reads in {took:.2f} s saw {seen}; set was {count}"
    assert differing == {}


# --- every function lets the lock go ----------------------------------------

def busy_calls(rng):
    """(name, args, kwargs) of every function, each call taking some
    milliseconds: long enough that the lock's few held moments (conversion,
    the results' wrapping) are a small part of it."""
    n, d, c = 20000, 40, 30
    pts = rng.standard_normal((n, d))
    lw_u = rng.integers(0, 3, (n, c * (c - 1) // 2)).astype(float)
    lw_d = rng.integers(0, 3, (n, c * c)).astype(float)
    nodes = rng.standard_normal((c, 6))
    row, col = np.triu_indices(c, 1)
    key = (row.tolist(), col.tolist())
    axes = np.linalg.qr(rng.standard_normal((d, 2)))[0]
    X = rng.standard_normal((n, 4))
    t = X[:, 0] + rng.standard_normal(n)
    e2, e1 = np.empty((0, 0)), np.empty(0)
    return [
        ("zelm_correlation", (pts, pts[::-1]), {}),
        ("node_positions", (lw_u, pts[:, :6], 6), {}),
        ("directed_node_positions", (lw_d, pts[:, :6], 6), {}),
        ("directed_node_positions_combine_pairs", (lw_d, pts[:, :6], 6), {}),
        ("move_nodes_to_unit_circle", (lw_u, nodes), {}),
        ("undirected_connection_key", (3000,), {}),
        ("directed_connection_key", (2000,), {}),
        ("node_weights_by_key", (lw_u, *key, c), {}),
        ("node_positions_by_key", (lw_u, pts[:, :6], 6, *key, c), {}),
        ("node_centroids_by_key", (lw_u, nodes, *key), {}),
        ("move_nodes_to_unit_circle_by_key", (lw_u, nodes, 0, 1, "equal", *key), {}),
        ("zelm_svd", (pts,), {}),
        ("deflate", (pts, axes[:, 0].copy()), {}),
        ("orthogonal_svd", (pts, axes, ["A", "B"]), {}),
        ("complete_rotation", (pts, axes, ["A", "B"]), {}),
        ("means_rotation", (pts, [(np.arange(0, n, 2), np.arange(1, n, 2))]), {}),
        ("generalized_means_rotation",
         (pts, X, t, [0], False, 0, [], False, e2, e1, [], False, 0),
         {"n_lambda": 10, "k_folds": 3}),
        ("ccd_window", ([rng.integers(0, 2, (400, 30)).astype(float) for _ in range(10)],
                        20, 10), {}),
        ("accumulate_stanza", (rng.integers(0, 2, (40000, 20)).astype(float), 4, 0), {}),
    ]


BUSY = busy_calls(np.random.default_rng(7))


def busy_line_weights(rng):
    """libzelm.line_weights, beside the 19: 400,000 coded lines in
    conversations of 100 lines, 4 speakers each."""
    codes = (rng.random((400_000, 12)) < 0.25).astype(np.uint8)
    conversation = np.repeat(np.arange(4000), 100)
    unit = conversation * 4 + rng.integers(0, 4, len(conversation))
    return ("line_weights", (codes, conversation, unit, 16000, 4), {})


BUSY_MODULES = [(z, *b) for b in BUSY] + [(libzelm, *busy_line_weights(np.random.default_rng(8)))]
BEAT = 0.0005  # the heartbeat's sleep between beats, seconds
BUSY_SECONDS = 0.1  # how long a function's calls run, one after another


def heartbeat_rate(busy):
    """Beats a second of a thread that beats and sleeps BEAT, while
    `busy()` runs on this thread."""
    beats, stop = [0], threading.Event()

    def beat():
        while not stop.is_set():
            beats[0] += 1
            time.sleep(BEAT)

    thread = threading.Thread(target=beat)
    thread.start()
    try:
        time.sleep(0.01)
        start, t0 = beats[0], time.perf_counter()
        busy()
        return (beats[0] - start) / (time.perf_counter() - t0)
    finally:
        stop.set()
        thread.join()


def test_the_busy_table_covers_all_19_functions():
    assert sorted(name for name, _, _ in BUSY) == small_calls.FUNCTIONS


@pytest.mark.parametrize("module, name, args, kwargs", BUSY_MODULES,
                         ids=[b[1] for b in BUSY_MODULES])
def test_every_function_lets_the_lock_go(module, name, args, kwargs):
    # A call that held the lock throughout would stop the heartbeat until it
    # returned (a rate near 0). The calls of one function run back to back
    # for BUSY_SECONDS; the heartbeat must keep a good part of its idle
    # rate, the best of three tries: on a shared machine, and with each
    # dropped result freed under the lock (as NumPy frees its own), a
    # function that lets the lock go keeps from a third to all of it.
    fn = getattr(module, name)
    fn(*args, **kwargs)  # warm: buffers, BLAS

    def calls():
        end = time.perf_counter() + BUSY_SECONDS
        while time.perf_counter() < end:
            fn(*args, **kwargs)

    kept = []
    for _ in range(3):
        idle = heartbeat_rate(lambda: time.sleep(BUSY_SECONDS))
        kept.append(heartbeat_rate(calls) / idle)
        if kept[-1] > 0.5:
            break
    assert max(kept) > 0.25, f"the heartbeat kept {max(kept):.0%} of its idle rate"
