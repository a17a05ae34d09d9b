// Pivoted Cholesky solve of a positive semi-definite system (docs/rotations.md).
//
// The exact least-squares step for the free columns of the Lasso, which
// may be collinear.
#include <lumo/lumo.hpp>

#include <cmath>
#include <vector>

namespace lumo {

// With the pivot order piv (r pivots) and L the na x r factor,
//   A(piv, piv) = R R^T,  R = L(piv, 0..r-1) lower triangular,
// the solve is X(piv, :) = R^-T R^-1 B(piv, :) and X(other rows, :) = 0:
// the solution of the full-rank part of A, a dependent row getting 0.
arma::mat pivoted_cholesky_solve(const arma::mat& A, const arma::mat& B,
                                 double tol) {
  const arma::uword na = A.n_rows;
  arma::mat X(na, B.n_cols, arma::fill::zeros);
  if (na == 0) return X;
  if (A.n_cols != na || B.n_rows != na)
    throw std::invalid_argument(
        "pivoted_cholesky_solve: A must be square with as many rows as B");

  // d = diag(A - L L^T): what each row still has to give as a pivot
  arma::vec d = A.diag();
  const double dmax = d.max();
  arma::mat L(na, na, arma::fill::zeros);
  std::vector<char> open(na, 1);
  std::vector<arma::uword> piv;
  piv.reserve(na);

  // All indices below are < na, the side of A, L and d (checked above).
  for (;;) {
    // next pivot: the open row with the largest remaining diagonal
    bool found = false;
    arma::uword best = 0;
    double bestd = 0.0;
    for (arma::uword j = 0; j < na; ++j) {
      if (!open[j] || !(d[j] > 0.0)) continue;
      if (!found || d[j] > bestd) {
        found = true;
        best = j;
        bestd = d[j];
      }
    }
    // what is left is below tol * max(diag(A)): numerically rank r = k
    if (!found || bestd <= tol * dmax) break;
    open[best] = 0;
    const arma::uword k = piv.size();
    piv.push_back(best);
    // column k of L: L(best, k) = sqrt(d_best) and, for every open row j,
    // L(j, k) = (A(j, best) - L(j, 0..k-1) L(best, 0..k-1)^T) / sqrt(d_best)
    const double sk = std::sqrt(bestd);
    for (arma::uword j = 0; j < na; ++j) {
      if (!open[j] && j != best) continue;
      if (j == best) {
        L.at(j, k) = sk;
        continue;
      }
      double v = A.at(j, best);
      for (arma::uword h = 0; h < k; ++h) v -= L.at(j, h) * L.at(best, h);
      L.at(j, k) = v / sk;
    }
    // d_j -= L(j, k)^2 for the open rows
    bool any_open = false;
    for (arma::uword j = 0; j < na; ++j) {
      if (!open[j]) continue;
      d[j] -= L.at(j, k) * L.at(j, k);
      any_open = true;
    }
    if (!any_open) break;
  }

  const arma::uword r = piv.size();
  if (r == 0) return X;
  // R = L(piv, 0..r-1), lower triangular
  arma::mat R(r, r);
  for (arma::uword a = 0; a < r; ++a)
    for (arma::uword c = 0; c < r; ++c) R.at(a, c) = L.at(piv[a], c);

  arma::vec y(r), x(r);
  for (arma::uword c = 0; c < B.n_cols; ++c) {
    // R y = B(piv, c), forward substitution
    for (arma::uword a = 0; a < r; ++a) {
      double v = B.at(piv[a], c);
      for (arma::uword h = 0; h < a; ++h) v -= R.at(a, h) * y[h];
      y[a] = v / R.at(a, a);
    }
    // R^T x = y, back substitution
    for (arma::uword a = r; a-- > 0;) {
      double v = y[a];
      for (arma::uword h = a + 1; h < r; ++h) v -= R.at(h, a) * x[h];
      x[a] = v / R.at(a, a);
    }
    // X(piv, c) = x
    for (arma::uword a = 0; a < r; ++a) X.at(piv[a], c) = x[a];
  }
  return X;
}

}  // namespace lumo
