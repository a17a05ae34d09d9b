"""zelm_correlation and ccd_window against independent NumPy / SciPy forms."""

import math

import numpy as np
import pytest
from scipy import stats

import _libzelm as z

NAN = float("nan")
Q975_ACKLAM = 1.959963986120195


# --------------------------------------------------------------------------
# zelm_correlation
# --------------------------------------------------------------------------


def pairwise_r(points, centroids):
    """Pearson r per dimension of the full pairwise-difference tables."""
    n, d = points.shape
    a, b = np.triu_indices(n, 1)  # a < b, a running slowest
    dp = points[a] - points[b]
    dc = centroids[a][:, :d] - centroids[b][:, :d]
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.array([np.corrcoef(dp[:, j], dc[:, j])[0, 1] for j in range(d)])


def fisher_rows(r, n, q):
    se = 1.0 / math.sqrt(n * (n - 1) / 2 - 3)
    with np.errstate(invalid="ignore", divide="ignore"):
        zz = np.arctanh(r)
        return np.column_stack([r, np.tanh(zz - se * q), np.tanh(zz + se * q)])


def test_correlation_worked_example():
    points = np.array([[0, 1], [1, 0], [2, 2], [3, 1]], float)
    centroids = np.array([[0.5, 1], [1, 0.5], [2.5, 1], [2.5, 1.5]])
    out = z.zelm_correlation(points, centroids)
    assert out.shape == (2, 3)
    expected = [[0.745356, -0.167567, 0.970101], [0.426401, -0.588975, 0.919700]]
    np.testing.assert_allclose(out, expected, atol=5e-7)
    # the interval uses the pair count: P = 6, se = 1/sqrt(3)
    np.testing.assert_allclose(out, fisher_rows(out[:, 0], 4, Q975_ACKLAM), rtol=1e-14)


@pytest.mark.parametrize(
    "n, d, offset, noise",
    [(5, 1, 0.0, 1.0), (17, 3, 0.0, 0.3), (60, 4, 1e4, 0.5), (200, 6, -3.0, 2.0),
     (301, 2, 0.0, 0.05)],
)
def test_correlation_matches_pairwise_tables(rng, n, d, offset, noise):
    points = offset + rng.normal(size=(n, d)) * rng.uniform(0.1, 10, size=d)
    centroids = points + noise * rng.normal(size=(n, d))
    out = z.zelm_correlation(points, centroids)
    np.testing.assert_allclose(out[:, 0], pairwise_r(points, centroids), rtol=1e-10)
    np.testing.assert_allclose(out, fisher_rows(pairwise_r(points, centroids), n,
                                                Q975_ACKLAM), rtol=1e-9, atol=1e-12)


def test_correlation_depends_on_pair_orientation(rng):
    # Sorted columns: every difference a < b has the same sign, so the mean
    # of the pairwise differences is far from zero and must be removed.
    n = 40
    points = np.sort(rng.normal(size=(n, 2)), axis=0)
    centroids = points + rng.normal(scale=0.4, size=(n, 2))
    out = z.zelm_correlation(points, centroids)
    a, b = np.triu_indices(n, 1)
    for j in range(2):
        r_ref = stats.pearsonr(points[a, j] - points[b, j],
                               centroids[a, j] - centroids[b, j]).statistic
        assert out[j, 0] == pytest.approx(r_ref, rel=1e-10)


def test_correlation_uncorrelated_data_absolute_accuracy(rng):
    points = rng.normal(size=(150, 5))
    centroids = rng.normal(size=(150, 5))
    out = z.zelm_correlation(points, centroids)
    np.testing.assert_allclose(out[:, 0], pairwise_r(points, centroids), rtol=1e-9,
                               atol=1e-13)


