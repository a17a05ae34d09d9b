"""Hypothesis strategies for every function of _libzelm.

Each entry of STRATEGIES draws (args, kwargs) for one function. Most draws
are coherent (shapes that fit together, so that the call reaches the
computation); the rest mutate a parameter into an edge value or a wrong
kind: NaN and infinities, empty and ragged shapes, integers at and beyond
the 32-bit bounds, negative indices, None, lists and strings where arrays
belong. Sizes that make a call legitimately enormous or slow (thousands of
codes, long lambda paths) are left to tests/test_huge_sizes.py.
"""

import numpy as np
from hypothesis import strategies as st

I32_MIN, I32_MAX = -(2**31), 2**31 - 1
MAX_SIDE = 50

SPECIAL_FLOATS = [np.nan, np.inf, -np.inf, 1e308, -1e308, 5e-324, -0.0, 1e-300, 1e154]

# integers at and just beyond the 32-bit bounds; the beyond ones are
# TypeErrors of the conversion
EXTREME_INTS = [I32_MIN, I32_MIN + 1, I32_MAX - 1, I32_MAX, I32_MIN - 1, 2**31, 2**63, -(2**63)]

WRONG_KINDS = [None, "x", b"x", 1.5, [[1.0, 2.0], [3.0]], {"a": 1}, (), object()]


def ints(lo=-3, hi=60, extremes=True):
    """Mostly small integers, sometimes the 32-bit boundaries."""
    base = st.integers(lo, hi)
    if not extremes:
        return base
    return st.one_of(base, base, base, st.sampled_from(EXTREME_INTS),
                     st.booleans(), st.integers(lo, hi).map(np.int64))


def floats():
    return st.one_of(st.floats(-5, 5), st.sampled_from(SPECIAL_FLOATS),
                     st.floats(allow_nan=True, allow_infinity=True), st.integers(-3, 3))


def fill(rng, shape, kind):
    if kind == "normal":
        return rng.standard_normal(shape)
    if kind == "counts":
        return rng.integers(0, 4, shape).astype(float)
    if kind == "binary":
        return (rng.random(shape) < 0.3).astype(float)
    if kind == "zeros":
        return np.zeros(shape)
    if kind == "constant":
        return np.full(shape, 0.5)
    if kind == "huge":
        return rng.standard_normal(shape) * 1e300
    return rng.standard_normal(shape) * 1e-300  # tiny


@st.composite
def matrix(draw, rows=None, cols=None, ndim=2, nonneg=False, *, noisy):
    """A NumPy array with `ndim` dimensions, of any element type or layout;
    `noisy`: some elements may be NaN, infinite, huge or tiny."""
    shape = []
    for i, fixed in enumerate([rows, cols][:ndim]):
        shape.append(draw(st.integers(0, MAX_SIDE)) if fixed is None else max(0, fixed))
    seed = draw(st.integers(0, 2**32 - 1))
    kind = draw(st.sampled_from(["normal", "counts", "counts", "binary", "zeros",
                                 "constant", "huge", "tiny"]))
    rng = np.random.default_rng(seed)
    a = fill(rng, tuple(shape), kind)
    if nonneg:
        a = np.abs(a)
    n_special = draw(st.sampled_from([0, 0, 0, 1, 3])) if noisy else 0
    if a.size and n_special:
        specials = draw(st.lists(st.sampled_from(SPECIAL_FLOATS), min_size=n_special,
                                 max_size=n_special))
        flat = a.reshape(-1)
        for v in specials:
            flat[rng.integers(0, a.size)] = v
    layouts = ["c", "c", "c", "f", "f32", "i64", "bool", "strided", "readonly"]
    layout = draw(st.sampled_from(layouts))
    with np.errstate(invalid="ignore", over="ignore"):
        if layout == "f":
            return np.asfortranarray(a)
        if layout == "f32":
            return a.astype(np.float32)
        if layout == "i64":
            return np.nan_to_num(a, posinf=0, neginf=0).clip(-1e15, 1e15).astype(np.int64)
        if layout == "bool":
            return a != 0
        if layout == "strided":
            wide = np.repeat(a, 2, axis=-1)
            return wide[..., ::2]
        if layout == "readonly":
            a.setflags(write=False)
    return a


