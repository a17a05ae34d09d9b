// The conversation window statistic (docs/statistics.md).
#include <lumo/lumo.hpp>

#include "common/gemm.hpp"
#include "common/library_errors.hpp"
#include "common/memory_guard.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumo {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A conversation takes part at lag l when its overlap T - l reaches
// min_overlap; overlaps are formed in 64 bits so that no length wraps.
std::int64_t overlap(const arma::mat& x, std::int64_t lag) {
  return static_cast<std::int64_t>(x.n_rows) - lag;
}

// Every conversation that takes part at some lag takes part at lag 0, so
// the failures of the pooling surface here, in the order in which the
// lag-by-lag pooling would meet them: at lag 0 in list order an empty
// conversation (its row selection fails) or one of another width (its
// cross-covariance cannot be added to the n x n sum); then, with
// min_overlap <= 0, the first conversation whose overlap reaches 0 at some
// later lag.
void check_conversations(const std::vector<arma::mat>& convs, arma::uword n,
                         std::int64_t max_lag, int min_overlap) {
  for (const arma::mat& x : convs) {
    const std::int64_t h = overlap(x, 0);
    if (h < min_overlap) continue;
    if (h <= 0) bounds_error(Access::rows);
    if (x.n_cols != n) size_error("addition", n, n, x.n_cols, x.n_cols);
  }
  if (min_overlap <= 0)
    for (const arma::mat& x : convs)
      if (overlap(x, max_lag) <= 0) bounds_error(Access::rows);
}

// Doubles (2 MB) that one block of lags may hold in its per-lag sums: the
// working memory stays bounded whatever the window.
constexpr std::uint64_t block_budget = std::uint64_t(1) << 18;

// Per-lag sums of one conversation X (T x n) over a block of lags
// first..last, each taking part (h = T - lag >= 1):
//   pre_x(:, j) = column sums of B (rows 0..h-1), suf_x(:, j) of A (rows
//   lag..T-1), and sq_a[j], sq_b[j] = sums of squared deviations of A and B
//   from their own column means, over all codes.
// The deviations come from data shifted by the conversation's column
// means s: sum (x - mean)^2 = sum (x - s)^2 - h (mean - s)^2, whose two
// terms are of the size of the spread, not of the data, so that little
// cancels; a rounding below zero is cut to the true floor, 0.
struct LagSums {
  arma::mat pre_x, suf_x;
  std::vector<double> sq_a, sq_b;
};

void lag_sums(const arma::mat& X, arma::uword first, arma::uword last, LagSums& out) {
  const arma::uword T = X.n_rows, n = X.n_cols, nb = last - first + 1;
  // B of lag `first` has the most rows, T - first; A of lag l starts at row l
  const arma::uword b_end = T - first;
  out.pre_x.set_size(n, nb);
  out.suf_x.set_size(n, nb);
  out.sq_a.assign(nb, 0.0);
  out.sq_b.assign(nb, 0.0);
  for (arma::uword k = 0; k < n; ++k) {
    // all indices below lie in 0..T-1 (first <= last <= T-1), and every
    // column j = lag - first in 0..nb-1
    const double* x = X.colptr(k);
    double shift = 0.0;
    for (arma::uword t = 0; t < T; ++t) shift += x[t];
    shift /= static_cast<double>(T);

    // forward: after row t the sums cover B of lag T-1-t
    double sx = 0.0, sc = 0.0, sq = 0.0;
    for (arma::uword t = 0; t < b_end; ++t) {
      const double c = x[t] - shift;
      sx += x[t];
      sc += c;
      sq += c * c;
      const arma::uword lag = T - 1 - t;
      if (lag <= last) {
        const arma::uword j = lag - first;
        const double h = static_cast<double>(t + 1);
        out.pre_x.at(k, j) = sx;
        out.sq_b[j] += std::max(sq - sc * sc / h, 0.0);
      }
    }
    // backward: after row t the sums cover A of lag t
    sx = sc = sq = 0.0;
    for (arma::uword t = T; t-- > first;) {
      const double c = x[t] - shift;
      sx += x[t];
      sc += c;
      sq += c * c;
      if (t <= last) {
        const arma::uword j = t - first;
        const double h = static_cast<double>(T - t);
        out.suf_x.at(k, j) = sx;
        out.sq_a[j] += std::max(sq - sc * sc / h, 0.0);
      }
    }
  }
}

