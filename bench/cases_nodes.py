"""Bench cases of the node model: position fits, centroids and unit-circle moves.

The NumPy side is what a user would write: node weights as the product of
the line weights with a code-incidence matrix (built once, outside the
timing), row normalisation, and the normal equations solved with
numpy.linalg.solve for all dimensions at once. The incidence matrix and
the normalisation are the tests' own NumPy references
(tests/nodes_reference.py).
"""

from __future__ import annotations

import numpy as np

import _libzelm as z
from harness import Case, growth_notes
from nodes_reference import incidence, normalise


def _numpy_fit(lw, points, num_dims, M):
    W = normalise(lw @ M, in_place=True)
    A = W.T @ W
    nodes = np.linalg.solve(A, W.T @ points[:, :num_dims])
    return nodes, W @ nodes


def _check_fit(ours, theirs):
    np.testing.assert_allclose(ours["nodes"], theirs[0], rtol=1e-7, atol=1e-9)
    np.testing.assert_allclose(ours["centroids"], theirs[1], rtol=1e-7, atol=1e-9)


def _numpy_equal_circle(nodes, dx, dy):
    out = nodes.copy()
    x, y = nodes[:, dx], nodes[:, dy]
    length = np.sqrt(x * x + y * y)
    placed = np.flatnonzero(length != 0)
    if placed.size:
        up = placed[y[placed] >= 0]
        lo = placed[y[placed] < 0]
        order = np.concatenate([up[np.argsort(-x[up], kind="stable")],
                                lo[np.argsort(x[lo], kind="stable")]])
        anchor = placed[np.argmax(length[placed])]
        p = int(np.flatnonzero(order == anchor)[0])
        m = order.size
        theta = np.arange(m) * (6.283185307179586 / m)
        c, s = np.cos(theta), np.sin(theta)
        ks = np.roll(order, -p)
        out[ks, dx] = x[anchor] * c - y[anchor] * s
        out[ks, dy] = x[anchor] * s + y[anchor] * c
    return out


def _numpy_radial_circle(nodes, dx, dy):
    out = nodes.copy()
    x, y = nodes[:, dx], nodes[:, dy]
    length = np.sqrt(x * x + y * y)
    placed = length != 0
    s = np.where(placed, length.max() / np.where(placed, length, 1.0), 1.0)
    out[:, dx] = x * s
    out[:, dy] = y * s
    return out


def _numpy_unit_circle(lw, nodes, M, move=_numpy_equal_circle, dx=0, dy=1):
    out = move(nodes, dx, dy)
    W = normalise(lw @ M, in_place=True)
    return out, W @ out


def _check_moved(ours, theirs):
    np.testing.assert_allclose(ours["nodes"], theirs[0], rtol=1e-12, atol=1e-14)
    np.testing.assert_allclose(ours["centroids"], theirs[1], rtol=1e-10, atol=1e-12)


LOOP_CALLS = 20


def _loop(call):
    def run():
        result = None
        for _ in range(LOOP_CALLS):
            result = call()
        return result
    return run