@pytest.mark.parametrize("conf", [0.5, 0.8, 0.96, 0.99, 0.999999, -0.99, -0.3])
def test_correlation_levels_follow_normal_quantile(rng, conf):
    # Acklam's approximation: relative error below 1.15e-9 in every region
    n = 30
    points = rng.normal(size=(n, 2))
    centroids = points + rng.normal(size=(n, 2))
    out = z.zelm_correlation(points, centroids, conf)
    q = stats.norm.ppf((1 + conf) / 2)
    np.testing.assert_allclose(out, fisher_rows(pairwise_r(points, centroids), n, q),
                               rtol=2e-9, atol=1e-12)
    if conf < 0:  # a negative quantile swaps the bounds
        assert np.all(out[:, 1] > out[:, 2])


def test_correlation_default_level_uses_acklams_value_not_exact_quantile():
    points = np.array([[0, 1], [1, 0], [2, 2], [3, 1]], float)
    centroids = np.array([[0.5, 1], [1, 0.5], [2.5, 1], [2.5, 1.5]])
    out = z.zelm_correlation(points, centroids)
    assert np.array_equal(out, z.zelm_correlation(points, centroids, 0.95))
    r = out[:, 0]
    np.testing.assert_allclose(out, fisher_rows(r, 4, Q975_ACKLAM), rtol=1e-15)
    exact = fisher_rows(r, 4, stats.norm.ppf(0.975))
    assert not np.allclose(out[:, 1:], exact[:, 1:], rtol=1e-11, atol=0)


def test_correlation_constant_dimension_is_nan(rng):
    points = rng.normal(size=(12, 3))
    centroids = points + rng.normal(scale=0.5, size=(12, 3))
    points[:, 0] = 0.1  # constant points
    centroids[:, 2] = -7.3  # constant centroids
    out = z.zelm_correlation(points, centroids)
    assert np.isnan(out[0]).all() and np.isnan(out[2]).all()
    assert np.isnan(pairwise_r(points, centroids)[[0, 2]]).all()
    assert out[1, 0] == pytest.approx(pairwise_r(points, centroids)[1], rel=1e-10)


def test_correlation_three_units_gives_whole_interval():
    points = np.array([[0.0, 2.0], [1.0, -1.0], [3.0, 0.5]])
    centroids = np.array([[0.2, 1.0], [1.5, -0.5], [2.0, 0.0]])
    out = z.zelm_correlation(points, centroids)
    np.testing.assert_allclose(out[:, 0], pairwise_r(points, centroids), rtol=1e-12)
    assert np.all(np.abs(out[:, 0]) < 1)
    assert np.array_equal(out[:, 1:], [[-1.0, 1.0], [-1.0, 1.0]])


@pytest.mark.parametrize("sign", [1.0, -1.0])
def test_correlation_perfect_agreement_collapses_interval(rng, sign):
    points = rng.normal(size=(10, 2))
    out = z.zelm_correlation(points, sign * points)
    assert np.array_equal(out, np.full((2, 3), sign))


@pytest.mark.parametrize("conf", [1.0, 1.5, -1.0, -2.0, NAN])
def test_correlation_levels_outside_range_give_nan_bounds(rng, conf):
    points = rng.normal(size=(8, 2))
    centroids = points + rng.normal(size=(8, 2))
    out = z.zelm_correlation(points, centroids, conf)
    assert np.isfinite(out[:, 0]).all()
    assert np.isnan(out[:, 1:]).all()


def test_correlation_zero_level_collapses_to_r(rng):
    points = rng.normal(size=(8, 2))
    centroids = points + rng.normal(size=(8, 2))
    out = z.zelm_correlation(points, centroids, 0.0)
    np.testing.assert_allclose(out[:, 1], out[:, 0], rtol=1e-14)
    np.testing.assert_allclose(out[:, 2], out[:, 0], rtol=1e-14)


