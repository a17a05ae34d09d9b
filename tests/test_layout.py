"""Connection keys and stanza-window accumulation."""

import numpy as np
import pytest

import _libzelm as z

UNBOUNDED = 2147483647


# ----------------------------------------------------------- connection keys

@pytest.mark.parametrize("call, frm, to", [
    (lambda: z.undirected_connection_key(4), [0, 0, 1, 0, 1, 2], [1, 2, 2, 3, 3, 3]),
    (lambda: z.undirected_connection_key(3, True), [0, 0, 1, 0, 1, 2], [0, 1, 1, 2, 2, 2]),
    (lambda: z.directed_connection_key(3), [0, 1, 2] * 3, [0, 0, 0, 1, 1, 1, 2, 2, 2]),
    (lambda: z.undirected_connection_key(1), [], []),
    (lambda: z.undirected_connection_key(1, diagonal=True), [0], [0]),
    (lambda: z.directed_connection_key(1), [0], [0]),
    (lambda: z.undirected_connection_key(0, True), [], []),
    (lambda: z.directed_connection_key(0), [], []),
])
def test_keys(call, frm, to):
    key = call()
    assert isinstance(key, tuple) and len(key) == 2
    for arr, want in zip(key, (frm, to)):
        assert arr.dtype == np.int64 and arr.ndim == 1
        np.testing.assert_array_equal(arr, want)


@pytest.mark.parametrize("n", [2, 5, 13])
def test_keys_match_matrix_layouts(n):
    # undirected: strict upper triangle read column by column; ordered: the
    # n x n (ground, response) matrix vectorised column by column
    rows, cols = np.triu_indices(n, 1)
    order = np.lexsort((rows, cols))
    frm, to = z.undirected_connection_key(n)
    np.testing.assert_array_equal(frm, rows[order])
    np.testing.assert_array_equal(to, cols[order])
    rows, cols = np.triu_indices(n)
    order = np.lexsort((rows, cols))
    frm, to = z.undirected_connection_key(n, True)
    np.testing.assert_array_equal(frm, rows[order])
    np.testing.assert_array_equal(to, cols[order])
    g, r = np.meshgrid(np.arange(n), np.arange(n))
    frm, to = z.directed_connection_key(n)
    np.testing.assert_array_equal(frm, g.ravel())
    np.testing.assert_array_equal(to, r.ravel())


@pytest.mark.parametrize("call, exc, match", [
    (lambda: z.undirected_connection_key(-1), ValueError,
     "^undirected_connection_key: n_codes must be >= 0, got -1$"),
    (lambda: z.directed_connection_key(-7), ValueError,
     "^directed_connection_key: n_codes must be >= 0, got -7$"),
    (lambda: z.undirected_connection_key(65537), ValueError,
     "^undirected_connection_key: n_codes 65537 gives 2147516416 columns, more than 2147483647$"),
    (lambda: z.undirected_connection_key(65536, True), ValueError,
     "^undirected_connection_key: n_codes 65536 gives 2147516416 columns"),
    (lambda: z.directed_connection_key(46341), ValueError,
     "^directed_connection_key: n_codes 46341 gives 2147488281 columns"),
    # representable counts whose arrays cannot fit in memory
    (lambda: z.undirected_connection_key(65536), MemoryError, None),
    (lambda: z.directed_connection_key(46340), MemoryError, None),
])
def test_key_errors(call, exc, match):
    with pytest.raises(exc, match=match):
        call()


# ------------------------------------------------------ stanza accumulation

def window_parts(codes, window_back, window_forward, ordered):
    """Per focal row, the column sums that enter its row, each summed
    directly over its own lines: (s, head, tail) in the undirected mode
    (None for a part that is not removed), (g, f) in the ordered mode."""
    N, n = codes.shape
    for i in range(N):
        if window_back == UNBOUNDED:
            first = 0
        elif window_back == 0:
            first = i
        else:
            first = max(0, i - window_back + 1)
        if ordered:
            yield codes[first:i].sum(axis=0) if first < i else np.zeros(n), codes[i]
            continue
        if window_forward == UNBOUNDED or i + window_forward >= N:
            last = N - 1
        elif window_forward <= 0:
            last = i
        else:
            last = i + window_forward
        h = (last - first) - window_forward
        head = tail = None
        if window_back > 1 and i > 0 and h > 0:
            head = codes[first:first + h].sum(axis=0)
        if window_forward > 0 and last > i:
            tail = codes[i + 1:last + 1].sum(axis=0)
        yield codes[first:last + 1].sum(axis=0), head, tail


