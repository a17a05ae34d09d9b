// The node fits' normal equations (see normal_equations.hpp).
#include "nodes/normal_equations.hpp"

#include "common/library_errors.hpp"
#include "common/memory_guard.hpp"
#include "common/small_solve.hpp"
#include "nodes/outer_products.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace lumo {

namespace {

// Armadillo writes a warning in three pieces, which threads fitting at
// once would interleave: the fits write theirs whole, one at a time.
void warn_singular() {
  static std::mutex stream;
  static const char text[] = "\nwarning: solve(): system is singular; attempting approx solution\n";
  const std::lock_guard<std::mutex> hold(stream);
  std::ostream& err = arma::get_cerr_stream();
  err.write(text, sizeof text - 1);
  err.flush();
}

// X with A X = B at once; false for a singular A.
bool solve_at_once(const arma::mat& A, const arma::mat& B, arma::mat& X) {
  if (small_system(A.n_rows)) return small_solve(X, A, B);
  return arma::solve(X, A, B, arma::solve_opts::fast + arma::solve_opts::no_approx);
}

// The minimum-norm X of A X = B, eigenvalues at or below the singular
// tolerance taken as zero; a large system by LAPACK's eigensolver.
void min_norm_solve(const arma::mat& A, const arma::mat& B, arma::mat& X) {
  if (small_system(A.n_rows)) return symmetric_min_norm_solve(X, A, B);
  arma::vec lambda;
  arma::mat V;
  if (!arma::eig_sym(lambda, V, A)) {
    X = arma::solve(A, B, arma::solve_opts::force_approx);
    return;
  }
  const double cut = singular_tolerance(A);
  for (arma::uword i = 0; i < lambda.n_elem; ++i)
    lambda[i] = std::abs(lambda[i]) > cut ? 1.0 / lambda[i] : 0.0;
  X = V * arma::diagmat(lambda) * (V.t() * B);
}

}  // namespace

arma::mat gram_of(const arma::mat& design_t) {
  const arma::uword codes = design_t.n_rows;
  require_allocatable(codes, codes);
  arma::mat A(codes, codes, arma::fill::zeros);
  add_outer_products(codes, codes, design_t.n_cols, design_t.memptr(), codes,
                     design_t.memptr(), codes, A.memptr(), codes, true);
  mirror_lower(A);
  return A;
}

void solve_nodes(const arma::mat& A, const arma::mat& B, arma::mat& nodes_t) {
  arma::mat X;
  if (!solve_at_once(A, B, X)) {
    for (arma::uword d = 0; d < B.n_cols; ++d) warn_singular();
    // column by column the same bytes as all at once: each column's sums
    // are its own
    min_norm_solve(A, B, X);
  }
  nodes_t = X.t();
}

arma::mat nodes_by_dimension_t(const arma::mat& design_t, const arma::mat& targets_t,
                               arma::uword dims) {
  const arma::uword codes = design_t.n_rows, rows = design_t.n_cols;
  if (dims == 0) return arma::mat(0, codes);
  // the first dimension meets a missing column, then targets of other rows
  if (targets_t.n_rows == 0) bounds_error(Access::col);
  if (targets_t.n_cols != rows)
    size_error("matrix multiplication", codes, rows, targets_t.n_cols, 1);
  const arma::mat A = gram_of(design_t);
  // the dimensions that can be solved come first, with their warnings
  const arma::uword solvable = std::min<arma::uword>(dims, targets_t.n_rows);
  require_allocatable(codes, solvable);
  arma::mat B(codes, solvable, arma::fill::zeros);
  add_outer_products(codes, solvable, rows, design_t.memptr(), codes, targets_t.memptr(),
                     targets_t.n_rows, B.memptr(), codes, false);
  arma::mat nodes_t;
  solve_nodes(A, B, nodes_t);
  if (dims > solvable) bounds_error(Access::col);
  return nodes_t;
}

}  // namespace lumo