def test_correlation_ignores_extra_centroid_rows_and_columns(rng):
    points = rng.normal(size=(9, 2))
    centroids = points + rng.normal(size=(9, 2))
    wide = np.hstack([centroids, rng.normal(size=(9, 3))])
    tall = np.vstack([wide, rng.normal(size=(4, 5))])
    base = z.zelm_correlation(points, centroids)
    assert np.array_equal(z.zelm_correlation(points, tall), base)


def test_correlation_non_finite_values_give_nan_rows(rng):
    points = rng.normal(size=(6, 2))
    centroids = points + rng.normal(size=(6, 2))
    points[2, 1] = np.inf
    out = z.zelm_correlation(points, centroids)
    assert np.isfinite(out[0]).all() and np.isnan(out[1]).all()


@pytest.mark.parametrize("n", [0, 1, 2, 5])
def test_correlation_no_dimensions_gives_empty_result(n):
    if n == 2:
        with pytest.raises(ValueError, match="^zelm_correlation: need at least 3 units$"):
            z.zelm_correlation(np.zeros((2, 0)), np.zeros((2, 0)))
        return
    out = z.zelm_correlation(np.zeros((n, 0)), np.zeros((n, 0)))
    assert out.shape == (0, 3)


@pytest.mark.parametrize(
    "p_shape, c_shape, exc, message",
    [
        ((0, 2), (0, 2), IndexError, "Mat::operator(): index out of bounds"),
        ((1, 2), (1, 2), IndexError, "Mat::operator(): index out of bounds"),
        ((1, 2), (0, 0), IndexError, "Mat::operator(): index out of bounds"),
        ((5, 2), (4, 2), IndexError, "Mat::elem(): index out of bounds"),
        ((2, 2), (1, 2), IndexError, "Mat::elem(): index out of bounds"),
        ((5, 3), (5, 2), IndexError, "Mat::operator(): index out of bounds"),
        ((2, 1), (2, 1), ValueError, "zelm_correlation: need at least 3 units"),
        ((2, 3), (2, 3), ValueError, "zelm_correlation: need at least 3 units"),
    ],
)
def test_correlation_errors(rng, p_shape, c_shape, exc, message):
    points = rng.normal(size=p_shape)
    centroids = rng.normal(size=c_shape)
    with pytest.raises(exc) as info:
        z.zelm_correlation(points, centroids)
    assert str(info.value) == message


def test_correlation_pair_count_limit(rng):
    # 65536 units have 2147450880 pairs, the most that fit in 31 bits
    x = rng.normal(size=(65536, 1))
    out = z.zelm_correlation(x, x + rng.normal(size=x.shape))
    assert np.isfinite(out).all()
    with pytest.raises(ValueError, match="^zelm_correlation: too many units"):
        z.zelm_correlation(np.zeros((65537, 1)), np.zeros((65537, 1)))


# --------------------------------------------------------------------------
# ccd_window
# --------------------------------------------------------------------------

KEYS = ["window_size", "peak_lag", "lag", "frob", "frob_sq_unbiased",
        "frob_unbiased_signed", "total_weight"]


def choose_window(signed):
    """Peak and window rules, applied to a signed-norm curve."""
    best, peak = 0.0, 0
    for lag in range(1, len(signed)):
        v = signed[lag]
        if np.isfinite(v) and v > best:
            best, peak = v, lag
    if peak == 0:
        return 1, 0
    for lag in range(peak + 1, len(signed)):
        with np.errstate(invalid="ignore"):
            if signed[lag] / best <= 0.5:
                return lag, peak
    finite = [lag for lag in range(peak, len(signed)) if np.isfinite(signed[lag])]
    return max(finite), peak


