// The node fits' normal equations (see normal_equations.hpp).
#include "nodes/normal_equations.hpp"

#include "common/library_errors.hpp"
#include "common/memory_guard.hpp"
#include "common/small_solve.hpp"

#include <algorithm>

namespace lumo {

namespace {

// design^T * targets.col(d), with Armadillo's bounds and size errors. With
// an empty operand the product is formed here (zeros), since Armadillo's
// column view of an empty matrix addresses its null buffer.
arma::vec cross_column(const arma::mat& design, const arma::mat& targets, arma::uword d) {
  if (design.n_elem != 0 && targets.n_rows != 0) return design.t() * targets.col(d);
  if (d >= targets.n_cols) bounds_error(Access::col);
  if (design.n_rows != targets.n_rows)
    size_error("matrix multiplication", design.n_cols, design.n_rows, targets.n_rows, 1);
  return arma::vec(design.n_cols, arma::fill::zeros);
}

}  // namespace

bool solve_at_once(const arma::mat& A, const arma::mat& B, arma::mat& X) {
  if (small_system(A.n_rows)) return small_solve(X, A, B);
  return arma::solve(X, A, B, arma::solve_opts::fast + arma::solve_opts::no_approx);
}

arma::mat nodes_by_dimension_t(const arma::mat& design_t, const arma::mat& targets_t,
                               arma::uword dims) {
  // on unit-by-row copies: design (rows x codes), targets (rows x point columns)
  const arma::mat design = design_t.t();
  const arma::mat targets = targets_t.t();
  const arma::uword n = design.n_cols;
  require_allocatable(n, n);
  // only the columns that can be solved are allocated up front: a huge
  // num_dims then meets its bounds error instead of a huge zero fill
  const arma::uword solvable = std::min<arma::uword>(dims, targets.n_cols);
  require_allocatable(n, solvable);
  arma::mat nodes(n, solvable, arma::fill::zeros);
  const arma::mat A = design.t() * design;
  for (arma::uword d = 0; d < dims; ++d) {
    const arma::vec b = cross_column(design, targets, d);  // d < targets.n_cols from here
    arma::mat x;
    // a singular system: Armadillo's warning and minimum-norm solution
    if (!solve_at_once(A, b, x)) x = arma::solve(A, b, arma::solve_opts::fast);
    // an empty column is left alone: Armadillo would address its null buffer
    if (n != 0) nodes.col(d) = x;
  }
  return nodes.t();
}

void solve_nodes(const arma::mat& A, const arma::mat& B, const arma::mat& design_t,
                 const arma::mat& targets_t, arma::uword dims, arma::mat& nodes_t) {
  arma::mat X;
  if (solve_at_once(A, B, X))
    nodes_t = X.t();
  else
    nodes_t = nodes_by_dimension_t(design_t, targets_t, dims);
}

}  // namespace lumo
