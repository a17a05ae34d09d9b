"""Small calls of every _libzelm function: one that returns and several that
fail on their way through conversion, the binding's checks, the core's
checks and the linear algebra library's checks.

CALLS holds (function name, args, kwargs, expected exception or None). Used
by the leak, determinism, threads and valgrind checks, which need the same
calls to be cheap and repeatable; larger_calls gives calls of a few hundred
units, and bits() everything of a result down to the bytes of its arrays.
"""

import numpy as np

rng = np.random.default_rng(7)

NAN = float("nan")
E2, EV = np.empty((0, 0)), np.empty(0)

P = rng.standard_normal((12, 4))                           # points, 12 units x 4 dims
LW_U = rng.integers(0, 3, (12, 10)).astype(float)          # 5 codes, undirected
LW_D = rng.integers(0, 3, (12, 25)).astype(float)          # 5 codes, ordered
NODES = rng.standard_normal((5, 3))
KEY_U = ([0, 0, 1, 0, 1, 2, 0, 1, 2, 3], [1, 2, 2, 3, 3, 3, 4, 4, 4, 4])
CODES = rng.integers(0, 2, (20, 6)).astype(float)
CONVS = [rng.integers(0, 2, (30, 4)).astype(float), rng.integers(0, 2, (25, 4)).astype(float)]
X = np.column_stack([rng.standard_normal(12), rng.standard_normal((12, 2))])
T = X[:, 0] * 2 + rng.standard_normal(12) * 0.1
GROUPS = [([0, 1, 2, 3], [4, 5, 6, 7])]


def with_nan(a):
    b = a.copy()
    b.flat[0] = NAN
    return b


CALLS = [
    ("zelm_correlation", (P, P + 0.1 * rng.standard_normal(P.shape)), {}, None),
    ("zelm_correlation", (P, P[:5]), {}, IndexError),
    ("zelm_correlation", (P[:2], P[:2]), {}, ValueError),
    ("zelm_correlation", ("x", P), {}, TypeError),

    ("node_positions", (LW_U, P, 2), {}, None),
    ("node_positions", (with_nan(LW_U), P, 2), {}, ValueError),
    ("node_positions", (LW_U, P, 9), {}, IndexError),
    ("node_positions", (LW_U[:, :7], P, 2), {}, ValueError),

    ("directed_node_positions", (LW_D, P, 2), {"self_weight": 1.0}, None),
    ("directed_node_positions", (LW_D, P, 2), {"self_weight": -1.0}, ValueError),
    ("directed_node_positions", (LW_D, P[:5], 2), {}, RuntimeError),

    ("directed_node_positions_combine_pairs", (LW_D, P[:, :2], 2), {}, None),
    ("directed_node_positions_combine_pairs", (LW_D[:11], P[:11, :2], 2), {}, IndexError),
    ("directed_node_positions_combine_pairs", (LW_D, P, 2), {}, RuntimeError),

    ("move_nodes_to_unit_circle", (LW_U, NODES), {}, None),
    ("move_nodes_to_unit_circle", (LW_D, NODES), {"mode": "radial", "directed": True}, None),
    ("move_nodes_to_unit_circle", (LW_U, NODES), {"mode": "Equal"}, ValueError),
    ("move_nodes_to_unit_circle", (LW_U, NODES), {"dim_x": -1}, ValueError),
    ("move_nodes_to_unit_circle", (LW_U, NODES), {"dim_x": 1, "dim_y": 1}, ValueError),

    ("undirected_connection_key", (7,), {"diagonal": True}, None),
    ("undirected_connection_key", (-1,), {}, ValueError),
    ("undirected_connection_key", (2**31,), {}, TypeError),

    ("directed_connection_key", (6,), {}, None),
    ("directed_connection_key", (46341,), {}, ValueError),

    ("node_weights_by_key", (LW_U, *KEY_U, 5), {}, None),
    ("node_weights_by_key", (LW_U, *KEY_U, 3), {}, ValueError),
    ("node_weights_by_key", (LW_U, [0, -1], [1, 2], 5), {}, ValueError),
    ("node_weights_by_key", (LW_U, [0], [1, 2], 5), {}, ValueError),

    ("node_positions_by_key", (LW_U, P, 2, *KEY_U, 5), {}, None),
    ("node_positions_by_key", (LW_U, with_nan(P), 2, *KEY_U, 5), {}, ValueError),
    ("node_positions_by_key", (LW_U, P, 7, *KEY_U, 5), {}, IndexError),

    ("node_centroids_by_key", (LW_U, NODES, *KEY_U), {}, None),
    ("node_centroids_by_key", (LW_U, NODES[:3], *KEY_U), {}, ValueError),

    ("move_nodes_to_unit_circle_by_key", (LW_U, NODES, 0, 2, "radial", *KEY_U), {}, None),
    ("move_nodes_to_unit_circle_by_key", (LW_U, NODES, 0, 5, "equal", *KEY_U), {}, ValueError),
    ("move_nodes_to_unit_circle_by_key", (LW_U, NODES, 0, 1, "equal", [0], [1]), {}, ValueError),

    ("zelm_svd", (P,), {}, None),
    ("zelm_svd", (P[:2],), {}, None),
    ("zelm_svd", (with_nan(P),), {}, ValueError),
    ("zelm_svd", (P[0],), {}, TypeError),

    ("deflate", (P, np.array([0.5, 0.5, 0.5, 0.5])), {}, None),
    ("deflate", (P, np.ones(3)), {}, RuntimeError),

    ("orthogonal_svd", (P, np.eye(4)[:, :2], ["A", "B"]), {}, None),
    ("orthogonal_svd", (P, np.eye(4)[:, :2], ["A"]), {}, RuntimeError),
    ("orthogonal_svd", (P, np.ones((4, 5)), list("ABCDE")), {}, IndexError),

    ("complete_rotation", (P, np.eye(4)[:, :2], ["GMR1", "GMR2"]), {}, None),
    ("complete_rotation", (with_nan(P), np.eye(4)[:, :1], ["A"]), {}, ValueError),
    ("complete_rotation", (P[:, :3], np.eye(4)[:, :1], ["A"]), {}, RuntimeError),

    ("means_rotation", (P, GROUPS), {}, None),
    ("means_rotation", (P, []), {}, RuntimeError),
    ("means_rotation", (P, [([0, 1], [99])]), {}, IndexError),
    ("means_rotation", (P, [([0, 1.0], [2])]), {}, RuntimeError),
    ("means_rotation", (P, [([0], [1], [2])]), {}, RuntimeError),
    ("means_rotation", (P, tuple(GROUPS)), {}, TypeError),
    ("means_rotation", (P, [(np.arange(12) < 4, [4, 5])]), {}, ValueError),  # a mask

    ("generalized_means_rotation",
     (P, X, T, [0], False, 0, [], False, E2, EV, [], False, 0), {"n_lambda": 4, "k_folds": 3}, None),
    ("generalized_means_rotation",
     (P, X[:, :1], T, [0], False, 0, [], True, X[:, :1], X[:, 1], [0], False, 0), {}, None),
    ("generalized_means_rotation",
     (P, X, T, [0], True, 1, [], False, E2, EV, [], False, 0), {}, RuntimeError),
    ("generalized_means_rotation",
     (P, X, T, [7], False, 0, [], False, E2, EV, [], False, 0), {}, IndexError),
    ("generalized_means_rotation",
     (P, X, T, [0], False, 0, [-1], False, E2, EV, [], False, 0), {}, IndexError),
    ("generalized_means_rotation",
     (P, X, T, [0], False, 0, [True] * 12, False, E2, EV, [], False, 0), {}, ValueError),

    ("ccd_window", (CONVS,), {"max_window": 5, "min_overlap": 3}, None),
    ("ccd_window", ([CONVS[0], CONVS[1][:, :3]],), {"max_window": 5, "min_overlap": 3}, RuntimeError),
    ("ccd_window", ([CONVS[0], "x"],), {}, TypeError),
    ("ccd_window", (tuple(CONVS),), {}, TypeError),

    ("accumulate_stanza", (CODES,), {"window_back": 3, "window_forward": 1, "binary": False}, None),
    ("accumulate_stanza", (CODES,), {"window_back": 2**31 - 1, "ordered": True}, None),
    ("accumulate_stanza", (CODES,), {"window_back": -1}, ValueError),
    ("accumulate_stanza", (CODES,), {"binary": 1}, TypeError),
]