def ccd_reference(convs, max_window=20, min_overlap=10):
    """Pooled lagged cross-covariance, written directly in NumPy."""
    L = max(max_window, 0)
    frob = np.full(L + 1, NAN)
    unb = np.full(L + 1, NAN)
    signed = np.full(L + 1, NAN)
    weight = np.zeros(L + 1)
    widths = [x.shape[1] for x in convs if x.shape[1] > 0]
    if widths:
        n = widths[0]
        for lag in range(L + 1):
            S, W, V = np.zeros((n, n)), 0.0, 0.0
            for x in convs:
                T = x.shape[0]
                h = T - lag
                if h < min_overlap:
                    continue
                A, B = x[lag:], x[: T - lag]
                with np.errstate(invalid="ignore", divide="ignore"):
                    a, b = A.mean(axis=0), B.mean(axis=0)
                    K = B.T @ A / h - np.outer(b, a)
                    vA = ((A - a) ** 2).sum() / (h - 1)
                    vB = ((B - b) ** 2).sum() / (h - 1)
                S, V, W = S + h * K, V + h * vA * vB, W + h
            if W > 0:
                with np.errstate(invalid="ignore"):
                    F = ((S / W) ** 2).sum()
                    u = F - V / W**2
                    frob[lag], unb[lag], weight[lag] = math.sqrt(F), u, W
                    signed[lag] = np.sign(u) * math.sqrt(abs(u))
    window, peak = choose_window(signed)
    return {"window_size": window, "peak_lag": peak, "lag": np.arange(L + 1.0),
            "frob": frob, "frob_sq_unbiased": unb, "frob_unbiased_signed": signed,
            "total_weight": weight}


def assert_same_result(got, ref, rtol=1e-10):
    assert list(got) == KEYS
    assert type(got["window_size"]) is int and type(got["peak_lag"]) is int
    assert (got["window_size"], got["peak_lag"]) == (ref["window_size"], ref["peak_lag"])
    for key in KEYS[2:]:
        assert got[key].dtype == np.float64 and got[key].shape == ref[key].shape
        np.testing.assert_allclose(got[key], ref[key], rtol=rtol, atol=1e-13,
                                   equal_nan=True, err_msg=key)


def random_conversations(rng, lengths, n_codes, p=0.3, sticky=0.0, copy=None):
    """Binary coded lines; a line repeats the one `lag` lines back with the
    chance copy[lag] (`sticky` stands for copy = {1: sticky})."""
    copy = {1: sticky} if copy is None else copy
    convs = []
    for T in lengths:
        x = (rng.random((T, n_codes)) < p).astype(float)
        for t in range(T):
            for lag, chance in copy.items():
                if t >= lag and rng.random() < chance:
                    x[t] = x[t - lag]
                    break
        convs.append(x)
    return convs


CONV1 = np.array([[1, 0], [0, 1], [1, 0], [0, 1], [1, 0], [0, 1], [1, 1], [0, 0]], float)
CONV2 = np.array([[1, 0], [1, 0], [0, 1], [0, 1], [1, 0], [1, 0], [0, 1]], float)


def test_ccd_worked_example():
    got = z.ccd_window([CONV1, CONV2], max_window=4, min_overlap=3)
    assert list(got) == KEYS
    np.testing.assert_allclose(got["frob"], [0.434, 0.200, 0.098, 0.191, 0.363], atol=5e-4)
    np.testing.assert_allclose(got["frob_sq_unbiased"],
                               [0.166, 0.015, -0.023, -0.008, 0.068], atol=5e-4)
    np.testing.assert_allclose(got["frob_unbiased_signed"],
                               [0.408, 0.123, -0.152, -0.087, 0.261], atol=5e-4)
    assert np.array_equal(got["total_weight"], [15, 13, 11, 9, 7])
    assert np.array_equal(got["lag"], [0, 1, 2, 3, 4])
    assert (got["peak_lag"], got["window_size"]) == (4, 4)
    assert_same_result(got, ccd_reference([CONV1, CONV2], 4, 3))