def cases():
    rng = np.random.default_rng(7)

    n, units, dims = 20, 5000, 6
    frm, to = z.undirected_connection_key(n)
    lw_u = rng.poisson(1.0, size=(units, len(frm))).astype(float)
    t = rng.normal(size=(units, 10))
    M_u = incidence(frm, to, n, 0.0, 0.5)
    yield Case(
        f"node_positions {units}x{len(frm)} ({n} codes), {dims} dims",
        lambda: z.node_positions(lw_u, t, dims),
        lambda: _numpy_fit(lw_u, t, dims, M_u),
        _check_fit, ">= 2x")

    frm, to = z.directed_connection_key(n)
    lw_d = rng.poisson(0.5, size=(units, len(frm))).astype(float)
    p = rng.normal(size=(units, dims))
    M_d = incidence(frm, to, n, 2.0, 1.0)
    yield Case(
        f"directed_node_positions {units}x{len(frm)} ({n} codes), {dims} dims",
        lambda: z.directed_node_positions(lw_d, p, dims),
        lambda: _numpy_fit(lw_d, p, dims, M_d),
        _check_fit, ">= 2x")

    def numpy_pairs():
        W = normalise(lw_d @ M_d, in_place=True)
        Wc = W[0::2] + W[1::2]
        Pc = p[0::2] + p[1::2]
        nodes = np.linalg.solve(Wc.T @ Wc, Wc.T @ Pc)
        return nodes, W @ nodes

    yield Case(
        f"directed_node_positions_combine_pairs {units}x{len(frm)}, {dims} dims",
        lambda: z.directed_node_positions_combine_pairs(lw_d, p, dims),
        numpy_pairs, _check_fit, ">= 2x")

    # the yardstick's shape: all dimensions of 20 codes
    t190 = rng.normal(size=(units, 190))
    yield Case(
        f"node_positions {units}x{lw_u.shape[1]} ({n} codes), 190 dims",
        lambda: z.node_positions(lw_u, t190, 190),
        lambda: _numpy_fit(lw_u, t190, 190, M_u),
        _check_fit, ">= 2x")

    # a fit of 2,500 units called again and again (bootstrap samples,
    # permutations), each result kept until the next call replaces it:
    # the result memory keeps the previous call's buffers for the next
    lw_l, t_l = lw_u[:2500], t190[:2500]
    yield Case(
        f"node_positions {lw_l.shape[0]}x{lw_l.shape[1]} ({n} codes), 190 dims, loop of {LOOP_CALLS}",
        _loop(lambda: z.node_positions(lw_l, t_l, 190)),
        _loop(lambda: _numpy_fit(lw_l, t_l, 190, M_u)),
        _check_fit, ">= 1x")

    # time against the units: all dimensions, undirected and ordered
    for label, ours, lw, M in [
            ("node_positions", z.node_positions, lw_u, M_u),
            ("directed_node_positions", z.directed_node_positions,
             rng.poisson(0.5, size=(units, len(frm))).astype(float), M_d)]:
        big_lw = np.tile(lw, (4, 1))
        big_t = rng.normal(size=(big_lw.shape[0], 190))
        notes = growth_notes(
            {"module": lambda n, f=ours, w=big_lw: lambda: f(w[:n], big_t[:n], 190),
             "NumPy": lambda n, w=big_lw, M=M: lambda: _numpy_fit(w[:n], big_t[:n], 190, M)},
            [2500, 5000, 10000, 20000])
        yield Case(f"{label} Nx{lw.shape[1]} ({n} codes), 190 dims, growth", None, None,
                   notes=notes)

    frm_d, to_d = list(frm), list(to)
    nodes20 = rng.normal(size=(n, dims))
    yield Case(
        f"node_centroids_by_key {units}x{len(frm)} ({n} codes), {dims} dims",
        lambda: z.node_centroids_by_key(lw_d, nodes20, frm_d, to_d),
        lambda: normalise(lw_d @ M_d, in_place=True) @ nodes20,
        lambda a, b: np.testing.assert_allclose(a, b, rtol=1e-10, atol=1e-12),
        "none set")

    yield Case(
        f"move_nodes_to_unit_circle {units}x{len(frm)} ({n} codes), directed, radial",
        lambda: z.move_nodes_to_unit_circle(lw_d, nodes20, 1, 3, "radial", True),
        lambda: _numpy_unit_circle(lw_d, nodes20, M_d, _numpy_radial_circle, 1, 3),
        _check_moved, "none set")

    yield Case(
        f"move_nodes_to_unit_circle_by_key {units}x{len(frm)} ({n} codes), equal",
        lambda: z.move_nodes_to_unit_circle_by_key(lw_d, nodes20, 0, 1, "equal", frm_d, to_d),
        lambda: _numpy_unit_circle(lw_d, nodes20, M_d),
        _check_moved, "none set")

    n, units = 40, 1000
    frm, to = z.undirected_connection_key(n)
    lw_c = rng.poisson(1.0, size=(units, len(frm))).astype(float)
    nodes = rng.normal(size=(n, 6))
    M_c = incidence(frm, to, n, 0.0, 0.5)
    yield Case(
        f"move_nodes_to_unit_circle {units}x{len(frm)} ({n} codes), equal",
        lambda: z.move_nodes_to_unit_circle(lw_c, nodes),
        lambda: _numpy_unit_circle(lw_c, nodes, M_c),
        _check_moved, "none set")
