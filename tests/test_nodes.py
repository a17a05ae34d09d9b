"""Least-squares node positions: undirected, directed, combined pairs, by key."""

import math

import numpy as np
import pytest

import _libzelm as z
from nodes_reference import (
    directed_key,
    directed_weights,
    lstsq_nodes,
    positive_line_weights,
    undirected_key,
    undirected_weights,
)

SINGULAR = "warning: solve(): system is singular"
KEYS = ["nodes", "centroids", "weights", "points"]


def undirected_data(rng, units=60, n=5, dims=4):
    return positive_line_weights(rng, units, n * (n - 1) // 2), rng.normal(size=(units, dims))


def directed_data(rng, units=60, n=4, dims=3):
    return positive_line_weights(rng, units, n * n), rng.normal(size=(units, dims))


# --------------------------------------------------------------- undirected


def test_node_positions_matches_lstsq(rng, capfd):
    lw, t = undirected_data(rng)
    r = z.node_positions(lw, t, 3)
    assert list(r) == KEYS
    W = undirected_weights(lw, 5)
    np.testing.assert_allclose(r["weights"], W, rtol=1e-13)
    nodes = lstsq_nodes(W, t, 3)
    np.testing.assert_allclose(r["nodes"], nodes, rtol=1e-8, atol=1e-10)
    # the centroids are the projection of the points onto the span of W
    proj = W @ np.linalg.pinv(W) @ t[:, :3]
    np.testing.assert_allclose(r["centroids"], proj, rtol=1e-8, atol=1e-10)
    np.testing.assert_allclose(r["centroids"], r["weights"] @ r["nodes"], rtol=1e-13)
    assert np.array_equal(r["points"], t)  # every column, not only the fitted ones
    assert capfd.readouterr().err == ""


def test_result_arrays_are_fresh(rng):
    lw, t = undirected_data(rng)
    t0 = t.copy()
    r = z.node_positions(lw, t, 2)
    r["points"][:] = 0.0
    assert np.array_equal(t, t0)
    for key in KEYS:
        assert r[key].dtype == np.float64 and r[key].flags.c_contiguous


def test_num_dims_zero(rng):
    lw, t = undirected_data(rng, units=10, n=4)
    r = z.node_positions(lw, t, 0)
    assert r["nodes"].shape == (4, 0)
    assert r["centroids"].shape == (10, 0)
    assert r["weights"].shape == (10, 4)
    assert np.array_equal(r["points"], t)


def test_num_dims_beyond_points(rng):
    lw, t = undirected_data(rng, dims=2)
    with pytest.raises(IndexError, match=r"^Mat::col\(\): index out of bounds$"):
        z.node_positions(lw, t, 3)


@pytest.mark.parametrize(
    "call,name",
    [
        (lambda lw, p: z.node_positions(lw, p, -1), "node_positions"),
        (lambda lw, p: z.directed_node_positions(np.ones((4, 9)), p, -1), "directed_node_positions"),
        (lambda lw, p: z.directed_node_positions_combine_pairs(np.ones((4, 9)), p, -2),
         "directed_node_positions"),
        (lambda lw, p: z.node_positions_by_key(lw, p, -1, *undirected_key(3), 3),
         "node_positions_by_key"),
    ],
)
def test_negative_num_dims(call, name):
    with pytest.raises(ValueError) as err:
        call(np.ones((4, 3)), np.ones((4, 2)))
    assert str(err.value) == f"{name}: num_dims must be >= 0"


def test_rows_mismatch_is_a_size_error(rng):
    lw, t = undirected_data(rng, units=10)
    with pytest.raises(RuntimeError, match="^matrix multiplication: incompatible matrix dimensions"):
        z.node_positions(lw, t[:9], 2)


NONFINITE = " contains NaN or Inf — filter or impute rows with non-finite values before calling"


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
def test_finite_tests_name_the_first_bad_argument(bad):
    lw, t = np.ones((3, 3)), np.ones((3, 2))
    lw_bad, t_bad = lw.copy(), t.copy()
    lw_bad[1, 2] = bad
    t_bad[2, 0] = bad
    cases = [
        (lambda a, b: z.node_positions(a, b, 1), "adj_mats", "t"),
        (lambda a, b: z.directed_node_positions(a, b, 1), "line_weights", "points"),
        (lambda a, b: z.directed_node_positions_combine_pairs(a, b, 1), "line_weights", "points"),
        (lambda a, b: z.node_positions_by_key(a, b, 1, [0, 0, 1], [1, 2, 2], 3), "line_weights",
         "points"),
    ]
    for call, first, second in cases:
        with pytest.raises(ValueError) as err:
            call(lw_bad, t_bad)
        assert str(err.value) == first + NONFINITE
        with pytest.raises(ValueError) as err:
            call(lw, t_bad)
        assert str(err.value) == second + NONFINITE


@pytest.mark.parametrize("lw_at,t_at,first", [
    (650, 3, "adj_mats"),     # the line weights' test wins wherever the bad values are
    (3, 650, "adj_mats"),
    (None, 600, "t"),
    (None, 0, "t"),
    (699, None, "adj_mats"),
])
def test_finite_tests_across_chunks_of_units(rng, lw_at, t_at, first):
    lw, t = rng.random((700, 6)), rng.normal(size=(700, 4))
    if lw_at is not None:
        lw[lw_at, 2] = math.nan
    if t_at is not None:
        t[t_at, 3] = math.inf
    with pytest.raises(ValueError) as err:
        z.node_positions(lw, t, 2)
    assert str(err.value) == first + NONFINITE


def test_overflowing_sums_of_finite_weights_are_not_called_non_finite(capfd):
    # blocks of units whose norms overflow: the inputs are finite
    lw = np.full((24, 3), 1e308)
    r = z.node_positions(lw, np.ones((24, 2)), 2)
    capfd.readouterr()
    assert r["weights"].shape == (24, 3)


def test_two_codes_singular(rng, capfd):
    t = rng.normal(size=(12, 3))
    lw = rng.uniform(0.001, 3.0, size=(12, 1))
    r = z.node_positions(lw, t, 3)
    assert np.array_equal(r["weights"], np.full((12, 2), 0.5))
    mean = t.mean(axis=0)
    np.testing.assert_allclose(r["nodes"], np.vstack([mean, mean]), rtol=1e-10, atol=1e-12)
    np.testing.assert_allclose(r["centroids"], np.tile(mean, (12, 1)), rtol=1e-10, atol=1e-12)
    assert capfd.readouterr().err.count(SINGULAR) == 3  # one solve per dimension


def test_singular_warnings_per_dimension_precede_the_bounds_error(rng, capfd):
    t = rng.normal(size=(12, 2))
    lw = rng.uniform(0.001, 3.0, size=(12, 1))
    with pytest.raises(IndexError, match=r"^Mat::col\(\): index out of bounds$"):
        z.node_positions(lw, t, 3)
    assert capfd.readouterr().err.count(SINGULAR) == 2  # the two columns there are


@pytest.mark.parametrize("units", [255, 256, 257, 700])
@pytest.mark.parametrize("call", ["undirected", "directed", "by_key"])
def test_fits_across_unit_blocks_match_lstsq(rng, capfd, units, call):
    """Units are weighted in blocks and every dimension is solved at once;
    read-only inputs are read in place and left as they were."""
    n, dims = 6, 5
    if call == "directed":
        lw = positive_line_weights(rng, units, n * n)
        W = directed_weights(lw, n, 1.5)
    else:
        lw = positive_line_weights(rng, units, n * (n - 1) // 2)
        W = undirected_weights(lw, n)
    t = rng.normal(size=(units, dims + 2))
    keep = lw.copy(), t.copy()
    lw.flags.writeable = t.flags.writeable = False
    if call == "directed":
        r = z.directed_node_positions(lw, t, dims, 1.5)
    elif call == "by_key":
        frm, to = undirected_key(n)
        r = z.node_positions_by_key(lw, t, dims, list(frm), list(to), n, 2.0)
    else:
        r = z.node_positions(lw, t, dims)
    assert np.array_equal(lw, keep[0]) and np.array_equal(t, keep[1])
    np.testing.assert_allclose(r["weights"], W, rtol=1e-13)
    np.testing.assert_allclose(r["nodes"], lstsq_nodes(W, t, dims), rtol=1e-10, atol=1e-12)
    np.testing.assert_allclose(r["centroids"], W @ r["nodes"], rtol=1e-12, atol=1e-14)
    assert np.array_equal(r["points"], t)
    for key in KEYS:
        assert r[key].flags.c_contiguous and r[key].flags.writeable
        assert not np.shares_memory(r[key], t) and not np.shares_memory(r[key], lw)
    assert capfd.readouterr().err == ""


def test_code_in_no_unit_sits_at_origin(rng, capfd):
    n = 5
    lw, t = undirected_data(rng, n=n)
    frm, to = undirected_key(n)
    touches = [k for k in range(len(frm)) if 4 in (frm[k], to[k])]
    lw[:, touches] = 0.0
    r = z.node_positions(lw, t, 2)
    assert SINGULAR in capfd.readouterr().err
    np.testing.assert_allclose(r["nodes"][4], [0.0, 0.0], atol=1e-10)
    W = undirected_weights(lw, n)[:, :4]
    np.testing.assert_allclose(r["nodes"][:4], lstsq_nodes(W, t, 2), rtol=1e-8, atol=1e-10)


def test_no_codes(rng):
    t = rng.normal(size=(5, 2))
    r = z.node_positions(np.zeros((5, 0)), t, 2)
    assert r["nodes"].shape == (0, 2)
    assert np.array_equal(r["centroids"], np.zeros((5, 2)))


# ------------------------------------------------------------------ directed


@pytest.mark.parametrize("self_weight", [2.0, 1.0, 0.5])
def test_directed_matches_lstsq(rng, self_weight):
    lw, p = directed_data(rng)
    r = z.directed_node_positions(lw, p, 3, self_weight)
    W = directed_weights(lw, 4, self_weight)
    np.testing.assert_allclose(r["weights"], W, rtol=1e-13)
    np.testing.assert_allclose(r["nodes"], lstsq_nodes(W, p, 3), rtol=1e-8, atol=1e-10)
    np.testing.assert_allclose(r["centroids"], W @ r["nodes"], rtol=1e-12, atol=1e-14)


def test_directed_default_self_weight_and_keywords(rng):
    lw, p = directed_data(rng)
    a = z.directed_node_positions(lw, p, 2)
    b = z.directed_node_positions(line_weights=lw, points=p, num_dims=2, self_weight=2.0)
    c = z.directed_node_positions(lw, p, 2, 1.0)
    for key in KEYS:
        assert np.array_equal(a[key], b[key])
    assert not np.array_equal(a["weights"], c["weights"])


def test_directed_fits_only_num_dims_columns(rng):
    lw, p = directed_data(rng, dims=3)
    r = z.directed_node_positions(lw, p, 2)
    assert r["nodes"].shape == (4, 2)
    assert np.array_equal(r["points"], p)


def test_directed_one_code(rng, capfd):
    p = rng.normal(size=(6, 2))
    lw = rng.uniform(0.001, 2.0, size=(6, 1))
    r = z.directed_node_positions(lw, p, 2, 0.0)
    assert np.array_equal(r["weights"], np.zeros((6, 1)))
    np.testing.assert_allclose(r["nodes"], [[0.0, 0.0]], atol=1e-300)
    assert SINGULAR in capfd.readouterr().err
    for sw in (1.0, 2.0):
        r = z.directed_node_positions(lw, p, 2, sw)
        assert np.array_equal(r["weights"], np.ones((6, 1)))
        np.testing.assert_allclose(r["nodes"], [p.mean(axis=0)], rtol=1e-12)


def test_directed_self_weight_after_finite_test():
    lw = np.ones((2, 4))
    lw[0, 0] = math.nan
    with pytest.raises(ValueError, match="^line_weights contains NaN"):
        z.directed_node_positions(lw, np.ones((2, 1)), 1, -1.0)
    with pytest.raises(ValueError, match="^directed_node_weights: self_weight"):
        z.directed_node_positions(np.ones((2, 4)), np.ones((2, 1)), 1, -1.0)


def test_directed_out_of_range_dims_and_rows(rng):
    lw, p = directed_data(rng, dims=2)
    with pytest.raises(IndexError, match=r"^Mat::col\(\): index out of bounds$"):
        z.directed_node_positions(lw, p, 3)
    with pytest.raises(RuntimeError, match="^matrix multiplication: incompatible matrix dimensions"):
        z.directed_node_positions(lw, p[:-1], 2)


# ----------------------------------------------------------- combined pairs


def test_combine_pairs_matches_lstsq_on_summed_rows(rng):
    lw, p = directed_data(rng, units=40, dims=2)
    r = z.directed_node_positions_combine_pairs(lw, p, 2)
    W = directed_weights(lw, 4)
    Wc = W[0::2] + W[1::2]
    Pc = p[0::2] + p[1::2]
    np.testing.assert_allclose(r["nodes"], lstsq_nodes(Wc, Pc, 2), rtol=1e-8, atol=1e-10)
    # weights and centroids are per input row, not per pair
    np.testing.assert_allclose(r["weights"], W, rtol=1e-13)
    assert r["centroids"].shape == (40, 2)
    np.testing.assert_allclose(r["centroids"], W @ r["nodes"], rtol=1e-12, atol=1e-14)
    assert np.array_equal(r["points"], p)


def test_combine_pairs_order_within_pair_does_not_matter(rng):
    lw, p = directed_data(rng, units=20, dims=2)
    swap = np.arange(20).reshape(-1, 2)[:, ::-1].ravel()
    a = z.directed_node_positions_combine_pairs(lw, p, 2)
    b = z.directed_node_positions_combine_pairs(lw[swap], p[swap], 2)
    np.testing.assert_allclose(a["nodes"], b["nodes"], rtol=1e-12, atol=1e-14)


def test_identical_pairs_fit_like_one_copy(rng):
    lw, p = directed_data(rng, units=15, dims=2)
    a = z.directed_node_positions_combine_pairs(np.repeat(lw, 2, axis=0), np.repeat(p, 2, axis=0), 2)
    b = z.directed_node_positions(lw, p, 2)
    np.testing.assert_allclose(a["nodes"], b["nodes"], rtol=1e-10, atol=1e-12)


def test_combine_pairs_odd_rows():
    with pytest.raises(IndexError, match=r"^Mat::row\(\): index out of bounds$"):
        z.directed_node_positions_combine_pairs(np.ones((3, 4)), np.ones((3, 2)), 2)


def test_combine_pairs_points_with_fewer_rows():
    with pytest.raises(IndexError, match=r"^Mat::row\(\): index out of bounds$"):
        z.directed_node_positions_combine_pairs(np.ones((4, 4)), np.ones((3, 2)), 2)


def test_combine_pairs_points_must_have_num_dims_columns(rng):
    lw, p = directed_data(rng, units=4, dims=3)
    with pytest.raises(RuntimeError, match="incompatible matrix dimensions"):
        z.directed_node_positions_combine_pairs(lw, p, 2)
    assert z.directed_node_positions(lw, p, 2)["nodes"].shape == (4, 2)


def test_combine_pairs_no_rows(capfd):
    r = z.directed_node_positions_combine_pairs(np.zeros((0, 9)), np.zeros((0, 2)), 2)
    assert np.array_equal(r["nodes"], np.zeros((3, 2)))
    assert r["centroids"].shape == (0, 2)
    assert SINGULAR in capfd.readouterr().err


# -------------------------------------------------------------------- by key


@pytest.mark.parametrize("self_weight", [2.0, 1.0])
def test_by_key_with_ordered_key_is_directed(rng, self_weight):
    lw, p = directed_data(rng)
    a = z.node_positions_by_key(lw, p, 3, *directed_key(4), 4, self_weight)
    b = z.directed_node_positions(lw, p, 3, self_weight)
    for key in KEYS:
        assert np.array_equal(a[key], b[key])


def test_by_key_with_undirected_key_is_undirected(rng):
    lw, t = undirected_data(rng)
    frm, to = undirected_key(5)
    a = z.node_positions_by_key(lw, t, 3, from_=frm, to=to, n_codes=5)
    b = z.node_positions(lw, t, 3)
    for key in KEYS:
        assert np.array_equal(a[key], b[key])


def test_by_key_differs_on_floored_rows(rng):
    lw, t = undirected_data(rng, units=10, n=3)
    lw[0] = [0.00004, 0.0, 0.0]
    a = z.node_positions_by_key(lw, t, 2, *undirected_key(3), 3)
    b = z.node_positions(lw, t, 2)
    np.testing.assert_allclose(a["weights"][0], [0.4, 0.4, 0.0], rtol=1e-12)
    np.testing.assert_allclose(b["weights"][0], [0.2, 0.2, 0.0], rtol=1e-12)
    assert np.array_equal(a["weights"][1:], b["weights"][1:])


def test_by_key_extra_codes_sit_at_origin(rng, capfd):
    lw, t = undirected_data(rng, n=4)
    frm, to = undirected_key(4)
    a = z.node_positions_by_key(lw, t, 2, frm, to, 6)
    assert SINGULAR in capfd.readouterr().err
    b = z.node_positions(lw, t, 2)
    assert a["nodes"].shape == (6, 2)
    np.testing.assert_allclose(a["nodes"][4:], np.zeros((2, 2)), atol=1e-10)
    np.testing.assert_allclose(a["nodes"][:4], b["nodes"], rtol=1e-8, atol=1e-10)


def test_by_key_nan_reported_before_key_length():
    lw = np.ones((2, 3))
    lw[0, 0] = math.nan
    with pytest.raises(ValueError, match="^line_weights contains NaN or Inf"):
        z.node_positions_by_key(lw, np.ones((2, 1)), 1, [0, 1], [1], 3)


def test_by_key_errors_in_order():
    lw, p = np.ones((2, 3)), np.ones((2, 1))
    with pytest.raises(ValueError, match="^from and to must have the same length$"):
        z.node_positions_by_key(lw, p, -1, [0, 1], [1], 3)
    with pytest.raises(ValueError, match="^node_weights_by_key: the key has 2 columns; line_weights has 3$"):
        z.node_positions_by_key(lw, p, -1, [0, 1], [1, 2], 3)
    with pytest.raises(ValueError, match="^node_weights_by_key: key index out of range for n_codes$"):
        z.node_positions_by_key(lw, p, -1, [0, 1, 2], [1, 2, 2], 2)
    with pytest.raises(ValueError, match="^node_weights_by_key: self_weight must be finite and >= 0$"):
        z.node_positions_by_key(lw, p, -1, [0, 1, 2], [1, 2, 2], 3, math.inf)
    with pytest.raises(IndexError, match=r"^Mat::col\(\): index out of bounds$"):
        z.node_positions_by_key(lw, p, 2, [0, 1, 2], [1, 2, 2], 3)


# ----------------------------------------------------------------- centroids


def test_centroids_by_key_is_weights_times_nodes(rng):
    frm = [0, 2, 1, 1, 3]
    to = [1, 2, 3, 0, 3]
    lw = rng.normal(size=(20, 5))
    nodes = rng.normal(size=(4, 3))
    got = z.node_centroids_by_key(lw, nodes, frm, to, 1.5)
    expected = z.node_weights_by_key(lw, frm, to, 4, 1.5) @ nodes
    np.testing.assert_allclose(got, expected, rtol=1e-13, atol=1e-15)
    kw = z.node_centroids_by_key(line_weights=lw, nodes=nodes, from_=frm, to=to)
    np.testing.assert_allclose(kw, z.node_weights_by_key(lw, frm, to, 4) @ nodes, rtol=1e-13,
                               atol=1e-15)


@pytest.mark.parametrize("units", [7, 33, 600])
def test_centroids_by_key_across_chunks(rng, units):
    # units in chunks and blocks of units: every unit's centroid, none left over
    frm, to = directed_key(6)
    lw = rng.normal(size=(units, len(frm)))
    nodes = rng.normal(size=(6, 5))
    got = z.node_centroids_by_key(lw, nodes, frm, to)
    np.testing.assert_allclose(got, z.node_weights_by_key(lw, frm, to, 6) @ nodes, rtol=1e-12,
                               atol=1e-14)


@pytest.mark.parametrize("unit", [0, 300, 599])
@pytest.mark.parametrize("bad", [math.nan, -math.inf])
def test_centroids_find_non_finite_line_weights_in_any_chunk(rng, unit, bad):
    lw = positive_line_weights(rng, 600, 10)
    lw[unit, 4] = bad
    with pytest.raises(ValueError, match="^node_centroids_by_key: input matrices must not contain NaN or Inf$"):
        z.node_centroids_by_key(lw, np.ones((5, 2)), *undirected_key(5))
    with pytest.raises(ValueError, match="^node_centroids: input matrices must not contain NaN or Inf$"):
        z.move_nodes_to_unit_circle(lw, np.ones((5, 2)))


def test_centroids_by_key_of_a_fit(rng):
    lw, t = undirected_data(rng)
    r = z.node_positions(lw, t, 3)
    got = z.node_centroids_by_key(lw, r["nodes"], *undirected_key(5))
    np.testing.assert_allclose(got, r["centroids"], rtol=1e-12, atol=1e-14)


def test_centroids_by_key_errors():
    lw = np.ones((2, 3))
    frm, to = undirected_key(3)
    with pytest.raises(ValueError, match="^node_weights_by_key: key index out of range for n_codes$"):
        z.node_centroids_by_key(lw, np.zeros((0, 2)), frm, to)
    bad = lw.copy()
    bad[1, 1] = math.nan
    with pytest.raises(ValueError, match="^node_centroids_by_key: input matrices must not contain NaN or Inf$"):
        z.node_centroids_by_key(bad, np.ones((3, 2)), frm, to)
    with pytest.raises(ValueError, match="^node_centroids_by_key: input matrices must not contain NaN or Inf$"):
        z.node_centroids_by_key(lw, np.full((3, 2), math.inf), frm, to)
    # the key is built first, so its length message wins over the NaN
    with pytest.raises(ValueError, match="^from and to must have the same length$"):
        z.node_centroids_by_key(bad, np.ones((3, 2)), [0, 1], [1])
    with pytest.raises(ValueError, match="^node_weights_by_key: key index out of range for n_codes$"):
        z.node_centroids_by_key(lw, np.ones((2, 2)), frm, to)
    with pytest.raises(ValueError, match="^node_weights_by_key: self_weight must be finite and >= 0$"):
        z.node_centroids_by_key(lw, np.ones((3, 2)), frm, to, -2.0)


def test_centroids_by_key_nan_before_key_checks():
    lw = np.ones((2, 3))
    lw[0, 2] = math.nan
    with pytest.raises(ValueError, match="^node_centroids_by_key: input matrices must not contain NaN or Inf$"):
        z.node_centroids_by_key(lw, np.zeros((0, 2)), *undirected_key(3), -1.0)


def test_huge_finite_line_weights_are_not_called_non_finite():
    # the sums overflow, but the inputs are finite: no finite-test error
    lw = np.full((2, 3), 1e308)
    out = z.node_centroids_by_key(lw, np.ones((3, 2)), *undirected_key(3))
    assert out.shape == (2, 2)
    r = z.move_nodes_to_unit_circle(lw, np.ones((3, 2)))
    assert r["centroids"].shape == (2, 2)


@pytest.mark.parametrize(
    "call",
    [
        lambda: z.node_positions(np.zeros((0, 3)), np.zeros((2, 2)), 1),
        lambda: z.directed_node_positions(np.zeros((0, 4)), np.zeros((2, 2)), 1),
        lambda: z.node_positions(np.zeros((2, 0)), np.zeros((3, 2)), 1),
    ],
)
def test_empty_operands_keep_the_size_error(call):
    with pytest.raises(RuntimeError, match="^matrix multiplication: incompatible matrix dimensions: "):
        call()


def test_no_units(capfd):
    r = z.node_positions(np.zeros((0, 3)), np.zeros((0, 2)), 2)
    assert np.array_equal(r["nodes"], np.zeros((3, 2)))
    assert r["centroids"].shape == (0, 2)
    assert SINGULAR in capfd.readouterr().err
    with pytest.raises(IndexError, match=r"^Mat::col\(\): index out of bounds$"):
        z.node_positions(np.zeros((0, 3)), np.zeros((0, 2)), 3)


def test_empty_rows_in_pairs_keep_bounds_and_size_checks():
    with pytest.raises(IndexError, match=r"^Mat::row\(\): index out of bounds$"):
        z.directed_node_positions_combine_pairs(np.zeros((3, 0)), np.zeros((3, 0)), 0)
    with pytest.raises(RuntimeError, match="incompatible matrix dimensions"):
        z.directed_node_positions_combine_pairs(np.ones((4, 4)), np.ones((4, 3)), 0)
    r = z.directed_node_positions_combine_pairs(np.zeros((4, 0)), np.zeros((4, 0)), 0)
    assert r["nodes"].shape == (0, 0) and r["centroids"].shape == (4, 0)


def test_unit_circle_without_nodes():
    r = z.move_nodes_to_unit_circle(np.zeros((2, 0)), np.zeros((0, 2)), directed=True)
    assert r["nodes"].shape == (0, 2) and r["centroids"].shape == (2, 2)


def twin_code_fit(seed):
    """Units of 2-7 codes where code b is a twin of code a (the same line
    weights towards every other code in every unit, as a sub-code always
    coded with its parent), or, one seed in eight, a code in no unit: W^T W
    is singular in exact arithmetic, its rounding left in the last bits."""
    rng = np.random.default_rng(seed)
    n = int(rng.integers(2, 8))
    units = int(rng.integers(n + 2, 60))
    M = rng.random((units, n, n))
    M = M + M.transpose(0, 2, 1)
    a, b = rng.choice(n, 2, replace=False)
    if seed % 8 == 0:
        M[:, b, :] = M[:, :, b] = 0.0
    else:
        M[:, b, :] = M[:, a, :]
        M[:, :, b] = M[:, :, a]
    frm, to = undirected_key(n)
    return n, M[:, frm, to], rng.standard_normal((units, 3))


def test_twin_and_absent_codes_warn_and_take_the_minimum_norm_nodes(capfd):
    for seed in range(400):
        n, lw, t = twin_code_fit(seed)
        frm, to = undirected_key(n)
        for fit in (lambda: z.node_positions(lw, t, 3),
                    lambda: z.node_positions_by_key(lw, t, 3, frm, to, n, 2.0)):
            r = fit()
            ref = np.linalg.lstsq(r["weights"], t, rcond=None)[0]
            scale = np.abs(ref).max()
            assert np.abs(r["nodes"] - ref).max() <= 1e-8 * scale, seed
            err = capfd.readouterr().err
            assert err == "\nwarning: solve(): system is singular; attempting approx solution\n" * 3, seed


THREAD_BYTES = r"""
import sys, hashlib
import numpy as np
import _libzelm as z
h = hashlib.sha256()
for codes, units in [(5, 10), (20, 256), (45, 256), (99, 10), (99, 30), (60, 1000), (99, 5000)]:
    rng = np.random.default_rng(codes * 10000 + units)
    lw = rng.random((units, codes * (codes - 1) // 2)) * (rng.random((units, 1)) < 0.9)
    t = rng.standard_normal((units, 8))
    frm, to = z.undirected_connection_key(codes)
    dlw = rng.random((units, codes * codes))
    for r in (z.node_positions(lw, t, 8), z.directed_node_positions(dlw, t, 6),
              z.directed_node_positions_combine_pairs(dlw[: units // 2 * 2], t[: units // 2 * 2], 8),
              z.node_positions_by_key(lw, t, 8, list(frm), list(to), codes, 1.0)):
        for k in ("nodes", "centroids", "weights"):
            h.update(r[k].tobytes())
print(h.hexdigest())
"""


def test_fits_give_the_same_bytes_at_one_and_two_blas_threads():
    import subprocess
    import sys

    from child_env import module_env

    digests = []
    for threads in ("1", "2"):
        env = module_env()
        env["OPENBLAS_NUM_THREADS"] = env["OMP_NUM_THREADS"] = threads
        out = subprocess.run([sys.executable, "-c", THREAD_BYTES], env=env, capture_output=True,
                             text=True, timeout=300)
        assert out.returncode == 0, out.stderr[-2000:]
        digests.append(out.stdout)
    assert digests[0] == digests[1]


CONCURRENT_WARNINGS = r"""
import threading
import numpy as np
import _libzelm as z
lw = np.ones((40, 3)); lw[:, 2] = 0.0   # code 2 in no unit: singular
t = np.random.default_rng(0).standard_normal((40, 30))
def work():
    for _ in range(20):
        z.node_positions(lw, t, 30)
threads = [threading.Thread(target=work) for _ in range(4)]
for th in threads: th.start()
for th in threads: th.join()
"""


def test_singular_warnings_from_threads_at_once_stay_whole_lines():
    import subprocess
    import sys

    from child_env import module_env

    out = subprocess.run([sys.executable, "-c", CONCURRENT_WARNINGS], env=module_env(),
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    line = "warning: solve(): system is singular; attempting approx solution"
    assert out.stderr == ("\n" + line + "\n") * (4 * 20 * 30)


@pytest.mark.parametrize("call, message", [
    (lambda: z.node_positions_by_key(np.array([[np.nan]]), np.ones((1, 1)), 1, [0], [0], 100_000),
     "line_weights"),
    (lambda: z.node_positions_by_key(np.ones((1, 1)), np.array([[np.inf]]), 1, [0], [0], 100_000),
     "points"),
    (lambda: z.node_positions(np.zeros((0, 65536 * 65535 // 2)), np.array([[np.nan]]), 1), "t"),
], ids=["line_weights", "points", "t"])
def test_a_non_finite_input_comes_before_the_memory_error(call, message):
    """The normal matrix of 100,000 or 65,536 codes could never be
    allocated; the finite test's error is still the one reported."""
    with pytest.raises(ValueError, match=f"^{message} contains NaN or Inf"):
        call()