def pair_index(n):
    """(k, j) of the undirected columns: pair k < j at j(j-1)/2 + k."""
    k, j = np.triu_indices(n, 1)
    order = np.lexsort((k, j))
    return k[order], j[order]


def reference_stanza(codes, window_back, window_forward, binary, ordered):
    """The accumulation written out directly: window sums per focal row."""
    N, n = codes.shape
    k, j = pair_index(n)
    out = np.zeros((N, n * n if ordered else len(k)))
    for i, parts in enumerate(window_parts(codes, window_back, window_forward, ordered)):
        if ordered:
            g, f = parts
            half = 0.5 * np.outer(f, f)
            np.fill_diagonal(half, 0.0)
            out[i] = (np.outer(g, f) + half).ravel(order="F")
            continue
        s, head, tail = parts
        u = s[k] * s[j]
        if head is not None:
            u = u - head[k] * head[j]
        if tail is not None:
            u = u - tail[k] * tail[j]
        out[i] = u
    if binary:
        out[out > 0] = 1.0
    return out


def rounding_bound(codes, window_back, window_forward, ordered):
    """Per entry, a bound on the rounding error of the direct computation:
    a sum over w lines is exact to about w ulps of the sum of the
    magnitudes, and the pair products carry that into each term."""
    N, n = codes.shape
    k, j = pair_index(n)
    mag = np.abs(codes)
    out = np.zeros((N, n * n if ordered else len(k)))
    eps = np.finfo(float).eps
    for i, parts in enumerate(window_parts(mag, window_back, window_forward, ordered)):
        lines = min(N, i + 1 if window_back == UNBOUNDED else max(window_back, 1)) + (
            0 if ordered else min(N, window_forward))
        if ordered:
            g, f = parts
            terms = (np.outer(g, f) + 0.5 * np.outer(f, f)).ravel(order="F")
        else:
            terms = sum(p[k] * p[j] for p in parts if p is not None)
        out[i] = 8 * (lines + 2) * eps * terms
    return out


ABC = np.array([[1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 0]], dtype=float)


@pytest.mark.parametrize("kwargs, expect", [
    (dict(window_back=2), [[0, 0, 0], [1, 0, 0], [0, 0, 1], [1, 1, 1]]),
    (dict(window_back=2, binary=True), [[0, 0, 0], [1, 0, 0], [0, 0, 1], [1, 1, 1]]),
    (dict(window_back=1), [[0, 0, 0], [0, 0, 0], [0, 0, 0], [1, 0, 0]]),
    (dict(window_back=UNBOUNDED), [[0, 0, 0], [1, 0, 0], [0, 1, 1], [3, 1, 1]]),
    (dict(window_back=2, window_forward=1), [[1, 0, 0], [1, 1, 1], [1, 1, 2], [1, 1, 1]]),
    (dict(window_back=3, window_forward=2), [[1, 1, 0], [3, 1, 1], [3, 2, 2], [2, 1, 2]]),
    (dict(window_back=2, ordered=True),
     [[0] * 9, [0, 0, 0, 1, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0, 1, 0],
      [0, 0.5, 1, 0.5, 0, 1, 0, 0, 0]]),
    (dict(window_back=1, ordered=True), [[0] * 9] * 3 + [[0, 0.5, 0, 0.5, 0, 0, 0, 0, 0]]),
    (dict(window_back=UNBOUNDED, ordered=True), None),
])
def test_stanza_worked_examples(kwargs, expect):
    kwargs.setdefault("binary", False)
    got = z.accumulate_stanza(ABC, **kwargs)
    if expect is None:  # only row 3 is documented for the unbounded ordered window
        np.testing.assert_array_equal(got[3], [1, 1.5, 1, 1.5, 1, 1, 0, 0, 0])
    else:
        np.testing.assert_array_equal(got, expect)


def test_stanza_defaults():
    got = z.accumulate_stanza(ABC)
    np.testing.assert_array_equal(got, z.accumulate_stanza(ABC, 1, 0, True, False))
    np.testing.assert_array_equal(got, [[0, 0, 0]] * 3 + [[1, 0, 0]])


