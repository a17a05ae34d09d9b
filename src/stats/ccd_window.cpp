#include <lumo/lumo.hpp>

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

const char* const rows_error = "Mat::rows(): indices out of bounds or incorrectly used";

std::string addition_error(arma::uword n, arma::uword m) {
  return "addition: incompatible matrix dimensions: " + std::to_string(n) + "x" +
         std::to_string(n) + " and " + std::to_string(m) + "x" + std::to_string(m);
}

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
    if (h <= 0) throw std::out_of_range(rows_error);
    if (x.n_cols != n) throw std::logic_error(addition_error(n, x.n_cols));
  }
  if (min_overlap <= 0)
    for (const arma::mat& x : convs)
      if (overlap(x, max_lag) <= 0) throw std::out_of_range(rows_error);
}

void check_blas_size(std::int64_t h, arma::uword n) {
  constexpr std::int64_t blas_max = std::numeric_limits<arma::blas_int>::max();
  if (h > blas_max || static_cast<std::int64_t>(n) > blas_max)
    throw std::runtime_error(
        "integer overflow: matrix dimensions are too large for integer type used by "
        "BLAS and LAPACK");
}

// Column means of the h x n block starting at `x` (leading dimension ld),
// and the sum over all entries of the squared deviations from them.
double centred_square_sum(const double* x, arma::uword ld, arma::uword h, arma::uword n,
                          double* means) {
  const double hd = static_cast<double>(h);
  double ssq = 0.0;
  for (arma::uword k = 0; k < n; ++k) {
    const double* col = x + k * ld;
    double s = 0.0;
    for (arma::uword t = 0; t < h; ++t) s += col[t];
    const double m = s / hd;
    means[k] = m;
    double c = 0.0;
    for (arma::uword t = 0; t < h; ++t) {
      const double e = col[t] - m;
      c += e * e;
    }
    ssq += c;
  }
  return ssq;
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

  arma::mat S(n, n), G(n, n);
  std::vector<double> mean_a(n), mean_b(n);
  for (std::int64_t lag = 0; lag <= last_lag; ++lag) {
    S.zeros();
    double W = 0.0, V = 0.0;
    for (const arma::mat& x : conversations) {
      const std::int64_t h = overlap(x, lag);
      if (h < min_overlap) continue;
      // Here 1 <= h <= T and x has n columns (checked above), so the
      // blocks below, rows lag..T-1 (A) and 0..h-1 (B), lie inside x.
      check_blas_size(h, n);
      const arma::uword T = x.n_rows, hu = static_cast<arma::uword>(h);
      const double hd = static_cast<double>(h);
      const double* B = x.memptr();
      const double* A = x.memptr() + lag;

      // G = B' A over the h line pairs, straight from the column-major
      // storage (leading dimension T), without copying the blocks.
      const arma::blas_int bn = static_cast<arma::blas_int>(n);
      const arma::blas_int bh = static_cast<arma::blas_int>(h);
      const arma::blas_int ld = static_cast<arma::blas_int>(T);
      const double one = 1.0, zero = 0.0;
      arma::blas::gemm<double>("T", "N", &bn, &bn, &bh, &one, B, &ld, A, &ld, &zero,
                               G.memptr(), &bn);

      const double vA = centred_square_sum(A, T, hu, n, mean_a.data()) / (hd - 1.0);
      const double vB = centred_square_sum(B, T, hu, n, mean_b.data()) / (hd - 1.0);

      // S += h K with K = G / h - b' a (population cross-covariance)
      for (arma::uword m = 0; m < n; ++m) {
        double* s = S.colptr(m);
        const double* g = G.colptr(m);
        const double am = mean_a[m];
        for (arma::uword k = 0; k < n; ++k) s[k] += hd * (g[k] / hd - mean_b[k] * am);
      }
      V += hd * vA * vB;
      W += hd;
    }
    if (W > 0.0) {
      const arma::uword l = static_cast<arma::uword>(lag);
      double F = 0.0;
      for (arma::uword i = 0; i < S.n_elem; ++i) {
        const double m = S[i] / W;
        F += m * m;
      }
      const double u = F - V / (W * W);
      const double sign = (u > 0.0) ? 1.0 : (u < 0.0 ? -1.0 : 0.0);
      out.frob[l] = std::sqrt(F);
      out.frob_sq_unbiased[l] = u;
      out.frob_unbiased_signed[l] = sign * std::sqrt(std::abs(u));
      out.total_weight[l] = W;
    }
  }

  choose_window(out.frob_unbiased_signed, out);
  return out;
}

}  // namespace lumo