def wrong_array(ndim, noisy):
    other = 1 if ndim == 2 else 2
    return st.one_of(st.sampled_from(WRONG_KINDS), matrix(ndim=other, noisy=noisy),
                     st.builds(lambda: np.zeros((2, 2, 2))),
                     st.builds(lambda: np.array(["a", "b"], dtype=object)),
                     st.builds(lambda: [[1.0, 2.0], [3.0, 4.0]]))


class Example:
    """One example's draws: Hypothesis's `draw`, and whether the example is
    clean (coherent arguments only, so that the call reaches the
    computation) or noisy (any parameter may turn into an edge value or a
    wrong kind), which it draws first. The helpers below take it."""

    def __init__(self, draw):
        self.draw = draw
        self.noisy = draw(st.integers(0, 9)) < 4


def near(ex, value, *others):
    """`value`, or in a noisy example sometimes one of `others`."""
    return ex.draw(st.sampled_from([value, value, *others])) if ex.noisy else value


def dims_index(ex, dims):
    """A dimension count or index up to `dims`; noisy: out of range or extreme."""
    if not ex.noisy:
        return ex.draw(st.integers(0, dims))
    return an_int(ex, ex.draw(st.one_of(st.integers(-2, dims + 2), st.sampled_from(EXTREME_INTS[:4]))))


def maybe(ex, value, wrong):
    """`value`, or in a noisy example now and then a draw of `wrong`."""
    if not ex.noisy:
        return value
    return ex.draw(wrong) if ex.draw(st.integers(0, 7)) == 0 else value


def arr(ex, rows=None, cols=None, nonneg=False):
    return maybe(ex, ex.draw(matrix(rows, cols, nonneg=nonneg, noisy=ex.noisy)), wrong_array(2, ex.noisy))


def vec(ex, n=None):
    return maybe(ex, ex.draw(matrix(n, ndim=1, noisy=ex.noisy)), wrong_array(1, ex.noisy))


def an_int(ex, value):
    if not ex.noisy and not isinstance(value, int):
        value = 1
    return maybe(ex, value, st.one_of(ints(), st.sampled_from([None, 2.0, "1", np.float64(1)])))


def a_float(ex, value):
    if not ex.noisy and not (isinstance(value, float) and np.isfinite(value) and value >= 0):
        value = 2.0
    return maybe(ex, value, st.one_of(floats(), st.sampled_from([None, "1.0", [1.0]])))


def a_bool(ex):
    return maybe(ex, ex.draw(st.booleans()), st.sampled_from([0, 1, None, np.bool_(True), "True"]))


def int_seq(ex, n, hi):
    """A sequence of indices below `hi`, sometimes negative, huge or wrongly typed."""
    valid = st.integers(0, max(hi - 1, 0))
    items = st.one_of(valid, valid, valid, valid, valid, valid, st.integers(-3, hi + 3),
                      st.sampled_from(EXTREME_INTS)) if ex.noisy else valid
    seq = ex.draw(st.lists(items, min_size=n, max_size=n))
    forms = ["list", "list", "tuple", "array", "i32array"]
    if ex.noisy:
        forms += ["empty", "ragged", "float", "str", "none"]
    form = ex.draw(st.sampled_from(forms))
    if form == "tuple":
        return tuple(seq)
    if form == "array":
        return np.array([v for v in seq if I32_MIN <= v <= I32_MAX], dtype=np.int64)
    if form == "i32array":
        return np.array([v for v in seq if I32_MIN <= v <= I32_MAX], dtype=np.int32)
    if form == "empty":
        return []
    if form == "ragged":
        return [seq, [1, 2]]
    if form == "float":
        return [float(v) for v in seq[:3]] or [1.0]
    if form == "str":
        return "01"
    if form == "none":
        return None
    return seq


def mode(ex):
    if not ex.noisy:
        return ex.draw(st.sampled_from(["equal", "radial"]))
    return ex.draw(st.one_of(st.sampled_from(["equal", "radial", "equal", "radial", "Equal",
                                              "RADIAL", "", "equal\x00", "é"]),
                             st.text(max_size=8), st.sampled_from([None, b"equal", 0])))


def a_count(ex, lo, hi, extremes):
    """An integer argument from lo to hi, sometimes one of `extremes`; in a
    noisy example now and then a wrong kind."""
    return an_int(ex, ex.draw(st.one_of(st.integers(lo, hi), st.sampled_from(extremes))))


