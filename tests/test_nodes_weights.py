"""Node weights: the three builders, their normalisation and their checks."""

import math

import numpy as np
import pytest

import _libzelm as z
from nodes_reference import (
    directed_key,
    directed_weights,
    key_weights,
    positive_line_weights,
    undirected_key,
    undirected_weights,
)


def undirected_w(lw):
    """Node weights as node_positions reports them."""
    return z.node_positions(lw, np.zeros((lw.shape[0], 0)), 0)["weights"]


def directed_w(lw, self_weight=2.0):
    return z.directed_node_positions(lw, np.zeros((lw.shape[0], 0)), 0, self_weight)["weights"]


# ------------------------------------------------------------ worked examples


def test_undirected_worked_example():
    w = undirected_w(np.array([[1.0, 2.0, 3.0]]))
    np.testing.assert_allclose(w, [[0.25, 1 / 3, 5 / 12]], rtol=1e-15)


@pytest.mark.parametrize("self_weight", [2.0, 1.0, 0.0])
def test_directed_two_codes(self_weight):
    a00, a10, a01, a11 = 0.5, 1.0, 2.0, 4.0
    raw = np.array([self_weight * a00 + a10 + a01, self_weight * a11 + a10 + a01])
    expected = raw / raw.sum()
    lw = np.array([[a00, a10, a01, a11]])
    np.testing.assert_allclose(directed_w(lw, self_weight), [expected], rtol=1e-15)
    frm, to = directed_key(2)
    np.testing.assert_allclose(z.node_weights_by_key(lw, frm, to, 2, self_weight),
                               [expected], rtol=1e-15)


def test_zero_row_stays_zero():
    lw = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0]])
    w = undirected_w(lw)
    assert np.array_equal(w[0], [0.0, 0.0, 0.0])
    frm, to = undirected_key(3)
    assert np.array_equal(z.node_weights_by_key(lw, frm, to, 3)[0], [0.0, 0.0, 0.0])


def test_floor_below_one_ten_thousandth():
    lw = np.array([[0.00004, 0.0, 0.0]])
    np.testing.assert_allclose(undirected_w(lw), [[0.2, 0.2, 0.0]], rtol=1e-12)
    frm, to = undirected_key(3)
    np.testing.assert_allclose(z.node_weights_by_key(lw, frm, to, 3), [[0.4, 0.4, 0.0]],
                               rtol=1e-12)


# ------------------------------------------------------ against NumPy products


