"""The module where users run it in parallel: its functions pickle by
reference, joblib's read-only memory maps are accepted, and the distributed
recipe of examples/distributed_model.py gives on a real local Dask cluster
exactly what one process gives."""

import copy
import copyreg
import functools
import importlib.util
import multiprocessing
import os
import pathlib
import pickle
import subprocess
import sys

import numpy as np
import pytest

import _libzelm as z

ROOT = pathlib.Path(__file__).resolve().parent.parent
FUNCTIONS = [k for k, v in vars(z).items() if callable(v) and not k.startswith("_")]
PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


@pytest.fixture(scope="module")
def conversations():
    """Coded lines of a few conversations, 0/1 codes."""
    rng = np.random.default_rng(13)
    return [(rng.random((int(n), 6)) < 0.3).astype(np.float64)
            for n in rng.integers(20, 60, size=6)]


# --- pickling -------------------------------------------------------------

def test_nineteen_functions_to_pickle():
    assert len(FUNCTIONS) == 19


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("name", FUNCTIONS)
def test_pickle_round_trip_is_the_function_itself(name, protocol):
    f = getattr(z, name)
    data = pickle.dumps(f, protocol=protocol)
    assert pickle.loads(data) is f
    # by reference: the pickle names the module and the function, nothing more
    assert b"_libzelm" in data and name.encode() in data and len(data) < 80


@pytest.mark.parametrize("name", FUNCTIONS)
def test_cloudpickle_round_trip_is_the_function_itself(name):
    cloudpickle = pytest.importorskip("cloudpickle")
    f = getattr(z, name)
    assert pickle.loads(cloudpickle.dumps(f)) is f
    # inside a closure that cloudpickle sends by value, too
    g = pickle.loads(cloudpickle.dumps(lambda *a, **k: f(*a, **k)))
    assert g.__code__.co_freevars == ("f",) and g.__closure__[0].cell_contents is f


@pytest.mark.parametrize("name", FUNCTIONS)
def test_copy_and_deepcopy_are_the_function_itself(name):
    f = getattr(z, name)
    assert copy.copy(f) is f and copy.deepcopy(f) is f


def test_partial_pickles_and_calls(conversations):
    codes = conversations[0]
    p = functools.partial(z.accumulate_stanza, window_back=3, ordered=True)
    q = pickle.loads(pickle.dumps(p))
    assert q.func is z.accumulate_stanza and q.keywords == p.keywords
    assert np.array_equal(q(codes), z.accumulate_stanza(codes, window_back=3, ordered=True))


def test_a_replaced_function_is_not_pickled_under_its_old_name(monkeypatch):
    # by reference means by name: loading must give back the same object
    original = z.zelm_svd
    monkeypatch.setattr(z, "zelm_svd", z.deflate)
    with pytest.raises(pickle.PicklingError, match="not the same object"):
        pickle.dumps(original)


def test_pickling_adds_nothing_to_the_module():
    names = {k for k in vars(z) if not (k.startswith("__") and k.endswith("__"))}
    assert names == set(FUNCTIONS)
    assert set(vars(z)) - names <= {"__name__", "__doc__", "__package__", "__loader__",
                                   "__spec__", "__file__", "__builtins__", "__path__",
                                   "__cached__"}


def test_the_reducer_is_registered_for_the_module_function_type():
    # the binding library's function type of the module's own domain: every
    # function of the module has it, and no builtin or NumPy callable does
    function_type = type(z.zelm_svd)
    assert {type(getattr(z, n)) for n in FUNCTIONS} == {function_type}
    assert function_type in copyreg.dispatch_table
    assert function_type is not type(len) and function_type is not type(lambda: 0)
    for other in (len, np.add, np.linalg.norm, functools.partial):
        assert type(other) is not function_type


def test_pool_map_with_module_functions(conversations):
    # spawn: the workers import the module afresh and look the functions up
    ctx = multiprocessing.get_context("spawn")
    window = functools.partial(z.accumulate_stanza, window_back=4)
    with ctx.Pool(2) as pool:
        counts = pool.map(window, conversations)
        svds = pool.map(z.zelm_svd, counts)
        pool.close()
        pool.join()
    for codes, c, s in zip(conversations, counts, svds):
        assert np.array_equal(c, z.accumulate_stanza(codes, window_back=4))
        ref = z.zelm_svd(c)
        assert s["column_names"] == ref["column_names"]
        assert np.allclose(s["eigenvalues"], ref["eigenvalues"], rtol=1e-12, atol=1e-12)