def a_weight(ex, usual):
    """A float argument: one of `usual` or any float; in a noisy example now
    and then a wrong kind."""
    return a_float(ex, ex.draw(st.one_of(st.sampled_from(usual), floats())))


def layout_cols(ex, c):
    """Columns of line weights for c codes: undirected, ordered or neither."""
    return near(ex, c * (c - 1) // 2, c * c, max(c * (c - 1) // 2 - 1, 0), c * (c - 1) // 2 + 1)


def key(ex, cols, n_codes):
    """A connection key for `cols` columns, mostly valid for n_codes codes."""
    return int_seq(ex, cols, n_codes), int_seq(ex, cols, n_codes)


def keyed(ex):
    """Sizes of a call by key: codes, units, dimensions, columns, and the key."""
    n_codes, units = ex.draw(st.integers(0, 12)), ex.draw(st.integers(0, MAX_SIDE))
    dims, cols = ex.draw(st.integers(0, 6)), ex.draw(st.integers(0, 40))
    return n_codes, units, dims, cols, key(ex, cols, n_codes)


# ---------------------------------------------------------------- functions


@st.composite
def zelm_correlation(draw):
    ex = Example(draw)
    n, d = draw(st.integers(0, MAX_SIDE)), draw(st.integers(0, 8))
    rows_c = near(ex, n, max(n - 1, 0), n + 1)
    cols_c = near(ex, d, d + 1, max(d - 1, 0))
    conf = a_float(ex, draw(st.one_of(st.floats(0, 1), floats())))
    args = [arr(ex, n, d), arr(ex, rows_c, cols_c)]
    if draw(st.booleans()):
        args.append(conf)
    return args, {}


@st.composite
def node_positions(draw):
    ex = Example(draw)
    c, units = draw(st.integers(0, 12)), draw(st.integers(0, MAX_SIDE))
    dims = draw(st.integers(0, 6))
    num_dims = dims_index(ex, dims)
    prow = near(ex, units, max(units - 1, 0), units + 1)
    return [arr(ex, units, layout_cols(ex, c), nonneg=True), arr(ex, prow, dims), num_dims], {}


@st.composite
def directed_node_positions(draw, pairs=False):
    ex = Example(draw)
    c, units = draw(st.integers(0, 10)), draw(st.integers(0, MAX_SIDE))
    if pairs and draw(st.booleans()):
        units -= units % 2
    dims = draw(st.integers(0, 6))
    num_dims = dims_index(ex, dims)
    cols = near(ex, c * c, c * c + 1, max(c * c - 1, 0))
    prow = near(ex, units, max(units - 1, 0), units + 1)
    args = [arr(ex, units, cols, nonneg=True), arr(ex, prow, dims), num_dims]
    if draw(st.booleans()):
        args.append(a_weight(ex, [2.0, 1.0, 0.0, -1.0]))
    return args, {}


@st.composite
def directed_node_positions_combine_pairs(draw):
    return draw(directed_node_positions(pairs=True))


@st.composite
def move_nodes_to_unit_circle(draw):
    ex = Example(draw)
    c, units, dims = draw(st.integers(0, 12)), draw(st.integers(0, MAX_SIDE)), draw(st.integers(0, 6))
    directed = draw(st.booleans())
    cols = c * c if directed else c * (c - 1) // 2
    cols = near(ex, cols, cols + 1)
    kw = {}
    if draw(st.booleans()):
        kw["dim_x"] = dims_index(ex, max(dims - 1, 0))
        kw["dim_y"] = dims_index(ex, max(dims - 1, 0))
    if draw(st.booleans()):
        kw["mode"] = mode(ex)
    kw["directed"] = maybe(ex, directed, st.sampled_from([1, None]))
    if draw(st.booleans()):
        kw["self_weight"] = a_weight(ex, [2.0, 0.0, -1.0])
    return [arr(ex, units, cols, nonneg=True), arr(ex, c, dims)], kw


@st.composite
def undirected_connection_key(draw):
    ex = Example(draw)
    args = [a_count(ex, -3, 80, [I32_MIN, -1])]
    if draw(st.booleans()):
        args.append(a_bool(ex))
    return args, {}


@st.composite
def directed_connection_key(draw):
    ex = Example(draw)
    return [a_count(ex, -3, 80, [I32_MIN, -1])], {}


@st.composite
def node_weights_by_key(draw):
    ex = Example(draw)
    n_codes, units = draw(st.integers(0, 12)), draw(st.integers(0, MAX_SIDE))
    cols = draw(st.integers(0, 40))
    f, t = key(ex, cols, n_codes)
    nc = near(ex, n_codes, a_count(ex, -2, 14, [I32_MIN, -1]))
    args = [arr(ex, units, near(ex, cols, cols + 1), nonneg=True), f, t, nc]
    if draw(st.booleans()):
        args.append(a_weight(ex, [2.0, 1.0, 0.0, -0.5]))
    return args, {}


@st.composite
def node_positions_by_key(draw):
    ex = Example(draw)
    n_codes, units, dims, cols, (f, t) = keyed(ex)
    nc = near(ex, n_codes, a_count(ex, -2, 14, [I32_MIN, -1]))
    num_dims = dims_index(ex, dims)
    prow = near(ex, units, units + 1)
    kw = {"from_": f, "to": t, "n_codes": nc}
    if draw(st.booleans()):
        kw["self_weight"] = a_weight(ex, [2.0, 0.0])
    return [arr(ex, units, cols, nonneg=True), arr(ex, prow, dims), num_dims], kw


@st.composite
def node_centroids_by_key(draw):
    ex = Example(draw)
    n_codes, units, dims, cols, (f, t) = keyed(ex)
    args = [arr(ex, units, cols, nonneg=True), arr(ex, n_codes, dims), f, t]
    if draw(st.booleans()):
        args.append(a_weight(ex, [2.0, 0.0]))
    return args, {}


@st.composite
def move_nodes_to_unit_circle_by_key(draw):
    ex = Example(draw)
    n_codes, units, dims, cols, (f, t) = keyed(ex)
    dx = dims_index(ex, max(dims - 1, 0))
    dy = dims_index(ex, max(dims - 1, 0))
    args = [arr(ex, units, cols, nonneg=True), arr(ex, n_codes, dims), dx, dy, mode(ex), f, t]
    if draw(st.booleans()):
        args.append(a_weight(ex, [2.0, 0.0]))
    return args, {}


@st.composite
def zelm_svd(draw):
    ex = Example(draw)
    return [arr(ex)], {}


@st.composite
def deflate(draw):
    ex = Example(draw)
    n, p = draw(st.integers(0, MAX_SIDE)), draw(st.integers(0, MAX_SIDE))
    q = near(ex, p, p + 1, max(p - 1, 0), draw(st.integers(0, MAX_SIDE)))
    return [arr(ex, n, p), vec(ex, q)], {}


def labels(ex, k):
    kk = near(ex, k, k + 1, max(k - 1, 0))
    names = ex.draw(st.lists(st.one_of(st.sampled_from(["A", "MR1", "", "é", "a\x00b"]), st.text(max_size=4)),
                             min_size=kk, max_size=kk))
    form = ex.draw(st.sampled_from(["list"] * 8 + (["tuple", "str", "mixed", "none"] if ex.noisy else [])))
    if form == "tuple":
        return tuple(names)
    if form == "str":
        return "AB"
    if form == "mixed":
        return names + [1]
    if form == "none":
        return None
    return names


@st.composite
def orthogonal_svd(draw, complete=False):
    ex = Example(draw)
    n, p = draw(st.integers(0, MAX_SIDE)), draw(st.integers(0, 20))
    k = draw(st.integers(0, p + 2))
    prow = near(ex, p, p + 1, max(p - 1, 0))
    return [arr(ex, n, p), arr(ex, prow, k), labels(ex, k)], {}


@st.composite
def complete_rotation(draw):
    return draw(orthogonal_svd(complete=True))


@st.composite
def means_rotation(draw):
    ex = Example(draw)
    n, p = draw(st.integers(0, MAX_SIDE)), draw(st.integers(0, 20))
    k = draw(st.integers(0, 4))
    valid = st.integers(0, max(n - 1, 0))
    if ex.noisy:
        idx = st.one_of(valid, valid, st.integers(-2, n + 2),
                        st.sampled_from([2**63, 2**64, 1.0, None, "1"]))
        group = st.one_of(st.lists(idx, max_size=8), st.lists(idx, max_size=8).map(tuple),
                          st.lists(valid, max_size=8).map(np.array), st.sampled_from([5, None, "ab"]))
        pair = st.one_of(st.tuples(group, group), st.tuples(group, group).map(list),
                         st.tuples(group), st.tuples(group, group, group),
                         st.sampled_from([3, None, "ab"]))
    else:
        group = st.one_of(st.lists(valid, min_size=1, max_size=8),
                          st.lists(valid, min_size=1, max_size=8).map(np.array))
        pair = st.one_of(st.tuples(group, group), st.tuples(group, group).map(list))
    pairs = draw(st.lists(pair, min_size=k, max_size=k))
    gp = maybe(ex, pairs, st.sampled_from([tuple(pairs), None, "x", np.array([1])]))
    return [arr(ex, n, p), gp], {}


@st.composite
def generalized_means_rotation(draw):
    ex = Example(draw)
    n, d, p = draw(st.integers(0, 30)), draw(st.integers(0, 8)), draw(st.integers(0, 6))
    has_y = a_bool(ex)
    cat = draw(st.booleans())

    def target(n):
        v = draw(matrix(n, ndim=1, noisy=ex.noisy))
        if cat and isinstance(v, np.ndarray) and draw(st.booleans()):
            rng = np.random.default_rng(draw(st.integers(0, 1000)))
            v = rng.integers(-1, 4, n).astype(float)
        return maybe(ex, v, wrong_array(1, ex.noisy))

    def cols():
        return int_seq(ex, draw(st.integers(0, 3)), p)

    def groups():
        return a_count(ex, -2, 6, [I32_MAX, I32_MIN])

    trows = near(ex, n, n + 1, max(n - 1, 0))
    args = [arr(ex, n, d), arr(ex, n, p), target(trows), cols(), cat, groups(),
            int_seq(ex, draw(st.sampled_from([0, 0, 0, 3, 10])), n), has_y,
            arr(ex, n, p), target(n), cols(), draw(st.booleans()), groups()]
    kw = {}
    if draw(st.booleans()):
        kw["n_lambda"] = a_count(ex, -2, 8, [I32_MIN, -1])
    if draw(st.booleans()):
        kw["k_folds"] = a_count(ex, -2, 12, [I32_MIN, I32_MAX])
    if draw(st.booleans()):
        kw["lasso_eps"] = a_weight(ex, [0.01, 0.0, -1.0, 1.0, 2.0])
    return args, kw


@st.composite
def ccd_window(draw):
    ex = Example(draw)
    c = draw(st.integers(0, 6))
    k = draw(st.integers(0, 5))
    conv = st.one_of(matrix(None, c, noisy=ex.noisy), matrix(None, c, noisy=ex.noisy),
                     matrix(None, c + 1, noisy=ex.noisy),
                     wrong_array(2, ex.noisy), st.builds(lambda: np.zeros((0, 0))))
    convs = draw(st.lists(conv, min_size=k, max_size=k))
    convs = maybe(ex, convs, st.sampled_from([tuple(convs), None, np.zeros((3, 3))]))
    args = [convs]
    kw = {}
    if draw(st.booleans()):
        kw["max_window"] = a_count(ex, -3, 60, [I32_MIN, -1, 0])
    if draw(st.booleans()):
        kw["min_overlap"] = a_count(ex, -3, 60, [I32_MIN, I32_MAX])
    return args, kw


@st.composite
def accumulate_stanza(draw):
    ex = Example(draw)
    codes = arr(ex, draw(st.integers(0, MAX_SIDE)), draw(st.integers(0, 30)))
    kw = {}
    window = st.one_of(st.integers(-2, 60), st.sampled_from(EXTREME_INTS[:4]))
    if draw(st.booleans()):
        kw["window_back"] = an_int(ex, draw(window))
    if draw(st.booleans()):
        kw["window_forward"] = an_int(ex, draw(window))
    if draw(st.booleans()):
        kw["binary"] = a_bool(ex)
    if draw(st.booleans()):
        kw["ordered"] = a_bool(ex)
    return [codes], kw


STRATEGIES = {
    name: globals()[name]()
    for name in [
        "zelm_correlation", "node_positions", "directed_node_positions",
        "directed_node_positions_combine_pairs", "move_nodes_to_unit_circle",
        "undirected_connection_key", "directed_connection_key", "node_weights_by_key",
        "node_positions_by_key", "node_centroids_by_key", "move_nodes_to_unit_circle_by_key",
        "zelm_svd", "deflate", "orthogonal_svd", "complete_rotation", "means_rotation",
        "generalized_means_rotation", "ccd_window", "accumulate_stanza",
    ]
}