def test_binary_turns_halves_and_counts_into_one():
    got = z.accumulate_stanza(ABC, UNBOUNDED, ordered=True)
    np.testing.assert_array_equal(got[3], [1, 1, 1, 1, 1, 1, 0, 0, 0])
    assert set(np.unique(z.accumulate_stanza(ABC, UNBOUNDED))) <= {0.0, 1.0}


@pytest.mark.parametrize("window_forward", [0, 1, 5, UNBOUNDED])
def test_ordered_ignores_forward_window(window_forward):
    np.testing.assert_array_equal(
        z.accumulate_stanza(ABC, 3, window_forward, False, True),
        z.accumulate_stanza(ABC, 3, 0, False, True))


@pytest.fixture
def coded_lines(rng):
    return (rng.random((60, 6)) < 0.3).astype(float)


WINDOWS = [(0, 0), (1, 0), (2, 0), (4, 0), (4, 2), (7, 3), (30, 1), (40, 40), (100, 0),
           (UNBOUNDED, 0), (UNBOUNDED, 3), (2, UNBOUNDED), (UNBOUNDED, UNBOUNDED),
           (5, UNBOUNDED - 1), (UNBOUNDED - 1, 0)]


@pytest.mark.parametrize("wb, wf", WINDOWS)
@pytest.mark.parametrize("ordered", [False, True])
def test_stanza_equals_direct_summation(coded_lines, wb, wf, ordered):
    # integer-valued codes: the counts must be exact
    got = z.accumulate_stanza(coded_lines, wb, wf, False, ordered)
    np.testing.assert_array_equal(got, reference_stanza(coded_lines, wb, wf, False, ordered))
    np.testing.assert_array_equal(z.accumulate_stanza(coded_lines, wb, wf, True, ordered),
                                  reference_stanza(coded_lines, wb, wf, True, ordered))


@pytest.mark.parametrize("wb, wf", [(3, 1), (25, 4), (UNBOUNDED, 2)])
def test_stanza_real_valued_codes(rng, wb, wf):
    codes = rng.normal(size=(80, 5))
    got = z.accumulate_stanza(codes, wb, wf, False, False)
    np.testing.assert_allclose(got, reference_stanza(codes, wb, wf, False, False),
                               rtol=1e-12, atol=1e-11)


ISSUE_CASES = [
    # a NaN, an Inf or a huge value on line 0 leaves the window of row 1
    ("nan", 18, 0, UNBOUNDED, False, np.s_[:3, 0], [np.nan, 33.0, 31.0]),
    ("nan", 18, 17, 0, False, np.s_[17, 0], 33.0),
    ("inf", 21, 0, UNBOUNDED, False, np.s_[:3, 0], [np.inf, 39.0, 37.0]),
    ("huge", 18, 17, 0, False, np.s_[17, 0], 0.33),
    # ordered: line 0 is no ground for row 18
    ("huge", 19, 18, 0, True, np.s_[18], [0.17, 0.175, 0.175, 0.17]),
]


@pytest.mark.parametrize("kind, lines, wb, wf, ordered, where, expect", ISSUE_CASES,
                         ids=["nan-forward-unbounded", "nan-back-17", "inf-forward-unbounded",
                              "huge-back-17", "huge-ordered-back-18"])
def test_stanza_lines_that_left_the_window_leave_no_trace(kind, lines, wb, wf, ordered, where,
                                                          expect):
    if kind == "huge":
        codes = np.full((lines, 2), 0.1)
        codes[0] = 1e16
    else:
        codes = np.ones((lines, 2))
        codes[0, 1] = np.nan if kind == "nan" else np.inf
    got = z.accumulate_stanza(codes, wb, wf, False, ordered)[where]
    np.testing.assert_allclose(got, expect, rtol=1e-14, atol=1e-14)


@pytest.fixture
def mixed_lines(rng):
    """Codes mixing ordinary, huge and tiny values with a few NaN and
    +-Inf cells, each code column holding at most one non-finite cell."""
    N, n = 240, 6
    codes = rng.choice([0.0, 0.0, 1.0, 0.5, -2.0, 3.25], size=(N, n))
    cells = rng.choice(N * n, size=60, replace=False)
    codes.flat[cells[:30]] = rng.choice([-1.0, 1.0], 30) * 10.0 ** rng.uniform(60, 100, 30)
    codes.flat[cells[30:]] = rng.choice([-1.0, 1.0], 30) * 10.0 ** rng.uniform(-40, -20, 30)
    codes[30, 0] = np.nan
    codes[125, 1] = np.inf
    codes[180, 2] = -np.inf
    codes[200, 4] = np.nan
    return codes