# --- BLAS threads ----------------------------------------------------------

def _thread_count_call(name):
    """A call whose BLAS work is large enough for OpenBLAS to use two threads."""
    rng = np.random.default_rng(21)
    pts = rng.standard_normal((600, 30))
    lw = rng.integers(0, 4, (600, 45)).astype(np.float64)
    pair = [(list(range(0, 300)), list(range(300, 600)))]
    return {"zelm_svd": lambda: z.zelm_svd(pts)["rotation"],
            "means_rotation": lambda: z.means_rotation(pts, pair)["rotation"],
            "node_positions": lambda: z.node_positions(lw, pts, 4)["nodes"]}[name]


@pytest.mark.parametrize("name", ["zelm_svd", "means_rotation", "node_positions"])
def test_fixed_thread_count_is_bit_identical_and_others_agree_up_to_sign(name):
    threadpoolctl = pytest.importorskip("threadpoolctl")
    call = _thread_count_call(name)
    results = {}
    for threads in (1, 2, 1, 2):
        with threadpoolctl.threadpool_limits(limits=threads, user_api="blas"):
            results.setdefault(threads, []).append(call())
    for runs in results.values():
        assert runs[0].tobytes() == runs[1].tobytes()
    # between thread counts: the last bits, and the sign of an axis
    one, two = results[1][0], results[2][0]
    signs = np.where(np.sum(one * two, axis=0) < 0, -1.0, 1.0)
    assert np.allclose(one, two * signs, rtol=0, atol=1e-9)


# --- joblib ----------------------------------------------------------------

def test_joblib_workers_read_memory_mapped_arguments():
    joblib = pytest.importorskip("joblib")
    from joblib.externals.loky import get_reusable_executor

    rng = np.random.default_rng(7)
    # 2.4 MB each, above joblib's 1 MB threshold: joblib dumps every one to a
    # file and the workers receive read-only memory maps of it
    big = [(rng.random((25_000, 12)) < 0.25).astype(np.float64) for _ in range(3)]
    assert all(a.nbytes > 1_000_000 for a in big)

    def probe(codes):  # runs in a worker: what arrived, and what it gave
        return (type(codes).__name__, codes.flags.writeable,
                z.accumulate_stanza(codes, window_back=4))

    try:
        seen = joblib.Parallel(n_jobs=2, max_nbytes="1M", mmap_mode="r")(
            joblib.delayed(probe)(c) for c in big)
        direct = joblib.Parallel(n_jobs=2)(
            joblib.delayed(z.accumulate_stanza)(c, window_back=4) for c in big)
    finally:
        get_reusable_executor().shutdown(wait=True)
    for codes, (kind, writeable, counts), counts_direct in zip(big, seen, direct):
        assert kind == "memmap" and writeable is False
        expected = z.accumulate_stanza(codes, window_back=4)
        assert np.array_equal(counts, expected) and np.array_equal(counts_direct, expected)


# --- the distributed recipe ----------------------------------------------

@pytest.fixture(scope="module")
def recipe():
    location = importlib.util.spec_from_file_location(
        "distributed_model", ROOT / "examples" / "distributed_model.py")
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


def _children():
    import psutil
    return {p.pid: p for p in psutil.Process().children(recursive=True)}


def _interpreter_helpers(processes):
    """multiprocessing's resource tracker: one per interpreter, started on first
    use and kept until the interpreter exits; it is not the cluster's."""
    import psutil
    helpers = set()
    for pid, p in processes.items():
        try:
            if "resource_tracker" in " ".join(p.cmdline()):
                helpers.add(pid)
        except psutil.Error:  # the process ended meanwhile
            helpers.add(pid)
    return helpers


