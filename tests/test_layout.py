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

def reference_stanza(codes, window_back, window_forward, binary, ordered):
    """The accumulation written out directly: window sums per focal row."""
    N, n = codes.shape
    iu, ju = np.triu_indices(n, 1)
    order = np.lexsort((iu, ju))
    iu, ju = iu[order], ju[order]
    out = np.zeros((N, n * n if ordered else len(iu)))
    for i in range(N):
        if window_back == UNBOUNDED:
            first = 0
        elif window_back == 0:
            first = i
        else:
            first = max(0, i - window_back + 1)
        if ordered:
            f = codes[i]
            g = codes[first:i].sum(axis=0) if first < i else np.zeros(n)
            half = 0.5 * np.outer(f, f)
            np.fill_diagonal(half, 0.0)
            out[i] = (np.outer(g, f) + half).ravel(order="F")
            continue
        if window_forward == UNBOUNDED or i + window_forward >= N:
            last = N - 1
        elif window_forward <= 0:
            last = i
        else:
            last = i + window_forward
        s = codes[first:last + 1].sum(axis=0)
        u = s[iu] * s[ju]
        h = (last - first) - window_forward
        if window_back > 1 and i > 0 and h > 0:
            head = codes[first:first + h].sum(axis=0)
            u = u - head[iu] * head[ju]
        if window_forward > 0 and last > i:
            tail = codes[i + 1:last + 1].sum(axis=0)
            u = u - tail[iu] * tail[ju]
        out[i] = u
    if binary:
        out[out > 0] = 1.0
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
