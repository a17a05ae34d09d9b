// Cyclic coordinate descent for the weighted Lasso, in covariance form (docs/rotations.md).
#include <lumo/lumo.hpp>

#include "gmr/constants.hpp"

#include <algorithm>
#include <cmath>

namespace lumo {

// For one response y of n_obs = n rows, with G = Z^T Z and c = Z^T y,
// minimises
//   f(b) = 1/(2n) ||y - Z b||^2 + lambda * sum_j w_j |b_j|
//        = 1/(2n) (y^T y - 2 b^T c + b^T G b) + lambda * sum_j w_j |b_j|,
// where a column with w_j < free_weight_limit takes no penalty. Each step
// minimises f exactly in one coordinate i, all others fixed:
//   a   = G_ii / n
//   z   = (c_i - G_i,: b) / n + a b_i        (the partial residual's correlation)
//   b_i = S(z, lambda w_i) / a,   S(z, t) = sign(z) max(|z| - t, 0).
// Sweeps run over i = 0 .. m-1 until no coefficient moves by tol or more in
// a sweep, or max_iter sweeps are done.
arma::vec coordinate_descent(const arma::mat& G, const arma::vec& c,
                             const arma::vec& w, const arma::vec& b0,
                             int max_iter, double n_obs, double lambda,
                             double tol) {
  const arma::uword m = G.n_cols;
  if (G.n_rows != m || c.n_elem != m || w.n_elem != m ||
      (!b0.is_empty() && b0.n_elem != m))
    throw std::invalid_argument(
        "coordinate_descent: G, c, w and b0 must agree in size");

  // b = b0 (warm start), or 0
  arma::vec b = b0.is_empty() ? arma::vec(m, arma::fill::zeros) : b0;

  // r = c - G b: the residual correlations Z^T (y - Z b), kept current one
  // column at a time
  arma::vec r = c;
  double* rp = r.memptr();
  double* bp = b.memptr();
  const double* wp = w.memptr();
  // Every index below is < m, the common size checked above.
  for (arma::uword i = 0; i < m; ++i) {
    if (bp[i] != 0.0) {
      const double bi = bp[i];
      const double* gi = G.colptr(i);
      for (arma::uword j = 0; j < m; ++j) rp[j] -= bi * gi[j];
    }
  }

  for (int it = 0; it < max_iter; ++it) {
    double maxdelta = 0.0;
    for (arma::uword i = 0; i < m; ++i) {
      const double* gi = G.colptr(i);
      // a = G_ii / n: no curvature, no step
      const double a = gi[i] / n_obs;
      if (a < min_curvature) continue;
      // z = r_i / n + a b_i
      double z = rp[i] / n_obs + a * bp[i];
      // z = S(z, lambda w_i) for a penalised column
      if (wp[i] >= free_weight_limit) {
        const double t = lambda * wp[i];
        z = (z > t) ? z - t : (z < -t) ? z + t : 0.0;
      }
      // b_i = z / a;  r = r - (new b_i - old b_i) G_:,i
      const double nb = z / a;
      const double delta = nb - bp[i];
      if (delta != 0.0) {
        maxdelta = std::max(std::abs(delta), maxdelta);
        for (arma::uword j = 0; j < m; ++j) rp[j] -= delta * gi[j];
        bp[i] = nb;
      }
    }
    if (maxdelta < tol) break;
  }
  return b;
}

}  // namespace lumo