MIXED_WINDOWS = [(wb, wf, False) for wb in (1, 16, 17, 100, UNBOUNDED)
                 for wf in (0, 17, UNBOUNDED)]
MIXED_WINDOWS += [(wb, 0, True) for wb in (1, 16, 17, 100, UNBOUNDED)]


@pytest.mark.parametrize("wb, wf, ordered", MIXED_WINDOWS)
@pytest.mark.filterwarnings("ignore:invalid value:RuntimeWarning")  # Inf - Inf, 0 * Inf
def test_stanza_every_row_is_its_own_window_sum(mixed_lines, wb, wf, ordered):
    want = reference_stanza(mixed_lines, wb, wf, False, ordered)
    tol = rounding_bound(mixed_lines, wb, wf, ordered)
    got = z.accumulate_stanza(mixed_lines, wb, wf, False, ordered)
    # non-finite values reach exactly the rows whose window holds them
    np.testing.assert_array_equal(np.isnan(got), np.isnan(want))
    np.testing.assert_array_equal(got[np.isinf(want)], want[np.isinf(want)])
    finite = np.isfinite(want)
    assert np.isfinite(got[finite]).all()
    assert (np.abs(got - want)[finite] <= tol[finite]).all()
    assert np.isinf(want).any() and np.isnan(want).any() and (np.abs(want) > 1e100).any()

    # binary: entries > 0 become 1; where the sign is within rounding, either
    got_b = z.accumulate_stanza(mixed_lines, wb, wf, True, ordered)
    np.testing.assert_array_equal(np.isnan(got_b), np.isnan(want))
    pos, neg = want > tol, want < -tol
    assert (got_b[pos] == 1.0).all()
    np.testing.assert_array_equal(got_b[neg], got[neg])
    unsure = finite & ~pos & ~neg
    assert ((got_b[unsure] == 1.0) | (np.abs(got_b[unsure]) <= tol[unsure])).all()


def test_stanza_shapes_of_degenerate_tables():
    assert z.accumulate_stanza(np.zeros((0, 4))).shape == (0, 6)
    assert z.accumulate_stanza(np.zeros((0, 4)), ordered=True).shape == (0, 16)
    assert z.accumulate_stanza(np.ones((5, 1))).shape == (5, 0)
    assert z.accumulate_stanza(np.ones((5, 0))).shape == (5, 0)
    np.testing.assert_array_equal(z.accumulate_stanza(np.ones((2, 1)), 2, ordered=True,
                                                      binary=False), [[0.0], [1.0]])


def test_stanza_non_finite_codes_propagate():
    codes = ABC.copy()
    codes[1, 0] = np.nan
    got = z.accumulate_stanza(codes, 2, 0, True, False)
    assert np.isnan(got[1, 0]) and np.isnan(got[2, 0])  # NaN is left as it is
    np.testing.assert_array_equal(got[3], [1, 1, 1])


@pytest.mark.parametrize("kwargs, exc, match", [
    (dict(window_back=-1), ValueError, "^accumulate_stanza: window_back must be >= 0, got -1$"),
    (dict(window_forward=-2), ValueError,
     "^accumulate_stanza: window_forward must be >= 0, got -2$"),
])
def test_stanza_rejects_negative_windows(kwargs, exc, match):
    with pytest.raises(exc, match=match):
        z.accumulate_stanza(ABC, **kwargs)


def test_stanza_column_count_limits():
    with pytest.raises(ValueError, match="^accumulate_stanza: 46341 codes give 2147488281 "
                                         "columns, more than 2147483647$"):
        z.accumulate_stanza(np.zeros((1, 46341)), ordered=True)
    with pytest.raises(ValueError, match="65537 codes give 2147516416 columns"):
        z.accumulate_stanza(np.zeros((1, 65537)))
    # representable, but far beyond this machine's memory
    with pytest.raises(MemoryError):
        z.accumulate_stanza(np.zeros((20, 46340)), ordered=True)
