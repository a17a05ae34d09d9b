"""Boolean masks where group or index sequences belong are refused, naming
the function, the argument and the fix; every other sequence converts by the
int rule as before."""

import itertools
import re

import numpy as np
import pandas as pd
import pytest

import _libzelm as z

N, D = 24, 4
E2, E1 = np.empty((0, 0)), np.empty(0)

FORMS = {
    "list": lambda m: [bool(v) for v in m],
    "list of NumPy bools": lambda m: list(np.asarray(m)),
    "pandas Series": lambda m: pd.Series(m),
    "NumPy array": lambda m: np.asarray(m, dtype=bool),
}


@pytest.fixture
def data(rng):
    P = rng.normal(size=(N, D))
    X = rng.normal(size=(N, 3))
    t = X[:, 0] + 0.1 * rng.normal(size=N)
    return P, X, t


def gmr(data, x1=(0,), xs=(), y1=()):
    P, X, t = data
    return z.generalized_means_rotation(P, X, t, x1, False, 0, xs, False, E2, E1, y1, False, 0)


ROWS = np.arange(N) % 2 == 0          # the units of group a
COLS = np.array([True, False, False])  # the target column of the model

# (argument's path, kind of index, the mask, the call with the mask in place)
CASES = [
    ("group_pairs[0][0]", "row", ROWS, lambda d, m: z.means_rotation(d[0], [(m, [1, 3])])),
    ("group_pairs[0][1]", "row", ~ROWS, lambda d, m: z.means_rotation(d[0], [([0, 2], m)])),
    ("group_pairs[1][0]", "row", ROWS,
     lambda d, m: z.means_rotation(d[0], [([0, 2], [1, 3]), (m, [5, 7])])),
    ("x1_cols", "column", COLS, lambda d, m: gmr(d, x1=m)),
    ("x_subset", "row", ROWS, lambda d, m: gmr(d, xs=m)),
    ("y1_cols", "column", COLS, lambda d, m: gmr(d, y1=m)),
]


@pytest.mark.parametrize("form", FORMS.values(), ids=FORMS.keys())
@pytest.mark.parametrize("path, kind, mask, call", CASES, ids=[c[0] for c in CASES])
def test_mask_is_refused_with_function_argument_and_fix(data, form, path, kind, mask, call):
    function = "means_rotation" if path.startswith("group_pairs") else "generalized_means_rotation"
    message = (f"{function}: {path} holds booleans (a mask?); "
               f"pass {kind} indices such as numpy.flatnonzero(mask)")
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        call(data, form(mask))


def test_flatnonzero_of_the_mask_is_the_group(data):
    # the fix the message names gives the groups' own mean difference
    P = data[0]
    grp = pd.Series(["a"] * 12 + ["b"] * 12)
    res = z.means_rotation(P, [(np.flatnonzero(grp == "a"), np.flatnonzero(grp == "b"))])
    d = P[:12].mean(axis=0) - P[12:].mean(axis=0)
    np.testing.assert_allclose(np.abs(res["rotation"][:, 0]), np.abs(d) / np.linalg.norm(d),
                               rtol=1e-12)


@pytest.mark.parametrize("form", [list, tuple, np.array, pd.Series],
                         ids=["list", "tuple", "NumPy array", "pandas Series"])
def test_int_and_mixed_sequences_keep_the_int_rule(data, form):
    # True counts as 1 wherever an int does, unless every item is a boolean
    P = data[0]
    ref_mr = z.means_rotation(P, [([0, 1, 2, 4], [5, 6, 7])])
    mixed = z.means_rotation(P, [(form([0, True, 2, 4]), form([5, np.int64(6), 7]))])
    np.testing.assert_array_equal(mixed["rotation"], ref_mr["rotation"])
    ref_gmr = gmr(data, x1=[0, 1], xs=list(range(1, 20)))
    got = gmr(data, x1=form([0, True]), xs=form([True] + list(range(2, 20))))
    np.testing.assert_array_equal(got["rotation"], ref_gmr["rotation"])


def test_empty_sequences_are_not_masks(data):
    empty = np.zeros(0, dtype=bool)
    np.testing.assert_array_equal(gmr(data, xs=empty)["rotation"], gmr(data, xs=[])["rotation"])
    with pytest.raises(RuntimeError, match="^Mat::init\\(\\): requested size is not compatible "
                                           "with row vector layout$"):
        z.means_rotation(data[0], [(empty, [1])])


class EndlessTrue:
    """A sequence of booleans whose iterator never ends."""

    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        return True

    def __iter__(self):
        return itertools.repeat(True)


def test_endless_boolean_sequence_is_read_up_to_its_length(data):
    with pytest.raises(ValueError, match=r"^generalized_means_rotation: x_subset holds booleans"):
        gmr(data, xs=EndlessTrue(5))
    with pytest.raises(ValueError, match=r"^means_rotation: group_pairs\[0\]\[0\] holds booleans"):
        z.means_rotation(data[0], [(EndlessTrue(5), [1])])


@pytest.mark.parametrize("call, exc, msg", [
    # booleans among other items, or not items of the sequence: as before
    (lambda P: z.means_rotation(P, [(EndlessTrue(2**62), [1])]), RuntimeError,
     "^arma::memory::acquire\\(\\): requested size is too large$"),  # no read of 2**62 items
    (lambda P: z.means_rotation(P, [([True, 2.0], [1])]), RuntimeError, "^std::bad_cast$"),
    (lambda P: z.means_rotation(P, [(True, [1])]), RuntimeError, "^std::bad_cast$"),
    (lambda P: z.generalized_means_rotation(P, P, P[:, 0], np.ones((2, 2), bool), False, 0, [],
                                            False, E2, E1, [], False, 0),
     TypeError, "incompatible function arguments"),
])
def test_other_bad_sequences_fail_as_before(data, call, exc, msg):
    with pytest.raises(exc, match=msg):
        call(data[0])
