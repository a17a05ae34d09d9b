"""Identical arguments give bit-identical results, for every function,
whether the arrays are writable or read-only."""

import numpy as np
import pytest

import _libzelm as z
import small_calls
from small_calls import bits, larger_calls

RETURNING = [c for c in small_calls.CALLS if c[3] is None]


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


LARGER = larger_calls(np.random.default_rng(20261216))


@pytest.mark.parametrize("name, args", LARGER, ids=[c[0] for c in LARGER])
def test_larger_call_twice_is_bit_identical(name, args):
    fn = getattr(z, name)
    assert bits(fn(*args)) == bits(fn(*args))
