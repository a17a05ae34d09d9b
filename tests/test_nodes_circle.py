"""Moves of the nodes onto a circle and the centroids recomputed for them."""

import math

import numpy as np
import pytest

import _libzelm as z
from nodes_reference import (
    directed_key,
    directed_weights,
    positive_line_weights,
    undirected_key,
    undirected_weights,
)


def move(nodes, mode="equal", dim_x=0, dim_y=1, directed=False, self_weight=2.0, lw=None):
    n = nodes.shape[0]
    if lw is None:
        lw = np.ones((2, n * n if directed else n * (n - 1) // 2))
    return z.move_nodes_to_unit_circle(lw, nodes, dim_x, dim_y, mode, directed, self_weight)


def equal_reference(nodes, dx, dy):
    """Equal spacing with complex arithmetic: order by x within each half plane."""
    out = nodes.copy()
    z_ = nodes[:, dx] + 1j * nodes[:, dy]
    length = np.abs(z_)
    placed = np.flatnonzero(length != 0)
    if placed.size == 0:
        return out
    up = placed[nodes[placed, dy] >= 0]
    lo = placed[nodes[placed, dy] < 0]
    order = np.concatenate([up[np.argsort(-nodes[up, dx], kind="stable")],
                            lo[np.argsort(nodes[lo, dx], kind="stable")]])
    anchor = placed[np.argmax(length[placed])]  # first maximum
    p = int(np.flatnonzero(order == anchor)[0])
    m = order.size
    for j in range(m):
        k = order[(p + j) % m]
        w = z_[anchor] * np.exp(1j * 2 * np.pi * j / m)
        out[k, dx], out[k, dy] = w.real, w.imag
    return out


# --------------------------------------------------------- worked examples


def test_equal_worked_example():
    nodes = np.array([[3.0, 0.0], [1.0, 1.0], [0.0, -1.0]])
    out = move(nodes)["nodes"]
    h = 3 * math.sqrt(3) / 2
    assert np.array_equal(out[0], [3.0, 0.0])
    np.testing.assert_allclose(out[1:], [[-1.5, h], [-1.5, -h]], rtol=1e-14)


def test_radial_worked_example():
    nodes = np.array([[3.0, 0.0], [1.0, 1.0], [0.0, -1.0]])
    out = move(nodes, "radial")["nodes"]
    r = 3 / math.sqrt(2)
    np.testing.assert_allclose(out, [[3.0, 0.0], [r, r], [0.0, -3.0]], rtol=1e-15)


def test_equal_orders_by_x_not_by_angle():
    nodes = np.array([[0.1, 0.05], [0.5, 3.0], [-1.0, 0.5]])
    out = move(nodes)["nodes"]
    assert np.array_equal(out[1], [0.5, 3.0])
    np.testing.assert_allclose(out[0], [-2.8480762113533, -1.0669872981078], rtol=1e-12)
    np.testing.assert_allclose(out[2], [2.3480762113533, -1.9330127018922], rtol=1e-12)


# ------------------------------------------------------ against a reference


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("dims", [(0, 1), (2, 0), (1, 3)])
def test_equal_matches_reference(seed, dims):
    g = np.random.default_rng(seed)
    nodes = g.normal(size=(9, 4))
    nodes[g.integers(0, 9), [dims[0], dims[1]]] = 0.0  # one node at the origin of the plane
    out = move(nodes, "equal", *dims)["nodes"]
    np.testing.assert_allclose(out, equal_reference(nodes, *dims), rtol=1e-12, atol=1e-14)


@pytest.mark.parametrize("seed", range(4))
def test_radial_pushes_along_rays(seed):
    g = np.random.default_rng(seed)
    nodes = g.normal(size=(7, 3))
    out = move(nodes, "radial", 2, 0)["nodes"]
    length = np.hypot(nodes[:, 2], nodes[:, 0])
    R = length.max()
    np.testing.assert_allclose(np.hypot(out[:, 2], out[:, 0]), R, rtol=1e-14)
    np.testing.assert_allclose(out[:, [2, 0]], nodes[:, [2, 0]] * (R / length)[:, None], rtol=1e-14)
    assert np.array_equal(out[:, 1], nodes[:, 1])


def test_equal_places_every_node_on_the_circle_at_equal_angles(rng):
    nodes = rng.normal(size=(11, 2)) * 0.2
    out = move(nodes)["nodes"]
    R = np.hypot(nodes[:, 0], nodes[:, 1]).max()
    np.testing.assert_allclose(np.hypot(out[:, 0], out[:, 1]), R, rtol=1e-13)
    angles = np.sort(np.arctan2(out[:, 1], out[:, 0]))
    np.testing.assert_allclose(np.diff(angles), 2 * np.pi / 11, rtol=1e-10)


# ----------------------------------------------------------------- details


def test_negative_x_axis_and_negative_zero_are_upper():
    # (-2, 0) follows every upper node of larger x; (1, -0.0) is upper too
    nodes = np.array([[3.0, 0.0], [-2.0, 0.0], [1.0, -0.0], [0.5, -1.0]])
    out = move(nodes)["nodes"]
    # cycle: 0 (x=3), 2 (x=1), 1 (x=-2), then the lower node 3
    for j, k in enumerate([0, 2, 1, 3]):
        a = j * 2 * np.pi / 4
        np.testing.assert_allclose(out[k], [3 * math.cos(a), 3 * math.sin(a)], atol=1e-14)


def test_tie_in_length_keeps_lower_index_fixed():
    nodes = np.array([[1.0, 0.0], [0.0, 2.0], [-2.0, 0.0], [0.1, 0.1]])
    out = move(nodes)["nodes"]
    assert np.array_equal(out[1], [0.0, 2.0])
    out = move(nodes, "radial")["nodes"]
    assert np.array_equal(out[1:3], nodes[1:3])


@pytest.mark.parametrize("mode", ["equal", "radial"])
def test_one_placed_node_stays(mode):
    nodes = np.array([[0.0, 0.0, 5.0], [0.3, -0.4, 1.0], [0.0, 0.0, 2.0]])
    out = move(nodes, mode)["nodes"]
    assert np.array_equal(out, nodes)


@pytest.mark.parametrize("mode", ["equal", "radial"])
def test_all_zero_nodes_unchanged_centroids_recomputed(rng, mode):
    nodes = np.zeros((4, 3))
    nodes[:, 2] = rng.normal(size=4)
    lw = positive_line_weights(rng, 5, 6)
    r = move(nodes, mode, lw=lw)
    assert list(r) == ["nodes", "centroids"]
    assert np.array_equal(r["nodes"], nodes)
    np.testing.assert_allclose(r["centroids"], undirected_weights(lw, 4) @ nodes, rtol=1e-13)


def test_zero_length_node_takes_no_slot():
    nodes = np.array([[2.0, 0.0, 7.0], [0.0, 0.0, 8.0], [0.0, 1.0, 9.0], [-1.0, 0.0, 1.0]])
    out = move(nodes)["nodes"]
    assert np.array_equal(out[1], nodes[1])
    # three placed nodes: 120 degrees apart
    np.testing.assert_allclose(out[[0, 2, 3], :2],
                               [[2.0, 0.0], [-1.0, math.sqrt(3)], [-1.0, -math.sqrt(3)]],
                               rtol=1e-14, atol=1e-14)
    assert np.array_equal(out[:, 2], nodes[:, 2])


@pytest.mark.parametrize("mode", ["equal", "radial"])
def test_radius_is_longest_node(rng, mode):
    nodes = rng.normal(size=(6, 2))
    nodes *= 0.4 / np.hypot(nodes[:, 0], nodes[:, 1]).max()
    out = move(nodes, mode)["nodes"]
    np.testing.assert_allclose(np.hypot(out[:, 0], out[:, 1]), 0.4, rtol=1e-13)


def test_swapping_dims(rng):
    nodes = rng.normal(size=(6, 2))
    a = move(nodes, "radial", 0, 1)["nodes"]
    b = move(nodes, "radial", 1, 0)["nodes"]
    np.testing.assert_allclose(a, b, rtol=1e-15)
    a = move(nodes, "equal", 0, 1)["nodes"]
    b = move(nodes, "equal", 1, 0)["nodes"]
    assert not np.allclose(a, b)


def test_input_not_modified(rng):
    nodes = rng.normal(size=(5, 3))
    before = nodes.copy()
    move(nodes)
    assert np.array_equal(nodes, before)


# ---------------------------------------------------------------- centroids


@pytest.mark.parametrize("mode", ["equal", "radial"])
def test_undirected_centroids(rng, mode):
    lw = positive_line_weights(rng, 30, 10)
    nodes = rng.normal(size=(5, 3))
    r = move(nodes, mode, 0, 2, lw=lw)
    np.testing.assert_allclose(r["centroids"], undirected_weights(lw, 5) @ r["nodes"], rtol=1e-12,
                               atol=1e-14)


@pytest.mark.parametrize("self_weight", [2.0, 1.0])
def test_directed_centroids(rng, self_weight):
    lw = positive_line_weights(rng, 30, 16)
    nodes = rng.normal(size=(4, 2))
    r = move(nodes, "equal", directed=True, self_weight=self_weight, lw=lw)
    np.testing.assert_allclose(r["centroids"], directed_weights(lw, 4, self_weight) @ r["nodes"],
                               rtol=1e-12, atol=1e-14)


def test_defaults(rng):
    lw = positive_line_weights(rng, 8, 6)
    nodes = rng.normal(size=(4, 3))
    a = z.move_nodes_to_unit_circle(lw, nodes)
    b = z.move_nodes_to_unit_circle(line_weights=lw, nodes=nodes, dim_x=0, dim_y=1, mode="equal",
                                    directed=False, self_weight=2.0)
    for key in ("nodes", "centroids"):
        assert np.array_equal(a[key], b[key])


@pytest.mark.parametrize("mode", ["equal", "radial"])
def test_by_key_matches_layout_variants(rng, mode):
    lw = positive_line_weights(rng, 12, 10)
    nodes = rng.normal(size=(5, 3))
    a = z.move_nodes_to_unit_circle(lw, nodes, 1, 2, mode)
    frm, to = undirected_key(5)
    b = z.move_nodes_to_unit_circle_by_key(lw, nodes, 1, 2, mode, from_=frm, to=to)
    assert np.array_equal(a["nodes"], b["nodes"])
    np.testing.assert_allclose(a["centroids"], b["centroids"], rtol=1e-13, atol=1e-15)
    lw = positive_line_weights(rng, 12, 25)
    a = z.move_nodes_to_unit_circle(lw, nodes, 1, 2, mode, True, 1.0)
    b = z.move_nodes_to_unit_circle_by_key(lw, nodes, 1, 2, mode, *directed_key(5), 1.0)
    assert np.array_equal(a["nodes"], b["nodes"])
    assert np.array_equal(a["centroids"], b["centroids"])


def test_by_key_requires_dims_and_mode():
    lw, nodes = np.ones((1, 1)), np.ones((2, 2))
    with pytest.raises(TypeError):
        z.move_nodes_to_unit_circle_by_key(lw, nodes, from_=[0], to=[1])
    with pytest.raises(TypeError):
        z.move_nodes_to_unit_circle_by_key(lw, nodes, 0, 1, from_=[0], to=[1])


# ------------------------------------------------------------------- errors

MODE = 'unit_circle_mode: mode must be "equal" or "radial", got "{}"'
NEG = "move_nodes_to_unit_circle: dimension indices must be >= 0"


@pytest.mark.parametrize("mode", ["Equal", "RADIAL", "", "equal ", "é"])
def test_unknown_mode(mode):
    with pytest.raises(ValueError) as err:
        move(np.ones((3, 2)), mode)
    assert str(err.value) == MODE.format(mode)


@pytest.mark.parametrize("dims", [(-1, 1), (0, -5)])
def test_negative_dims_before_mode(dims):
    with pytest.raises(ValueError) as err:
        move(np.ones((3, 2)), "nope", *dims)
    assert str(err.value) == NEG
    with pytest.raises(ValueError) as err:
        z.move_nodes_to_unit_circle_by_key(np.ones((1, 3)), np.ones((3, 2)), *dims, "nope", [0], [1, 2])
    assert str(err.value) == NEG


@pytest.mark.parametrize(
    "nodes,dims,message",
    [
        (np.ones((3, 3)), (7, 7), "unit_circle_nodes: dimension index out of range (nodes have 3 columns)"),
        (np.ones((3, 3)), (0, 3), "unit_circle_nodes: dimension index out of range (nodes have 3 columns)"),
        (np.ones((3, 0)), (0, 1), "unit_circle_nodes: dimension index out of range (nodes have 0 columns)"),
        (np.ones((3, 3)), (2, 2), "unit_circle_nodes: the two dimensions must differ"),
        (np.array([[1.0, np.nan], [1.0, 2.0], [0.0, 1.0]]), (0, 1),
         "unit_circle_nodes: nodes must not contain NaN or Inf"),
        (np.array([[1.0, 2.0, np.inf], [1.0, 2.0, 0.0], [0.0, 1.0, 0.0]]), (0, 1),
         "unit_circle_nodes: nodes must not contain NaN or Inf"),
    ],
)
def test_unit_circle_node_errors(nodes, dims, message):
    for call in (lambda: move(nodes, "equal", *dims, lw=np.ones((1, 5))),
                 lambda: z.move_nodes_to_unit_circle_by_key(np.ones((1, 5)), nodes, *dims, "radial",
                                                            [0], [7])):
        with pytest.raises(ValueError) as err:
            call()
        assert str(err.value) == message


@pytest.mark.parametrize(
    "lw_cols,n_nodes,directed,self_weight,message",
    [
        (0, 1, False, 2.0, "node_centroids: undirected networks need at least 2 codes"),
        (5, 4, False, 2.0,
         "node_centroids: line_weights has 5 columns; 4 nodes need 6 (choose(n_codes, 2), undirected)"),
        (2, 3, False, 2.0,
         "node_centroids: line_weights has 2 columns; 3 nodes need 3 (choose(n_codes, 2), undirected)"),
        (6, 3, True, 2.0, "node_centroids: line_weights has 6 columns; 3 nodes need 9 (n_codes², directed)"),
        (4, 2, True, -1.0, "directed_node_weights: self_weight must be finite and >= 0"),
    ],
)
def test_centroid_errors_after_the_move(lw_cols, n_nodes, directed, self_weight, message):
    nodes = np.arange(1.0, 2 * n_nodes + 1).reshape(n_nodes, 2)
    with pytest.raises(ValueError) as err:
        move(nodes, "equal", directed=directed, self_weight=self_weight, lw=np.ones((2, lw_cols)))
    assert str(err.value) == message


def test_centroid_nan_after_count_before_self_weight():
    lw = np.ones((2, 4))
    lw[1, 1] = np.nan
    with pytest.raises(ValueError) as err:
        move(np.ones((2, 2)), directed=True, self_weight=math.nan, lw=lw)
    assert str(err.value) == "node_centroids: input matrices must not contain NaN or Inf"


def test_directed_one_node_and_undirected_ignores_self_weight(rng):
    r = move(np.array([[0.5, -1.0]]), directed=True, lw=np.array([[2.0], [0.0]]))
    assert np.array_equal(r["centroids"], [[0.5, -1.0], [0.0, 0.0]])
    lw = positive_line_weights(rng, 3, 3)
    nodes = rng.normal(size=(3, 2))
    a = move(nodes, self_weight=math.nan, lw=lw)
    b = move(nodes, lw=lw)
    assert np.array_equal(a["centroids"], b["centroids"])


def test_by_key_error_order():
    lw, nodes = np.ones((1, 3)), np.ones((3, 2))
    frm, to = undirected_key(3)
    with pytest.raises(ValueError, match="^from and to must have the same length$"):
        z.move_nodes_to_unit_circle_by_key(lw, nodes, 0, 5, "nope", [0], [])
    with pytest.raises(ValueError, match="^key indices must be >= 0$"):
        z.move_nodes_to_unit_circle_by_key(lw, nodes, 0, 5, "nope", [-1], [0])
    with pytest.raises(ValueError, match="^unit_circle_mode"):
        z.move_nodes_to_unit_circle_by_key(lw, nodes, 0, 5, "nope", frm, to)
    bad = lw.copy()
    bad[0, 0] = np.inf
    with pytest.raises(ValueError, match="^node_centroids_by_key: input matrices must not contain NaN or Inf$"):
        z.move_nodes_to_unit_circle_by_key(bad, nodes, 0, 1, "equal", [0, 1], [1, 2, 3, 4][:2])
    with pytest.raises(ValueError, match="^node_weights_by_key: the key has 2 columns; line_weights has 3$"):
        z.move_nodes_to_unit_circle_by_key(lw, nodes, 0, 1, "equal", [0, 1], [1, 2])
    with pytest.raises(ValueError, match="^node_weights_by_key: key index out of range for n_codes$"):
        z.move_nodes_to_unit_circle_by_key(lw, nodes[:2], 0, 1, "equal", frm, to)
    with pytest.raises(ValueError, match="^node_weights_by_key: self_weight must be finite and >= 0$"):
        z.move_nodes_to_unit_circle_by_key(lw, nodes, 0, 1, "equal", frm, to, -0.5)


@pytest.mark.parametrize("codes,dims", [(8, 4), (9, 7), (16, 257), (13, 301), (40, 3)])
def test_other_dimensions_cross_the_conversions_unchanged(rng, codes, dims):
    # the nodes go into the core and back as matrices of many shapes (rows
    # in groups of eight, columns in fours and in tiles of 256, with their
    # remainders); the dimensions not moved must come back bit for bit
    nodes = rng.normal(size=(codes, dims))
    r = move(nodes, "radial", dim_x=dims - 1, dim_y=0)
    keep = list(range(1, dims - 1))
    assert r["nodes"][:, keep].tobytes() == np.ascontiguousarray(nodes[:, keep]).tobytes()