FUNCTIONS = sorted({c[0] for c in CALLS})


def call(module, case):
    """Runs one case; returns the result, or the exception when one was expected."""
    name, args, kwargs, expected = case
    fn = getattr(module, name)
    if expected is None:
        return fn(*args, **kwargs)
    try:
        fn(*args, **kwargs)
    except expected as exc:
        return exc
    raise AssertionError(f"{name}{args!r:.200} did not raise {expected.__name__}")


def bits(result):
    """Everything of a result, down to the bytes of its arrays."""
    if isinstance(result, dict):
        return [(k, bits(v)) for k, v in result.items()]
    if isinstance(result, (tuple, list)):
        return [bits(v) for v in result]
    if isinstance(result, np.ndarray):
        return (result.dtype.str, result.shape, result.tobytes())
    return (type(result).__name__, repr(result))


def larger_calls(rng):
    """Calls of a few hundred units: sizes beyond those of the small calls."""
    n, d, c = 400, 12, 14
    lw_u = rng.integers(0, 4, (n, c * (c - 1) // 2)).astype(float)
    lw_d = rng.integers(0, 4, (n, c * c)).astype(float)
    pts = rng.standard_normal((n, d))
    X = rng.standard_normal((n, 6))
    t = X[:, 0] + 0.3 * rng.standard_normal(n)
    e2, ev = np.empty((0, 0)), np.empty(0)
    return [
        ("zelm_svd", (pts,)),
        ("zelm_correlation", (pts, pts + rng.standard_normal(pts.shape))),
        ("node_positions", (lw_u, pts, d)),
        ("directed_node_positions_combine_pairs", (lw_d, pts, d)),
        ("accumulate_stanza", (rng.integers(0, 2, (n, 30)).astype(float), 4, 2, False)),
        ("ccd_window", ([rng.integers(0, 2, (300, 10)).astype(float) for _ in range(3)], 30, 5)),
        ("means_rotation", (pts, [(list(range(0, 100)), list(range(100, 250)))])),
        ("complete_rotation", (pts, np.linalg.qr(rng.standard_normal((d, 2)))[0], ["A", "B"])),
        ("generalized_means_rotation",
         (pts, X, t, [0], False, 0, [], False, e2, ev, [], False, 0)),
    ]