@pytest.mark.parametrize(
    "lengths, n_codes, max_window, min_overlap, sticky",
    [
        ([40, 55, 31], 3, 8, 5, 0.6),
        ([300] * 6, 12, 20, 10, 0.8),
        ([12, 7, 25, 4, 18], 4, 15, 3, 0.5),  # lags where only some take part
        ([6, 9, 14], 2, 13, 1, 0.7),  # h = 1 gives NaN at interior lags
        ([5, 8], 3, 30, 2, 0.3),  # lags past every conversation stay empty
        ([20, 30, 25], 5, 6, 10, 0.0),
    ],
)
def test_ccd_matches_direct_numpy(rng, lengths, n_codes, max_window, min_overlap, sticky):
    convs = random_conversations(rng, lengths, n_codes, sticky=sticky)
    got = z.ccd_window(convs, max_window, min_overlap)
    assert_same_result(got, ccd_reference(convs, max_window, min_overlap))


def test_ccd_real_valued_data(rng):
    convs = [rng.normal(loc=3.0, size=(T, 4)).cumsum(axis=0) for T in (50, 80, 65)]
    got = z.ccd_window(convs, 12, 10)
    assert_same_result(got, ccd_reference(convs, 12, 10), rtol=1e-9)


def test_ccd_defaults(rng):
    convs = random_conversations(rng, [40, 33], 3, sticky=0.5)
    got = z.ccd_window(convs)
    assert len(got["lag"]) == 21
    assert_same_result(got, ccd_reference(convs, 20, 10))
    assert_same_result(z.ccd_window(conversations=convs, min_overlap=10, max_window=20),
                       ccd_reference(convs))


def find_conversations(rng, predicate, lengths, n_codes, max_window, min_overlap,
                       tries=500):
    """The first seeded conversation set whose reference curve meets `predicate`."""
    for _ in range(tries):
        copy = {lag: rng.uniform(0, 0.6) for lag in rng.permutation([1, 2, 3])}
        convs = random_conversations(rng, lengths, n_codes, p=rng.uniform(0.2, 0.5),
                                     copy=copy)
        ref = ccd_reference(convs, max_window, min_overlap)
        if predicate(ref["frob_unbiased_signed"]):
            return convs, ref
    raise AssertionError("no conversation set with the wanted curve")


# The window rule, one curve per row: the wanted shape of the reference's
# signed curve, the conversations (lengths, codes, max_window, min_overlap),
# the expected (peak_lag, window_size), and any further check of the result.
WINDOW_RULES = {
    # peak at 2, lag 3 above half, lag 4 at or below half
    "first-lag-at-half-peak": (
        lambda s: (np.isfinite(s).all() and s[2] > 0 and s[2] > s[1] and s[2] > s[3]
                   and s[3] / s[2] > 0.5 and 0 < s[4] / s[2] <= 0.5),
        ([60] * 4, 3, 4, 10), (2, 4), None),
    # every conversation has 23 lines: lags 0-3 take part, lag 4 is empty
    "falls-back-to-last-finite-lag": (
        lambda s: (np.isnan(s[4]) and s[2] > 0 and s[2] > s[1] and s[3] < s[2]
                   and s[3] / s[2] > 0.5),
        ([23] * 3, 3, 4, 20), (2, 3),
        lambda got: np.isnan(got["frob"][4]) and got["total_weight"][4] == 0),
    # min_overlap 1: the 3-line conversation has h = 1 at lag 2, so that lag's
    # bias term is NaN; the scan skips it and stops at lag 3
    "scan-passes-over-nan": (
        lambda s: (s[1] > 0 and np.isnan(s[2]) and np.isfinite(s[3])
                   and s[3] / s[1] <= 0.5 and s[1] >= np.nanmax(s[1:])),
        ([30, 3, 26, 30], 3, 5, 1), (1, 3),
        lambda got: (np.isnan(got["frob_unbiased_signed"][2]) and np.isfinite(got["frob"][2])
                     and got["total_weight"][2] == 28 + 1 + 24 + 28)),
    "negative-value-ends-window": (
        lambda s: s[1] > 0 and s[2] < 0,
        ([40] * 3, 2, 2, 10), (1, 2), None),
    # lag 0 is positive but never counts; lags 1 and 3 negative, lag 2 NaN
    "no-positive-lag-means-no-peak": (
        lambda s: s[0] > 0 and s[1] < 0 and np.isnan(s[2]) and s[3] < 0,
        ([40, 3, 35], 3, 3, 1), (0, 1), None),
}


