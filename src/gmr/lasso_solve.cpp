// One lambda of the reduced Lasso for every response column (docs/rotations.md).
#include <lumo/lumo.hpp>

namespace lumo {

// B(:, i) = coordinate_descent(gram, cross(:, i), shrunk_weights, B(:, i))
// for every response column i (B carries the warm start along the path);
// then W(shrunk, :) = B and W(free, :) = free_base - free_map * B.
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
