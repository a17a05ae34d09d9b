"""The module's interface: docstring, function table, conversions, errors."""

import copy
import gc
import pickle
import sys
import threading

import numpy as np
import pytest

import _libzelm as z
import small_calls

A2 = "ndarray[dtype=float64, shape=(*, *), order='C', device='cpu', writable=False]"
A1 = "ndarray[dtype=float64, shape=(*), order='C', device='cpu', writable=False]"
R2 = "numpy.ndarray[dtype=float64, shape=(*, *)]"
IS = "collections.abc.Sequence[int]"
SS = "collections.abc.Sequence[str]"

# name, parameters (name: type [= default]), result: the table the package
# that wraps this module is written against.
TABLE = [
    ("zelm_correlation", f"points: {A2}, centroids: {A2}, conf_level: float = 0.95", R2),
    ("node_positions", f"adj_mats: {A2}, t: {A2}, num_dims: int", "dict"),
    ("directed_node_positions",
     f"line_weights: {A2}, points: {A2}, num_dims: int, self_weight: float = 2.0", "dict"),
    ("directed_node_positions_combine_pairs",
     f"line_weights: {A2}, points: {A2}, num_dims: int, self_weight: float = 2.0", "dict"),
    ("move_nodes_to_unit_circle",
     f"line_weights: {A2}, nodes: {A2}, dim_x: int = 0, dim_y: int = 1, mode: str = 'equal', "
     "directed: bool = False, self_weight: float = 2.0", "dict"),
    ("undirected_connection_key", "n_codes: int, diagonal: bool = False", "tuple"),
    ("directed_connection_key", "n_codes: int", "tuple"),
    ("node_weights_by_key",
     f"line_weights: {A2}, from_: {IS}, to: {IS}, n_codes: int, self_weight: float = 2.0", R2),
    ("node_positions_by_key",
     f"line_weights: {A2}, points: {A2}, num_dims: int, from_: {IS}, to: {IS}, n_codes: int, "
     "self_weight: float = 2.0", "dict"),
    ("node_centroids_by_key",
     f"line_weights: {A2}, nodes: {A2}, from_: {IS}, to: {IS}, self_weight: float = 2.0", R2),
    ("move_nodes_to_unit_circle_by_key",
     f"line_weights: {A2}, nodes: {A2}, dim_x: int, dim_y: int, mode: str, from_: {IS}, "
     f"to: {IS}, self_weight: float = 2.0", "dict"),
    ("zelm_svd", f"points: {A2}", "dict"),
    ("deflate", f"data: {A2}, axis: {A1}", R2),
    ("orthogonal_svd", f"data: {A2}, weights: {A2}, named_labels: {SS}", "dict"),
    ("complete_rotation", f"data: {A2}, named_axes: {A2}, named_labels: {SS}", "dict"),
    ("means_rotation", f"points: {A2}, group_pairs: list", "dict"),
    ("generalized_means_rotation",
     f"V: {A2}, x_model: {A2}, x_target: {A1}, x1_cols: {IS}, x_categorical: bool, "
     f"x_n_groups: int, x_subset: {IS}, has_y: bool, y_model: {A2}, y_target: {A1}, "
     f"y1_cols: {IS}, y_categorical: bool, y_n_groups: int, n_lambda: int = 50, "
     "k_folds: int = 5, lasso_eps: float = 0.01", "dict"),
    ("ccd_window", "conversations: list, max_window: int = 20, min_overlap: int = 10", "dict"),
    ("accumulate_stanza",
     f"codes: {A2}, window_back: int = 1, window_forward: int = 0, binary: bool = True, "
     "ordered: bool = False", R2),
]


def test_module_docstring():
    assert z.__doc__ == (
        "_libzelm \u2014 nanobind bindings for libzelm (ZELM rotations, node positions, CCD)")


def test_testing_module_is_the_same_build():
    # the Lasso and error-text tests must exercise the core this module holds
    import pathlib

    import _libzelm_testing
    here = pathlib.Path(z.__file__).resolve().parent
    assert pathlib.Path(_libzelm_testing.__file__).resolve().parent == here


def test_exactly_the_nineteen_functions_in_table_order():
    public = [k for k, v in vars(z).items() if callable(v) and not k.startswith("_")]
    assert public == [name for name, _, _ in TABLE]


@pytest.mark.parametrize("name, params, result", TABLE, ids=[t[0] for t in TABLE])
def test_signature_and_docstring(name, params, result):
    doc = getattr(z, name).__doc__
    signature = f"{name}({params}) -> {result}"
    if name == "ccd_window":
        assert doc == signature
    else:
        head, sep, body = doc.partition("\n\n")
        assert head == signature and sep and body.strip()


