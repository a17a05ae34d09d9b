"""Identical arguments give bit-identical results, for every function,
whether the arrays are writable or read-only."""

import numpy as np
import pytest

import _libzelm as z
import small_calls

RETURNING = [c for c in small_calls.CALLS if c[3] is None]


def bits(result):
    """Everything of a result, down to the bytes of its arrays."""
    if isinstance(result, dict):
        return [(k, bits(v)) for k, v in result.items()]
    if isinstance(result, (tuple, list)):
        return [bits(v) for v in result]
    if isinstance(result, np.ndarray):
        return (result.dtype.str, result.shape, result.tobytes())
    return (type(result).__name__, repr(result))


def test_every_function_has_a_returning_call():
    assert sorted({c[0] for c in RETURNING}) == small_calls.FUNCTIONS


@pytest.mark.parametrize("case", RETURNING, ids=[c[0] for c in RETURNING])
def test_small_call_twice_is_bit_identical(case):
    assert bits(small_calls.call(z, case)) == bits(small_calls.call(z, case))


def _read_only(value, kind):
    """`value` with every array in it made read-only the way `kind` does."""
    if isinstance(value, list):
        return [_read_only(v, kind) for v in value]
    if not isinstance(value, np.ndarray) or value.dtype != np.float64:
        return value
    if kind == "flag":
        out = value.copy()
        out.flags.writeable = False
    elif kind == "frombuffer":
        out = np.frombuffer(value.tobytes(), dtype=np.float64).reshape(value.shape)
    else:  # broadcast_to: a read-only view of a writable array
        out = np.broadcast_to(value, value.shape)
    assert not out.flags.writeable
    return out


@pytest.mark.parametrize("kind", ["flag", "frombuffer", "broadcast_to"])
def test_read_only_arrays_give_the_writable_result(kind):
    for name, args, kwargs, _ in RETURNING:
        ro_args = tuple(_read_only(a, kind) for a in args)
        fn = getattr(z, name)
        assert bits(fn(*ro_args, **kwargs)) == bits(fn(*args, **kwargs)), name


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


LARGER = larger_calls(np.random.default_rng(20261216))


@pytest.mark.parametrize("name, args", LARGER, ids=[c[0] for c in LARGER])
def test_larger_call_twice_is_bit_identical(name, args):
    fn = getattr(z, name)
    assert bits(fn(*args)) == bits(fn(*args))