@pytest.mark.parametrize("n", [2, 3, 7])
def test_undirected_matches_incidence_product(rng, n):
    lw = rng.normal(size=(25, n * (n - 1) // 2))  # signed entries keep their signs
    np.testing.assert_allclose(undirected_w(lw), undirected_weights(lw, n), rtol=1e-12,
                               atol=1e-15)


@pytest.mark.parametrize("n,self_weight", [(1, 2.0), (3, 2.0), (5, 1.0), (4, 0.0), (4, 0.37)])
def test_directed_matches_incidence_product(rng, n, self_weight):
    lw = rng.normal(size=(25, n * n))
    np.testing.assert_allclose(directed_w(lw, self_weight),
                               directed_weights(lw, n, self_weight), rtol=1e-12, atol=1e-15)


def test_key_with_repeats_self_pairs_and_any_order(rng):
    frm = [3, 0, 2, 2, 0, 1, 3]
    to = [1, 0, 2, 0, 3, 1, 1]  # (3,1) twice, three self-connections
    lw = rng.normal(size=(30, len(frm)))
    got = z.node_weights_by_key(lw, frm, to, 5, 1.5)
    np.testing.assert_allclose(got, key_weights(lw, frm, to, 5, 1.5), rtol=1e-12, atol=1e-15)
    assert np.array_equal(got[:, 4], np.zeros(30))  # a code no column names


def test_row_l1_norms_are_one(rng):
    lw = rng.normal(size=(40, 10))
    w = undirected_w(lw)
    np.testing.assert_allclose(np.abs(w).sum(axis=1), 1.0, rtol=1e-14)


def test_key_variants_agree_with_layout_builders(rng):
    n = 6
    lw_u = positive_line_weights(rng, 20, n * (n - 1) // 2)
    frm, to = undirected_key(n)
    # halves versus full values: identical after normalisation
    assert np.array_equal(z.node_weights_by_key(lw_u, frm, to, n, 123.0), undirected_w(lw_u))
    lw_d = positive_line_weights(rng, 20, n * n)
    frm, to = directed_key(n)
    for sw in (2.0, 1.0, 0.0):
        assert np.array_equal(z.node_weights_by_key(lw_d, frm, to, n, sw), directed_w(lw_d, sw))


def test_nan_makes_the_whole_row_nan():
    lw = np.array([[1.0, np.nan, 2.0], [1.0, 2.0, 3.0]])
    frm, to = undirected_key(3)
    w = z.node_weights_by_key(lw, frm, to, 3)
    assert np.isnan(w[0]).all()
    assert np.isfinite(w[1]).all()


def test_n_codes_beyond_every_index_gives_zero_columns(rng):
    lw = positive_line_weights(rng, 8, 3)
    frm, to = undirected_key(3)
    w = z.node_weights_by_key(lw, frm, to, 5)
    assert w.shape == (8, 5)
    assert np.array_equal(w[:, 3:], np.zeros((8, 2)))
    np.testing.assert_allclose(w[:, :3], key_weights(lw, frm, to, 3), rtol=1e-14)


def test_empty_key_with_codes_gives_zeros():
    w = z.node_weights_by_key(np.zeros((4, 0)), [], [], 3)
    assert np.array_equal(w, np.zeros((4, 3)))


def test_defaults_and_keywords(rng):
    lw = rng.random((5, 9))
    frm, to = directed_key(3)
    a = z.node_weights_by_key(lw, frm, to, 3)
    b = z.node_weights_by_key(line_weights=lw, from_=frm, to=to, n_codes=3, self_weight=2.0)
    assert np.array_equal(a, b)
    assert not np.array_equal(a, z.node_weights_by_key(lw, frm, to, 3, 1.0))
    # any integer sequence serves as a key
    c = z.node_weights_by_key(lw, np.array(frm), tuple(to), 3)
    assert np.array_equal(a, c)


# ------------------------------------------------------------------- errors


@pytest.mark.parametrize("self_weight", [math.nan, math.inf, -math.inf, -1.0])
def test_invalid_self_weight(self_weight):
    lw = np.ones((2, 4))
    with pytest.raises(ValueError, match=r"^directed_node_weights: self_weight must be finite and >= 0$"):
        directed_w(lw, self_weight)
    frm, to = directed_key(2)
    with pytest.raises(ValueError, match=r"^node_weights_by_key: self_weight must be finite and >= 0$"):
        z.node_weights_by_key(lw, frm, to, 2, self_weight)


def test_zero_self_weight_drops_self_connections_and_negative_zero_is_zero():
    lw = np.array([[5.0, 1.0, 1.0, 7.0]])
    np.testing.assert_allclose(directed_w(lw, 0.0), [[0.5, 0.5]], rtol=1e-15)
    assert np.array_equal(directed_w(lw, -0.0), directed_w(lw, 0.0))
    frm, to = directed_key(2)
    assert np.array_equal(z.node_weights_by_key(lw, frm, to, 2, -0.0), [[0.5, 0.5]])


@pytest.mark.parametrize(
    "frm,to,lw_cols,n_codes,message",
    [
        ([0, 1], [1], 2, 3, "from and to must have the same length"),
        ([0, -1], [1, 2], 2, 3, "key indices must be >= 0"),
        ([0, 1], [-1, 2], 2, 3, "key indices must be >= 0"),
        ([0, 0, 1], [1, 2, 2], 4, 3, "node_weights_by_key: the key has 3 columns; line_weights has 4"),
        ([], [], 0, 0, "node_weights_by_key: key index out of range for n_codes"),
        ([0, 0, 1], [1, 2, 2], 3, -2, "node_weights_by_key: key index out of range for n_codes"),
        ([0, 0, 3], [1, 2, 2], 3, 3, "node_weights_by_key: key index out of range for n_codes"),
        ([0, 0, 1], [1, 2, 3], 3, 3, "node_weights_by_key: key index out of range for n_codes"),
    ],
)
def test_key_errors(frm, to, lw_cols, n_codes, message):
    with pytest.raises(ValueError) as err:
        z.node_weights_by_key(np.ones((2, lw_cols)), frm, to, n_codes, math.nan)
    assert str(err.value) == message


def test_length_error_before_negative_index():
    with pytest.raises(ValueError, match="^from and to must have the same length$"):
        z.node_weights_by_key(np.ones((1, 2)), [-1, 0], [1], 2)


@pytest.mark.parametrize("cols", [2, 4, 5, 7, 11])
def test_undirected_column_count_not_a_layout(cols):
    with pytest.raises(ValueError) as err:
        z.node_positions(np.ones((3, cols)), np.ones((3, 2)), 2)
    assert str(err.value) == (f"undirected_node_weights: line_weights has {cols} columns, "
                              "which is not n(n-1)/2 for any whole n")


@pytest.mark.parametrize("fn", [z.directed_node_positions, z.directed_node_positions_combine_pairs])
@pytest.mark.parametrize("cols", [2, 3, 5, 8, 15])
def test_directed_column_count_not_a_layout(fn, cols):
    with pytest.raises(ValueError) as err:
        fn(np.ones((4, cols)), np.ones((4, 2)), 2)
    assert str(err.value) == (f"directed_node_weights: line_weights has {cols} columns, "
                              "which is not n^2 for any whole n")


def test_directed_self_weight_checked_before_column_count():
    with pytest.raises(ValueError, match="self_weight"):
        z.directed_node_positions(np.ones((4, 5)), np.ones((4, 2)), 2, -1.0)


def test_wrong_argument_kinds_are_type_errors():
    with pytest.raises(TypeError):
        z.node_weights_by_key(np.ones((1, 1)), "0", [0], 1)
    with pytest.raises(TypeError):
        z.node_weights_by_key(np.ones((1, 1)), [0], [0], 1.0)
    with pytest.raises(TypeError):
        z.node_weights_by_key(np.ones(3), [0], [0], 1)


# ------------------------------------- many units at once against one at a time


def fit_weights(lw, layout):
    """Node weights as a one-dimension fit reports them (the chunked path)."""
    t = np.ones((lw.shape[0], 1))
    if layout == "undirected":
        return z.node_positions(lw, t, 1)["weights"]
    if layout == "directed":
        return z.directed_node_positions(lw, t, 1, self_weight=0.75)["weights"]
    n = 5
    frm, to = directed_key(n)
    return z.node_positions_by_key(lw, t, 1, frm[:18], to[:18], n, self_weight=3.0)["weights"]


@pytest.mark.parametrize("units", [8, 37, 300])
@pytest.mark.parametrize("layout", ["undirected", "directed", "key"])
def test_weights_of_many_units_equal_each_unit_alone(rng, capfd, units, layout):
    # Blocks of units are weighed together (eight at a time where the
    # processor allows); every unit must come out bit for bit as when it
    # is weighed alone. Signs, scales from 1e-200 to 1e200, zero rows and
    # rows under the floor are mixed in.
    cols = {"undirected": 15, "directed": 36, "key": 18}[layout]
    lw = rng.normal(size=(units, cols)) * 10.0 ** rng.integers(-200, 200, size=(units, 1))
    lw[::7] = 0.0
    lw[3::11] *= 1e-6
    lw[rng.random(lw.shape) < 0.3] = 0.0
    many = fit_weights(lw, layout)
    alone = np.vstack([fit_weights(lw[i:i + 1], layout) for i in range(units)])
    capfd.readouterr()  # singular one-unit fits warn
    assert many.tobytes() == alone.tobytes()


def test_many_units_by_key_equal_each_unit_alone(rng):
    lw = rng.normal(size=(45, 10)) * 10.0 ** rng.integers(-300, 300, size=(45, 10))
    lw[5, 3] = math.nan
    lw[17, 0] = math.inf
    frm, to = [0, 1, 2, 2, 3, 0, 1, 4, 4, 2], [1, 1, 3, 2, 0, 4, 1, 4, 0, 2]
    many = z.node_weights_by_key(lw, frm, to, 5, 1.5)
    alone = np.vstack([z.node_weights_by_key(lw[i:i + 1], frm, to, 5, 1.5) for i in range(45)])
    assert np.array_equal(many, alone, equal_nan=True)
    assert np.isnan(many[5]).all() and np.isnan(many[17]).any()