def test_docstrings_quoted_exactly():
    assert z.deflate.__doc__.split("\n\n", 1)[1] == (
        "Project `data` onto the hyperplane orthogonal to a unit-norm axis:\n"
        "  data - (data @ axis) @ axis.T\n\nCaller is responsible for normalizing `axis`.\n\n"
        "Returns a matrix of the same shape as `data`.")
    assert z.accumulate_stanza.__doc__.split("\n\n", 1)[1] == (
        "Stanza-window accumulation.\n"
        "ordered=False (default): upper-tri co-occurrences, returns (n_rows \u00d7 "
        "choose_two(n_codes)).\nordered=True: directed \u2014 focal row as response, prior "
        "window rows as ground,\nreturns (n_rows \u00d7 n_codes\u00b2). window_forward is "
        "ignored when ordered=True.")


# ------------------------------------------------------------ conversions

@pytest.fixture
def points(rng):
    return rng.normal(size=(7, 4))


@pytest.mark.parametrize("convert", [
    lambda a: np.asfortranarray(a),
    lambda a: np.repeat(a, 2, axis=1)[:, ::2],     # strided view
    lambda a: a.astype(np.float32),
    lambda a: np.rint(a * 10).astype(np.int64),
], ids=["fortran", "strided", "float32", "int64"])
def test_other_layouts_and_dtypes_convert(points, convert):
    arg = convert(points)
    expect = np.ascontiguousarray(arg, dtype=np.float64)
    axis = np.array([0.5, 0.5, 0.5, 0.5])
    np.testing.assert_array_equal(z.deflate(arg, axis), z.deflate(expect, axis))
    r1, r2 = z.zelm_svd(arg), z.zelm_svd(expect)
    np.testing.assert_array_equal(r1["rotation"], r2["rotation"])


@pytest.mark.parametrize("bad", [
    np.arange(3.0),                 # 1-D for a 2-D parameter
    [[1.0, 2.0], [3.0, 4.0]],       # nested list
    None,
    np.ones((2, 2, 2)),
    "ab",
], ids=["1d", "nested-list", "None", "3d", "str"])
def test_rejected_arrays_are_type_errors(bad):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        z.zelm_svd(bad)


def test_memory_mapped_read_only_array(tmp_path, points):
    np.save(tmp_path / "p.npy", points)
    mapped = np.load(tmp_path / "p.npy", mmap_mode="r")
    assert not mapped.flags.writeable
    np.testing.assert_array_equal(z.zelm_svd(mapped)["rotation"],
                                  z.zelm_svd(points)["rotation"])
    np.testing.assert_array_equal(mapped, points)  # never written


def test_two_dimensional_axis_is_type_error(points):
    with pytest.raises(TypeError):
        z.deflate(points, np.ones((4, 1)))


@pytest.mark.parametrize("call", [
    lambda: z.undirected_connection_key(2**31),
    lambda: z.undirected_connection_key(-2**31 - 1),
    lambda: z.undirected_connection_key(2.0),
    lambda: z.undirected_connection_key("3"),
    lambda: z.undirected_connection_key(3, 1),
    lambda: z.undirected_connection_key(3, np.bool_(True)),
    lambda: z.undirected_connection_key(3, diagonal=None),
    lambda: z.directed_connection_key(n=3),
    lambda: z.directed_connection_key(),
    lambda: z.directed_connection_key(3, 4),
], ids=["2**31", "below-int32", "float", "str", "int-for-bool", "numpy-bool", "None",
        "unknown-keyword", "missing", "surplus"])