// Peak: the largest finite positive signed norm over lags 1..L, the smaller
// lag on a tie. Window: the first later lag whose value is at most half the
// peak (NaN never is, a negative value always is), else the last finite lag
// from the peak on.
void choose_window(const arma::vec& signed_norm, CcdWindow& out) {
  const arma::uword n_lags = signed_norm.n_elem;
  arma::uword peak = 0;
  double best = 0.0;
  for (arma::uword l = 1; l < n_lags; ++l) {
    const double v = signed_norm[l];
    if (std::isfinite(v) && v > best) {
      best = v;
      peak = l;
    }
  }
  if (peak == 0) {
    out.window_size = 1;
    out.peak_lag = 0;
    return;
  }
  out.peak_lag = static_cast<int>(peak);
  for (arma::uword l = peak + 1; l < n_lags; ++l) {
    if (signed_norm[l] / best <= 0.5) {
      out.window_size = static_cast<int>(l);
      return;
    }
  }
  arma::uword last = peak;
  for (arma::uword l = peak + 1; l < n_lags; ++l)
    if (std::isfinite(signed_norm[l])) last = l;
  out.window_size = static_cast<int>(last);
}

}  // namespace

CcdWindow ccd_window(const std::vector<arma::mat>& conversations, int max_window,
                     int min_overlap) {
  const std::int64_t max_lag = std::max(max_window, 0);
  const arma::uword n_lags = static_cast<arma::uword>(max_lag) + 1;
  require_allocatable(n_lags, 5);

  CcdWindow out;
  out.lag.set_size(n_lags);
  for (arma::uword l = 0; l < n_lags; ++l) out.lag[l] = static_cast<double>(l);
  out.frob.set_size(n_lags);
  out.frob.fill(nan);
  out.frob_sq_unbiased.set_size(n_lags);
  out.frob_sq_unbiased.fill(nan);
  out.frob_unbiased_signed.set_size(n_lags);
  out.frob_unbiased_signed.fill(nan);
  out.total_weight.zeros(n_lags);
  out.window_size = 1;
  out.peak_lag = 0;

  const auto first_wide = std::find_if(conversations.begin(), conversations.end(),
                                       [](const arma::mat& x) { return x.n_cols > 0; });
  if (first_wide == conversations.end()) return out;
  const arma::uword n = first_wide->n_cols;

  check_conversations(conversations, n, max_lag, min_overlap);

  // Lags past the longest taking part have no data: stop there, so that an
  // unbounded max_window costs nothing beyond its result.
  std::int64_t last_lag = -1;
  for (const arma::mat& x : conversations)
    if (overlap(x, 0) >= min_overlap)
      last_lag = std::max(last_lag, overlap(x, 0) - std::max(min_overlap, 1));
  last_lag = std::min(last_lag, max_lag);

  if (last_lag < 0) return out;
  // The n x n sums of even one lag can dwarf a short, wide conversation.
  require_allocatable(n, n, 2);
  // Lags are pooled in blocks, conversation by conversation, so that the
  // column and square sums of a conversation serve every lag of a block
  // from one pass over its lines; each lag's sum still runs over the
  // conversations in list order.
  const std::uint64_t per_lag = static_cast<std::uint64_t>(n) * n + 2 * n;
  const std::int64_t block =
      static_cast<std::int64_t>(std::max<std::uint64_t>(1, block_budget / per_lag));

  arma::mat G;
  LagSums sums;
  for (std::int64_t first = 0; first <= last_lag; first += block) {
    const std::int64_t last = std::min(last_lag, first + block - 1);
    const arma::uword nb = static_cast<arma::uword>(last - first + 1);
    arma::mat S(n * n, nb, arma::fill::zeros);  // column j: S of lag first + j
    std::vector<double> V(nb, 0.0), W(nb, 0.0);

    for (const arma::mat& x : conversations) {
      const std::int64_t T = overlap(x, 0);
      // lags of the block where this conversation takes part
      const std::int64_t own_last = std::min(last, T - min_overlap);
      if (own_last < first) continue;
      // from here 1 <= h <= T for every lag of first..own_last, and x has
      // n columns (both checked above)
      const arma::uword Tu = static_cast<arma::uword>(T);
      const arma::uword f = static_cast<arma::uword>(first);
      const arma::uword l = static_cast<arma::uword>(own_last);
      const arma::uword m = l - f + 1;
      // the library's size check, before the centred copy is made
      blas_size(Tu);
      blas_size(n);
      // K is a covariance, unchanged by shifting each code by a constant:
      // shifted by the conversation's code means, the products no longer
      // carry the data's offset, so that K does not cancel catastrophically.
      const arma::mat xc = x.each_row() - arma::mean(x, 0);

      // G(:, j n .. j n + n-1) = B'A of lag f + j, over BLAS straight from
      // the column-major storage: B = rows 0..h-1 and A = rows lag..T-1
      // are both h x n with leading dimension T, so nothing is copied.
      // It pays: with the plain product of the two row ranges,
      //   G.cols(j n, j n + n - 1) = xc.rows(0, h - 1).t() * xc.rows(lag, T - 1),
      // which copies both ranges for every lag, 200 conversations x 300
      // lines x 12 codes took 1.28-1.29x as long (about 43 against 33 ms,
      // one BLAS thread; python bench/compare_builds.py --only ccd_window, a
      // build with that line in place of the loop against this one, both
      // ways round).
      G.set_size(n, n * m);
      for (arma::uword j = 0; j < m; ++j) {
        const arma::uword lag = f + j;
        gemm(true, false, n, n, Tu - lag, 1.0, xc.memptr(), Tu, xc.memptr() + lag, Tu, 0.0,
             G.colptr(j * n), n);
      }
      lag_sums(xc, f, l, sums);
      for (arma::uword j = 0; j < m; ++j) {
        const double h = static_cast<double>(Tu - f - j);
        // S += h K with K = G / h - b' a (population cross-covariance)
        double* s = S.colptr(j);
        const double* g = G.colptr(j * n);  // n x n block, column-major
        const double* a = sums.suf_x.colptr(j);
        const double* b = sums.pre_x.colptr(j);
        for (arma::uword c = 0; c < n; ++c) {
          const double ac = a[c] / h;
          for (arma::uword k = 0; k < n; ++k)
            s[c * n + k] += h * (g[c * n + k] / h - (b[k] / h) * ac);
        }
        // sums of column variances; one line pair has none (0/0)
        const double vA = (h > 1.0) ? sums.sq_a[j] / (h - 1.0) : nan;
        const double vB = (h > 1.0) ? sums.sq_b[j] / (h - 1.0) : nan;
        V[j] += h * vA * vB;
        W[j] += h;
      }
    }

    for (arma::uword j = 0; j < nb; ++j) {
      if (!(W[j] > 0.0)) continue;
      const arma::uword lag = static_cast<arma::uword>(first) + j;
      double F = 0.0;
      const double* s = S.colptr(j);
      for (arma::uword i = 0; i < n * n; ++i) {
        const double mij = s[i] / W[j];
        F += mij * mij;
      }
      const double u = F - V[j] / (W[j] * W[j]);
      const double sign = (u > 0.0) ? 1.0 : (u < 0.0 ? -1.0 : 0.0);
      out.frob[lag] = std::sqrt(F);
      out.frob_sq_unbiased[lag] = u;
      out.frob_unbiased_signed[lag] = sign * std::sqrt(std::abs(u));
      out.total_weight[lag] = W[j];
    }
  }

  choose_window(out.frob_unbiased_signed, out);
  return out;
}

}  // namespace lumo