@pytest.mark.slow
def test_recipe_on_a_two_process_local_cluster_matches_one_process(recipe):
    distributed = pytest.importorskip("distributed")
    import psutil

    seed, n_conversations, n_units = 11, 240, 40
    window = recipe.choose_window(seed, n_units, sample=60)
    serial = recipe.serial_line_weights(seed, n_conversations, n_units, window)
    # the same table the long way: every line's counts, then a units x lines
    # indicator matrix times them
    made = [recipe.conversation(seed, i, n_units) for i in range(n_conversations)]
    per_line = np.vstack([z.accumulate_stanza(codes, window_back=window) for codes, _ in made])
    speaker = np.concatenate([who for _, who in made])
    indicator = (speaker[None, :] == np.arange(n_units)[:, None]).astype(np.float64)
    assert np.array_equal(serial, indicator @ per_line)

    before = _children()
    # the example is loaded from its file and is not in sys.modules, so
    # cloudpickle sends its functions by value, as when it runs as a script
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster, timeout="60s") as client:
        workers = client.scheduler_info()["workers"]
        assert len(workers) == 2
        assert all(w["nthreads"] == 1 for w in workers.values())
        worker_pids = set(client.run(os.getpid).values())
        assert len(worker_pids) == 2 and os.getpid() not in worker_pids
        gathered = recipe.distributed_line_weights(client, seed, n_conversations,
                                                   n_units, window, batch=16, fan_in=4)

    # integer-valued counts: the sums are exact in any order
    assert gathered.shape == (n_units, recipe.N_CONNECTIONS)
    assert np.array_equal(gathered, serial) and serial.sum() > 0
    assert np.array_equal(gathered, np.round(gathered))

    groups = recipe.groups_of(n_units)
    model, reference = recipe.fit_model(gathered, groups), recipe.fit_model(serial, groups)
    assert model["column_names"] == reference["column_names"]
    for key in ("rotation", "eigenvalues", "points", "nodes", "centroids", "fit"):
        assert np.array_equal(model[key], reference[key]), key
    # and the model is a model: the first axis separates the two groups
    first = model["points"][:, 0]
    assert abs(first[groups == 0].mean() - first[groups == 1].mean()) > 0.1

    # the cluster's processes are gone
    psutil.wait_procs([p for pid, p in _children().items() if pid in worker_pids],
                      timeout=30)
    left = set(_children()) - set(before)
    left -= _interpreter_helpers({pid: p for pid, p in _children().items() if pid in left})
    assert not left
    assert not any(psutil.pid_exists(pid) for pid in worker_pids)


def _peak_rss_bytes():
    import resource
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


@pytest.mark.slow
@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="10^7 lines in worker processes under the sanitizer's preload "
                           "would take minutes; the same code runs sanitized in "
                           "tests/test_line_weights.py")
def test_ten_million_lines_on_two_workers_of_1_gb_equal_one_process(recipe):
    distributed = pytest.importorskip("distributed")
    seed, parts, n_lines, n_units, window = 5, 20, 500_000, 4000, 4
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  memory_limit="1GB", dashboard_address=":0") as cluster, \
            distributed.Client(cluster, timeout="60s") as client:
        futures = client.map(recipe.partition_table, [seed] * parts, range(parts),
                             n_lines=n_lines, n_units=n_units, window=window)
        gathered = recipe.tree_sum(client, futures, fan_in=4)
        peaks = client.run(_peak_rss_bytes)
    assert len(peaks) == 2 and max(peaks.values()) < 1e9
    serial = sum(recipe.partition_table(seed, p, n_lines, n_units, window) for p in range(parts))
    assert gathered.tobytes() == serial.tobytes() and serial.sum() > 1e7


@pytest.mark.slow
def test_recipe_runs_as_a_script(tmp_path):
    pytest.importorskip("distributed")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [str(pathlib.Path(z.__file__).resolve().parent)] + [p for p in [env.get("PYTHONPATH")] if p])
    run = subprocess.run([sys.executable, str(ROOT / "examples" / "distributed_model.py"),
                          "--conversations", "200", "--units", "40", "--serial"],
                         capture_output=True, text=True, timeout=300, cwd=tmp_path, env=env)
    assert run.returncode == 0, run.stderr[-4000:]
    assert "local cluster of 2 worker processes" in run.stdout
    assert "gathered 40 units x 28 connections" in run.stdout
    assert "tables equal: True" in run.stdout and "fit on MR1: r =" in run.stdout


def test_recipe_conversations_are_the_same_wherever_they_are_made(recipe):
    a_codes, a_who = recipe.conversation(5, 17, 40)
    b_codes, b_who = recipe.conversation(5, 17, 40)
    assert np.array_equal(a_codes, b_codes) and np.array_equal(a_who, b_who)
    assert set(np.unique(a_codes)) <= {0.0, 1.0}
    # four speakers, all of the conversation's group
    assert len(set(a_who.tolist())) <= 4 and set(a_who % 2) == {17 % 2}
    batches = recipe.batches(103, 25)
    assert [len(b) for b in batches] == [25, 25, 25, 25, 3]
    assert sum(batches, []) == list(range(103))