def test_scalar_rules_reject(call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call()


def test_scalar_rules_accept():
    # True is an int of value 1; NumPy integers have an index
    np.testing.assert_array_equal(z.directed_connection_key(True)[0], [0])
    np.testing.assert_array_equal(z.directed_connection_key(np.int16(2))[1], [0, 0, 1, 1])
    assert len(z.undirected_connection_key(n_codes=4, diagonal=True)[0]) == 10


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_finite_test_message(points, bad):
    points[3, 2] = bad
    with pytest.raises(ValueError) as info:
        z.zelm_svd(points)
    assert str(info.value) == ("points contains NaN or Inf \u2014 filter or impute rows with "
                               "non-finite values before calling")


def test_library_size_error_is_runtime_error(points):
    with pytest.raises(RuntimeError) as info:
        z.deflate(points, np.ones(3))
    assert str(info.value) == "matrix multiplication: incompatible matrix dimensions: 7x4 and 3x1"


def test_results_are_fresh_arrays(points):
    before = points.copy()
    r = z.zelm_svd(points)
    d = z.deflate(points, np.zeros(4))
    assert r["rotation"].flags.c_contiguous and r["rotation"].flags.writeable
    d[:] = 99.0
    r["rotation"][:] = 0.0
    np.testing.assert_array_equal(points, before)
    np.testing.assert_array_equal(z.deflate(points, np.zeros(4)), before)
    assert np.abs(z.zelm_svd(points)["rotation"]).sum() > 0


def test_result_arrays_are_plain_numpy_arrays(points):
    # float64, and int64 as long long ("q") on every platform
    d = z.deflate(points, np.zeros(4))
    key_from, key_to = z.undirected_connection_key(4)
    assert type(d) is np.ndarray and d.dtype == np.float64 and d.shape == (7, 4)
    assert key_from.dtype == np.int64 and key_from.dtype.char == "q"
    assert key_from.shape == key_to.shape == (6,)
    # a view keeps its result's buffer alive after the result is dropped
    view = d[2:, 1]
    expected = view.copy()
    del d
    gc.collect()
    more = [z.deflate(points, np.ones(4) / 2) for _ in range(8)]
    np.testing.assert_array_equal(view, expected)
    assert all(m.shape == (7, 4) for m in more)


def test_result_arrays_outlive_their_call(points):
    arrays = [z.deflate(points, np.zeros(4)) for _ in range(50)]
    del points
    for a in arrays:
        assert a.shape == (7, 4) and np.isfinite(a).all()


def _arrays(value):
    """Every NumPy array in a result (dicts, tuples and lists opened)."""
    if isinstance(value, np.ndarray):
        return [value]
    if isinstance(value, dict):
        value = list(value.values())
    if isinstance(value, (list, tuple)):
        return [a for v in value for a in _arrays(v)]
    return []


RETURNING = [case for case in small_calls.CALLS if case[3] is None]


@pytest.mark.parametrize("case", RETURNING, ids=[c[0] for c in RETURNING])
def test_frozen_results_can_be_unfrozen(case):
    # as np.zeros and arrays over writable buffers allow: caches and hashing
    # helpers freeze an array and unfreeze it later
    arrays = _arrays(small_calls.call(z, case))
    assert arrays
    for a in arrays:
        a.setflags(write=False)
        with pytest.raises(ValueError, match="read-only"):
            a[...] = 0
        a.setflags(write=True)
        a[...] = 7
        assert (a == 7).all()
        if a.ndim == 2 and a.shape[0] > 1:
            # a view of a frozen result unfreezes as well, the result stays frozen
            a.setflags(write=False)
            view = a[1:]
            view.setflags(write=True)
            view[...] = 3
            assert not a.flags.writeable and (a[1:] == 3).all()


def test_result_base_owns_the_buffer(points):
    d = z.deflate(points, np.zeros(4))
    expected = d.copy()
    owner = d.base
    # the base lends the result's bytes, writable, and keeps them alive
    mem = memoryview(owner)
    assert not mem.readonly and mem.nbytes == d.nbytes
    del d
    gc.collect()
    [z.deflate(points, np.ones(4) / 2) for _ in range(8)]
    np.testing.assert_array_equal(np.frombuffer(mem, dtype=np.float64).reshape(7, 4), expected)
    # nothing but a result makes one
    for make in (lambda: type(owner)(), lambda: copy.copy(owner),
                 lambda: pickle.dumps(owner)):
        with pytest.raises(TypeError):
            make()


# results below, within and above the kept sizes (128 KB to 16 MB)
@pytest.mark.parametrize("rows", [40, 200, 3000, 12000])
def test_kept_result_buffers_serve_only_freed_results(rng, rows):
    # a freed result's buffer may serve the next call of its size; a live
    # result is never written by a later call, and a reused buffer holds
    # exactly the new result
    a, b = rng.normal(size=(2, rows, 190))
    axis = np.zeros(190)
    axis[3] = 1.0
    first = z.deflate(a, axis)
    kept = first.copy()
    second = z.deflate(b, axis)
    np.testing.assert_array_equal(first, kept)
    del first
    third = z.deflate(b, axis)
    fourth = z.deflate(a, axis)
    np.testing.assert_array_equal(third, second)
    np.testing.assert_array_equal(fourth, kept)
    np.testing.assert_array_equal(second[:, 3], 0.0)


@pytest.mark.parametrize("p", [10, 190])  # copied results below and within the kept sizes
def test_copied_results_reuse_only_freed_buffers(rng, p):
    # results copied out of the core's matrices come from the same memory
    a, b = rng.normal(size=(2, p + 5, p))
    first = z.zelm_svd(a)["rotation"]
    kept = first.copy()
    second = z.zelm_svd(b)["rotation"]
    np.testing.assert_array_equal(first, kept)
    del first
    third = z.zelm_svd(b)["rotation"]
    fourth = z.zelm_svd(a)["rotation"]
    np.testing.assert_array_equal(third, second)
    np.testing.assert_array_equal(fourth, kept)


# ------------------------------------------------- floats, sequences, lists

def test_int_for_float_parameter_is_that_float(rng):
    pts, cen = rng.normal(size=(9, 2)), rng.normal(size=(9, 2))
    np.testing.assert_array_equal(z.zelm_correlation(pts, cen, 0), z.zelm_correlation(pts, cen, 0.0))
    np.testing.assert_array_equal(z.zelm_correlation(pts, cen, np.float32(0.5)),
                                  z.zelm_correlation(pts, cen, 0.5))


def test_empty_int_sequence_is_an_empty_key():
    out = z.node_weights_by_key(np.zeros((3, 0)), [], (), 2)
    np.testing.assert_array_equal(out, np.zeros((3, 2)))


@pytest.mark.parametrize("call", [
    lambda: z.node_weights_by_key(np.ones((1, 1)), "0", [1], 2),
    lambda: z.node_weights_by_key(np.ones((1, 1)), [0], [1.0], 2),
    lambda: z.orthogonal_svd(np.ones((3, 2)), np.ones((2, 1)), "A"),
    lambda: z.orthogonal_svd(np.ones((3, 2)), np.ones((2, 1)), [b"A"]),
    lambda: z.means_rotation(np.ones((4, 2)), (([0], [1]),)),
    lambda: z.ccd_window((np.ones((5, 2)),)),
], ids=["str-for-int-seq", "float-in-int-seq", "str-for-str-seq", "bytes-in-str-seq",
        "tuple-for-list", "tuple-for-conversations"])
def test_sequence_and_list_rules_reject(call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call()


def test_list_subclass_is_a_list():
    class Convs(list):
        pass

    a = z.ccd_window(Convs([np.ones((12, 2))]), 2, 3)
    b = z.ccd_window([np.ones((12, 2))], 2, 3)
    np.testing.assert_array_equal(a["total_weight"], b["total_weight"])


# ------------------------------------------- list arguments read through held items

class HookedIndex:
    """An index whose first __index__ runs `hook` (if any) before answering."""

    def __init__(self, i, hook=None):
        self.i, self.hook = i, hook

    def __index__(self):
        hook, self.hook = self.hook, None
        if hook is not None:
            hook()
        return self.i


class HookedArray:
    """An array-like whose export runs `hook` first."""

    def __init__(self, a, hook):
        self.a, self.hook = a, hook

    def __dlpack__(self, *args, **kwargs):
        self.hook()
        return self.a.__dlpack__(*args, **kwargs)

    def __dlpack_device__(self):
        return (1, 0)


def hooked(values, hook):
    """values as HookedIndex items, the first one running `hook`."""
    return [HookedIndex(v, hook if k == 0 else None) for k, v in enumerate(values)]


_r = np.random.default_rng(35)
HP = _r.normal(size=(12, 4))
HLW = _r.integers(0, 3, (12, 10)).astype(float)
HNODES = _r.normal(size=(5, 3))
HX = _r.normal(size=(12, 3))
HT = HX[:, 0] + 0.1 * _r.normal(size=12)
HY = HX[:, 1] + 0.5 * _r.normal(size=12)
HYM = np.column_stack([HX, _r.normal(size=(12, 2))])
FROM, TO = small_calls.KEY_U
GROUP_A, GROUP_B = [0, 1, 2, 3, 4], [6, 7, 8, 9, 10]
CONVS = [_r.integers(0, 2, (20, 3)).astype(float) for _ in range(3)]
LABELS = ["A", "B"]
HAXES = np.linalg.qr(_r.normal(size=(4, 2)))[0]


def _gmr(x1=(0,), xs=(), y1=(1, 3)):
    return z.generalized_means_rotation(HP, HX, HT, x1, False, 0, xs, True, HYM, HY, y1,
                                        False, 0, n_lambda=5, k_folds=3)


# (argument, its plain values, the list of them with a hook on the first
# item's reading (None where no item can run code), the call with that list)
LIST_ARGUMENTS = [
    ("node_weights_by_key from_", FROM, hooked,
     lambda v: z.node_weights_by_key(HLW, v, TO, 5)),
    ("node_weights_by_key to", TO, hooked,
     lambda v: z.node_weights_by_key(HLW, FROM, v, 5)),
    ("node_positions_by_key from_", FROM, hooked,
     lambda v: z.node_positions_by_key(HLW, HP, 2, v, TO, 5)),
    ("node_positions_by_key to", TO, hooked,
     lambda v: z.node_positions_by_key(HLW, HP, 2, FROM, v, 5)),
    ("node_centroids_by_key from_", FROM, hooked,
     lambda v: z.node_centroids_by_key(HLW, HNODES, v, TO)),
    ("node_centroids_by_key to", TO, hooked,
     lambda v: z.node_centroids_by_key(HLW, HNODES, FROM, v)),
    ("move_nodes_to_unit_circle_by_key from_", FROM, hooked,
     lambda v: z.move_nodes_to_unit_circle_by_key(HLW, HNODES, 0, 1, "equal", v, TO)),
    ("move_nodes_to_unit_circle_by_key to", TO, hooked,
     lambda v: z.move_nodes_to_unit_circle_by_key(HLW, HNODES, 0, 1, "equal", FROM, v)),
    ("generalized_means_rotation x1_cols", [0, 2], hooked, lambda v: _gmr(x1=v)),
    ("generalized_means_rotation x_subset", list(range(11)), hooked, lambda v: _gmr(xs=v)),
    ("generalized_means_rotation y1_cols", [1, 3, 4], hooked, lambda v: _gmr(y1=v)),
    ("means_rotation group_pairs", [(GROUP_A, GROUP_B), (GROUP_B[:3], GROUP_A[:3])],
     lambda v, hook: [(hooked(v[0][0], hook), v[0][1]), *v[1:]],
     lambda v: z.means_rotation(HP, v)),
    ("means_rotation group_pairs[0][0]", GROUP_A, hooked,
     lambda v: z.means_rotation(HP, [(v, GROUP_B)])),
    ("ccd_window conversations", CONVS,
     lambda v, hook: [HookedArray(v[0], hook), *v[1:]],
     lambda v: z.ccd_window(v, 3, 5)),
    ("orthogonal_svd named_labels", LABELS, None,
     lambda v: z.orthogonal_svd(HP, HAXES, v)),
    ("complete_rotation named_labels", LABELS, None,
     lambda v: z.complete_rotation(HP, HAXES, v)),
]
HOOKED = [row for row in LIST_ARGUMENTS if row[2] is not None]


def _refill(lst):
    # the items the list held are freed, and its item array moves
    lst.clear()
    lst.extend(["junk"] * 1000)


MUTATIONS = {
    "by its own item": _refill,
    "by another thread": lambda lst: _run_on_a_thread(lambda: _refill(lst)),
}


def _run_on_a_thread(f):
    t = threading.Thread(target=f)
    t.start()
    t.join()


@pytest.mark.parametrize("mutate", MUTATIONS.values(), ids=MUTATIONS.keys())
@pytest.mark.parametrize("argument, values, make, call", HOOKED, ids=[r[0] for r in HOOKED])
def test_list_changed_while_read_gives_the_old_result(argument, values, make, call, mutate):
    # every item the list held when the call began is read, whatever the
    # reading of one of them does to the list
    expected = small_calls.bits(call(values))
    box = []
    lst = make(values, lambda: mutate(box[0]))
    box.append(lst)
    assert small_calls.bits(call(lst)) == expected
    assert lst[0] == "junk"  # the hook ran


@pytest.mark.parametrize("argument, values, make, call", LIST_ARGUMENTS,
                         ids=[r[0] for r in LIST_ARGUMENTS])
def test_list_changed_by_a_racing_thread_never_crashes(argument, values, make, call):
    # a call returns the result of the list as it was when read, whole or
    # emptied, or refuses it; it never reads freed items
    expected = small_calls.bits(call(values))
    try:
        emptied = small_calls.bits(call([]))
    except (TypeError, ValueError, RuntimeError, IndexError):
        emptied = None
    items = make(values, None) if make is not None else list(values)
    lst = list(items)
    stop = threading.Event()

    def churn():
        while not stop.is_set():
            lst.clear()
            lst.extend(items)

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    t = threading.Thread(target=churn)
    t.start()
    outcomes = set()
    try:
        for _ in range(100):
            try:
                got = small_calls.bits(call(lst))
                outcomes.add("old result" if got == expected else
                             "emptied list's result" if got == emptied else "other result")
            except (TypeError, ValueError, RuntimeError, IndexError) as e:
                outcomes.add(type(e).__name__)
    finally:
        stop.set()
        t.join()
        sys.setswitchinterval(old)
    assert outcomes <= {"old result", "emptied list's result", "TypeError", "ValueError",
                        "RuntimeError", "IndexError"}
