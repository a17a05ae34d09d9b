"""The module's interface: docstring, function table, conversions, errors."""

import copy
import gc
import pickle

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