@pytest.mark.parametrize("rule", WINDOW_RULES)
def test_ccd_window_rule(rng, rule):
    wanted, (lengths, n_codes, max_window, min_overlap), expected, check = WINDOW_RULES[rule]
    convs, ref = find_conversations(rng, wanted, lengths, n_codes, max_window, min_overlap)
    got = z.ccd_window(convs, max_window, min_overlap)
    assert (got["peak_lag"], got["window_size"]) == expected
    assert check is None or check(got)
    assert_same_result(got, ref)


def test_ccd_overlap_of_one_gives_nan_bias_term():
    x = np.array([[1.0, 0.0], [0.0, 1.0], [1.0, 1.0]])
    got = z.ccd_window([x], 2, 1)
    assert np.isfinite(got["frob"]).all()
    assert got["frob"][2] == 0.0
    assert np.array_equal(got["total_weight"], [3, 2, 1])
    assert np.isnan(got["frob_sq_unbiased"][2]) and np.isnan(got["frob_unbiased_signed"][2])


def test_ccd_short_conversation_drops_out(rng):
    long_, short = random_conversations(rng, [30, 14], 3, sticky=0.5)
    got = z.ccd_window([long_, short], 6, 10)
    # the short one takes part at lags 0 to 4 only
    expected = [30 - lag + (14 - lag if 14 - lag >= 10 else 0) for lag in range(7)]
    assert np.array_equal(got["total_weight"], expected)
    after = z.ccd_window([long_], 6, 10)
    np.testing.assert_allclose(got["frob"][5:], after["frob"][5:], rtol=1e-14)


@pytest.mark.parametrize(
    "convs, max_window",
    [([], 3), ([], 0), ([np.zeros((5, 0)), np.zeros((0, 0))], 2), ([CONV1], -4)],
)
def test_ccd_starting_result(convs, max_window):
    got = z.ccd_window(convs, max_window, 3)
    L = max(max_window, 0)
    assert list(got) == KEYS
    assert (got["window_size"], got["peak_lag"]) == (1, 0)
    assert np.array_equal(got["lag"], np.arange(L + 1.0))
    assert np.array_equal(got["total_weight"], np.zeros(L + 1)) or convs == [CONV1]
    if convs != [CONV1]:
        for key in ("frob", "frob_sq_unbiased", "frob_unbiased_signed"):
            assert np.isnan(got[key]).all()
    else:
        assert_same_result(got, ccd_reference(convs, max_window, 3))


def test_ccd_width_is_set_by_first_conversation_with_codes(rng):
    # a zero-width conversation too short to take part is passed over
    a, b = random_conversations(rng, [20, 25], 3, sticky=0.5)
    got = z.ccd_window([np.zeros((4, 0)), a, b], 5, 5)
    assert_same_result(got, ccd_reference([a, b], 5, 5))


