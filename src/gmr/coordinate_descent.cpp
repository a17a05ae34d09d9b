#include <lumo/lumo.hpp>

#include <algorithm>
#include <cmath>

namespace lumo {

arma::vec coordinate_descent(const arma::mat& G, const arma::vec& c,
                             const arma::vec& w, const arma::vec& b0,
                             int max_iter, double n_obs, double lambda,
                             double tol) {
  const arma::uword m = G.n_cols;
  if (G.n_rows != m || c.n_elem != m || w.n_elem != m ||
      (!b0.is_empty() && b0.n_elem != m))
    throw std::invalid_argument(
        "coordinate_descent: G, c, w and b0 must agree in size");

  arma::vec b = b0.is_empty() ? arma::vec(m, arma::fill::zeros) : b0;

  // Residual correlations r = c - G b, kept current one column at a time.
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
      const double a = gi[i] / n_obs;
      if (a < 1e-14) continue;
      double z = rp[i] / n_obs + a * bp[i];
      if (wp[i] >= 1e-12) {
        const double t = lambda * wp[i];
        z = (z > t) ? z - t : (z < -t) ? z + t : 0.0;
      }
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

arma::mat lasso_solve(const LassoProblem& problem, arma::uword p_k,
                      arma::mat& B, int max_iter, double lambda, double tol) {
  const arma::uword q = problem.cross.n_cols;
  for (arma::uword i = 0; i < q; ++i) {
    const arma::vec bi =
        coordinate_descent(problem.gram, problem.cross.col(i),
                           problem.shrunk_weights, B.col(i), max_iter,
                           problem.n_obs, lambda, tol);
    B.col(i) = bi;
  }
  arma::mat W(p_k, q, arma::fill::zeros);
  if (!problem.shrunk.is_empty()) W.rows(problem.shrunk) = B;
  if (!problem.free.is_empty()) {
    if (problem.shrunk.is_empty())
      W.rows(problem.free) = problem.free_base;
    else
      W.rows(problem.free) = problem.free_base - problem.free_map * B;
  }
  return W;
}

}  // namespace lumo
