// The fit correlation of points and centroids (docs/statistics.md).
#include <lumo/lumo.hpp>

#include "common/library_errors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace lumo {

namespace {

// Largest unit count whose pair count n(n-1)/2 fits in 31 bits.
constexpr arma::uword max_units = 65536;

bool is_constant(const double* x, arma::uword n) {
  for (arma::uword i = 1; i < n; ++i)
    if (!(x[i] == x[0])) return false;
  return true;
}

// x - mean(x), divided by its largest magnitude so that the squared sums
// below can neither overflow nor underflow; r does not depend on scale.
void centre_and_scale(const double* x, arma::uword n, std::vector<double>& out) {
  double sum = 0.0;
  for (arma::uword i = 0; i < n; ++i) sum += x[i];
  const double mean = sum / static_cast<double>(n);
  double big = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    out[i] = x[i] - mean;
    big = std::max(big, std::abs(out[i]));
  }
  if (big > 0.0 && std::isfinite(big))
    for (arma::uword i = 0; i < n; ++i) out[i] /= big;
}

// Pearson r of the differences x_a - x_b with y_a - y_b over all pairs
// a < b, from sums over units alone:
//   sum_{a<b} (x_a - x_b)(y_a - y_b) = n sum x_a y_a - sum x_a sum y_a
//   sum_{a<b} (x_a - x_b)            = sum_a (n - 1 - 2a) x_a
// On centred columns the centred pair sums keep at least a third of the
// raw ones (Cauchy-Schwarz on the weights n - 1 - 2a), so nothing cancels
// catastrophically.
double pair_difference_r(const double* x, const double* y, arma::uword n,
                         std::vector<double>& u, std::vector<double>& v) {
  // A constant column has all pair differences exactly 0: zero variance.
  if (is_constant(x, n) || is_constant(y, n))
    return std::numeric_limits<double>::quiet_NaN();
  centre_and_scale(x, n, u);
  centre_and_scale(y, n, v);

  const double nn = static_cast<double>(n);
  const double pairs = nn * (nn - 1.0) / 2.0;
  double su = 0.0, sv = 0.0, suu = 0.0, svv = 0.0, suv = 0.0, wu = 0.0, wv = 0.0;
  for (arma::uword a = 0; a < n; ++a) {
    const double w = nn - 1.0 - 2.0 * static_cast<double>(a);  // exact: n <= 2^16
    su += u[a];
    sv += v[a];
    suu += u[a] * u[a];
    svv += v[a] * v[a];
    suv += u[a] * v[a];
    wu += w * u[a];
    wv += w * v[a];
  }
  const double pair_uu = nn * suu - su * su;
  const double pair_vv = nn * svv - sv * sv;
  const double pair_uv = nn * suv - su * sv;
  const double var_u = pair_uu - wu * wu / pairs;
  const double var_v = pair_vv - wv * wv / pairs;
  const double cov = pair_uv - wu * wv / pairs;
  return cov / std::sqrt(var_u * var_v);
}

}  // namespace

arma::mat zelm_correlation(const arma::mat& points, const arma::mat& centroids,
                           double conf_level) {
  const arma::uword n = points.n_rows;
  const arma::uword d = points.n_cols;
  if (n > max_units)
    throw std::invalid_argument(
        "zelm_correlation: too many units: the pair count n(n-1)/2 must fit in "
        "31 bits (at most 65536 units)");
  // Without pairs there is no correlation to read.
  if (n <= 1) {
    if (d == 0) return arma::mat(0, 3);
    bounds_error(Access::element);
  }
  if (centroids.n_rows < n) bounds_error(Access::elem);
  if (n == 2) throw std::invalid_argument("zelm_correlation: need at least 3 units");
  if (centroids.n_cols < d) bounds_error(Access::element);

  const double nn = static_cast<double>(n);
  const double pairs = nn * (nn - 1.0) / 2.0;
  const double q = normal_quantile((1.0 + conf_level) * 0.5);
  const double se = 1.0 / std::sqrt(pairs - 3.0);  // per pair, not per unit

  arma::mat out(d, 3);
  std::vector<double> u(n), v(n);
  for (arma::uword j = 0; j < d; ++j) {
    // both columns hold at least n rows (checked above)
    const double r = pair_difference_r(points.colptr(j), centroids.colptr(j), n, u, v);
    const double z = std::atanh(r);
    out(j, 0) = r;
    out(j, 1) = std::tanh(z - se * q);
    out(j, 2) = std::tanh(z + se * q);
  }
  return out;
}

}  // namespace lumo