@pytest.mark.parametrize(
    "convs, max_window, min_overlap, exc, message",
    [
        ([np.ones((6, 2)), np.ones((6, 3))], 2, 3, RuntimeError,
         "addition: incompatible matrix dimensions: 2x2 and 3x3"),
        ([np.ones((6, 2)), np.ones((6, 0))], 2, 3, RuntimeError,
         "addition: incompatible matrix dimensions: 2x2 and 0x0"),
        ([np.ones((6, 0)), np.ones((6, 4))], 2, 3, RuntimeError,
         "addition: incompatible matrix dimensions: 4x4 and 0x0"),
        ([np.ones((6, 2)), np.ones((0, 2))], 2, 0, IndexError,
         "Mat::rows(): indices out of bounds or incorrectly used"),
        ([np.ones((6, 2)), np.ones((2, 2))], 2, 0, IndexError,
         "Mat::rows(): indices out of bounds or incorrectly used"),
        ([np.ones((6, 2)), np.ones((4, 2))], 5, -3, IndexError,
         "Mat::rows(): indices out of bounds or incorrectly used"),
        # lag 0 meets the wrong width before any later lag runs out of rows
        ([np.ones((2, 2)), np.ones((6, 3))], 4, 0, RuntimeError,
         "addition: incompatible matrix dimensions: 2x2 and 3x3"),
        # at lag 0 the empty conversation's rows fail first
        ([np.ones((6, 2)), np.ones((0, 3))], 2, 0, IndexError,
         "Mat::rows(): indices out of bounds or incorrectly used"),
    ],
)
def test_ccd_errors(convs, max_window, min_overlap, exc, message):
    with pytest.raises(exc) as info:
        z.ccd_window(convs, max_window, min_overlap)
    assert str(info.value) == message


FIX = " contains NaN or Inf \u2014 filter or impute rows with non-finite values before calling"


@pytest.mark.parametrize("bad", [NAN, np.inf, -np.inf])
@pytest.mark.parametrize(
    "where, at, max_window, min_overlap",
    [
        (0, (0, 0), 5, 5),
        (2, (17, 1), 5, 5),    # the last line of the last conversation
        (1, (3, 2), 20, 10),   # the defaults
        (1, (0, 0), 5, 30),    # too short to take part: refused all the same
    ],
)
def test_ccd_non_finite_conversation_is_named(rng, bad, where, at, max_window, min_overlap):
    # One blank cell used to make every statistic NaN: no peak, window 1.
    convs = random_conversations(rng, [30, 25, 18], 3, sticky=0.6)
    original = convs[where][at]
    convs[where][at] = bad
    with pytest.raises(ValueError) as info:
        z.ccd_window(convs, max_window, min_overlap)
    assert str(info.value) == f"ccd_window: conversations[{where}]" + FIX
    # the finite input it came from keeps the reference's result
    convs[where][at] = original
    assert_same_result(z.ccd_window(convs, max_window, min_overlap),
                       ccd_reference(convs, max_window, min_overlap))


@pytest.mark.parametrize(
    "convs, exc, message",
    [
        # in list order with the conversion's own check
        ([np.full((6, 2), NAN), "text"], ValueError, "ccd_window: conversations[0]" + FIX),
        ([np.ones((6, 2)), "text", np.full((6, 2), NAN)], TypeError,
         "ccd_window: conversations[1] is not a 2-D numeric array"),
        # before the pooling's checks
        ([np.ones((6, 3)), np.full((6, 2), np.inf)], ValueError,
         "ccd_window: conversations[1]" + FIX),
    ],
)
def test_ccd_non_finite_check_order(convs, exc, message):
    with pytest.raises(exc) as info:
        z.ccd_window(convs, 2, 3)
    assert str(info.value) == message


def test_ccd_finite_results_unchanged_by_the_check(rng):
    # the blank cell of the report: with it filled, today's window
    convs = random_conversations(rng, [60] * 8, 4, copy={1: 0.5, 2: 0.3})
    got = z.ccd_window(convs, 8, 10)
    assert_same_result(got, ccd_reference(convs, 8, 10))
    assert got["peak_lag"] >= 1
    convs[3][10, 2] = NAN
    with pytest.raises(ValueError, match=r"^ccd_window: conversations\[3\] contains NaN or Inf"):
        z.ccd_window(convs, 8, 10)


def test_ccd_mismatched_width_that_never_takes_part_is_ignored(rng):
    a, b = random_conversations(rng, [20, 25], 3, sticky=0.5)
    got = z.ccd_window([a, np.ones((4, 7)), b], 5, 5)
    assert_same_result(got, ccd_reference([a, b], 5, 5))


def test_ccd_nonpositive_min_overlap_with_long_conversations(rng):
    convs = random_conversations(rng, [12, 9], 2, sticky=0.5)
    got = z.ccd_window(convs, 7, 0)
    assert_same_result(got, ccd_reference(convs, 7, 0))


def test_ccd_argument_conversion(rng):
    a, b = random_conversations(rng, [20, 25], 3, sticky=0.5)
    ref = z.ccd_window([a, b], 5, 5)

    class Conversations(list):
        pass

    variants = [Conversations([a, b]), [np.asfortranarray(a), b.astype(np.float32)],
                [a.astype(np.int64), b[::1]]]
    for convs in variants:
        assert_same_result(z.ccd_window(convs, 5, 5), ref, rtol=0)
    with pytest.raises(TypeError):
        z.ccd_window((a, b), 5, 5)
    # an item that cannot be converted is a wrong argument kind, as elsewhere
    for bad in ([a, "text"], [a, np.ones(5)], [a, [[1.0, 2.0]]], [a, None]):
        with pytest.raises(TypeError,
                           match=r"^ccd_window: conversations\[1\] is not a 2-D numeric array$"):
            z.ccd_window(bad, 5, 5)


def test_ccd_list_shrinking_during_conversion():
    x = np.ones((12, 2))

    class Shrinks:
        """Exports an array, and empties the list it sits in while doing so."""

        def __init__(self, owner):
            self.owner = owner

        def __dlpack__(self, *args, **kwargs):
            self.owner.clear()
            return np.zeros((12, 2)).__dlpack__(*args, **kwargs)

        def __dlpack_device__(self):
            return (1, 0)

    convs = [x]
    convs += [Shrinks(convs), x, x]
    # every conversation the list held when the call began is read
    got = z.ccd_window(convs, 2, 3)
    assert np.array_equal(got["total_weight"], [48, 44, 40])


def test_ccd_inputs_are_not_written(rng):
    convs = random_conversations(rng, [20, 25], 3, sticky=0.5)
    copies = [c.copy() for c in convs]
    z.ccd_window(convs, 5, 5)
    for c, k in zip(convs, copies):
        assert np.array_equal(c, k)


@pytest.mark.parametrize("n_codes", [300, 600])  # lags pooled two at a time, one at a time
def test_ccd_many_codes(rng, n_codes):
    convs = random_conversations(rng, [30, 26, 18], n_codes, p=0.1, sticky=0.5)
    got = z.ccd_window(convs, 5, 15)
    assert_same_result(got, ccd_reference(convs, 5, 15))


def test_ccd_offset_data_and_constant_codes(rng):
    # Products of raw values would carry the offset and lose eight digits to
    # cancellation; the cross-covariance does not depend on it.
    convs = [1e4 + rng.normal(size=(T, 3)).cumsum(axis=0) for T in (40, 55)]
    for x in convs:
        x[:, 1] = 7.25  # a code that never varies
    got = z.ccd_window(convs, 8, 10)
    centred = [x - x.mean(axis=0) for x in convs]
    assert_same_result(got, ccd_reference(centred, 8, 10), rtol=1e-11)
    assert_same_result(got, ccd_reference(convs, 8, 10), rtol=1e-7)


def test_ccd_long_window_past_the_data(rng):
    convs = random_conversations(rng, [25, 30], 2, sticky=0.5)
    got = z.ccd_window(convs, 1_000_000, 10)
    assert got["lag"].shape == (1_000_001,) and got["lag"][-1] == 1e6
    assert np.isnan(got["frob"][21:]).all() and not got["total_weight"][21:].any()
    ref = ccd_reference(convs, 20, 10)
    np.testing.assert_allclose(got["frob"][:21], ref["frob"], rtol=1e-12)
    assert (got["window_size"], got["peak_lag"]) == (ref["window_size"], ref["peak_lag"])
