// Cholesky, else LU with partial pivoting, of small dense systems (see
// small_solve.hpp).
#include "common/small_solve.hpp"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace lumo {

namespace {

// The right-hand sides are solved as the rows of Xt (k x n, the transpose
// of X): every step of a substitution is then a multiply-subtract over all
// k of them at once, contiguous in memory, and the factor is read once
// for all of them.

// A = L L^T in the lower triangle of F (n x n, column-major), A symmetric.
// A pivot at or below n * eps times A's diagonal entry counts as not
// positive: such a system is left to the LU, which finds an exact
// singularity where the Cholesky would divide by rounding noise.
bool cholesky(const arma::mat& A, arma::mat& F) {
  const arma::uword n = F.n_rows;
  const double tol = static_cast<double>(n) * std::numeric_limits<double>::epsilon();
  for (arma::uword j = 0; j < n; ++j) {
    double* __restrict fj = F.colptr(j);
    // F(j:n, j) -= F(j:n, 0:j) F(j, 0:j)^T, column by column
    for (arma::uword p = 0; p < j; ++p) {
      const double* __restrict fp = F.colptr(p);
      const double f = fp[j];
      for (arma::uword i = j; i < n; ++i) fj[i] -= fp[i] * f;
    }
    const double d = fj[j];
    if (!(d > tol * A.at(j, j) && d > 0.0)) return false;
    const double r = std::sqrt(d);
    fj[j] = r;
    for (arma::uword i = j + 1; i < n; ++i) fj[i] /= r;
  }
  return true;
}

// Row i of Xt -= f times row j (k entries each).
inline void subtract_row(arma::mat& Xt, arma::uword i, arma::uword j, double f) {
  const arma::uword k = Xt.n_rows;
  double* __restrict xi = Xt.colptr(i);
  const double* __restrict xj = Xt.colptr(j);
  for (arma::uword c = 0; c < k; ++c) xi[c] -= f * xj[c];
}

inline void divide_row(arma::mat& Xt, arma::uword j, double d) {
  double* __restrict xj = Xt.colptr(j);
  for (arma::uword c = 0; c < Xt.n_rows; ++c) xj[c] /= d;
}

// Xt = Xt (L L^T)^-T with L the lower triangle of F.
void cholesky_solve(const arma::mat& F, arma::mat& Xt) {
  const arma::uword n = F.n_rows;
  for (arma::uword j = 0; j < n; ++j) {  // L y = b
    divide_row(Xt, j, F.at(j, j));
    for (arma::uword i = j + 1; i < n; ++i) subtract_row(Xt, i, j, F.at(i, j));
  }
  for (arma::uword j = n; j-- > 0;) {  // L^T x = y
    divide_row(Xt, j, F.at(j, j));
    for (arma::uword i = 0; i < j; ++i) subtract_row(Xt, i, j, F.at(j, i));
  }
}

// P A = L U in F (unit lower L below the diagonal), pivots in `pivot`
// (row j was swapped with row pivot[j]). False at an exactly zero pivot.
bool lu(arma::mat& F, std::vector<arma::uword>& pivot) {
  const arma::uword n = F.n_rows;
  pivot.resize(n);
  for (arma::uword j = 0; j < n; ++j) {
    // the largest magnitude of column j from the diagonal down
    arma::uword p = j;
    double big = std::abs(F.at(j, j));
    for (arma::uword i = j + 1; i < n; ++i)
      if (std::abs(F.at(i, j)) > big) {
        big = std::abs(F.at(i, j));
        p = i;
      }
    pivot[j] = p;
    if (p != j)
      for (arma::uword c = 0; c < n; ++c) std::swap(F.at(j, c), F.at(p, c));
    const double d = F.at(j, j);
    if (d == 0.0) return false;
    double* __restrict fj = F.colptr(j);
    for (arma::uword i = j + 1; i < n; ++i) fj[i] /= d;
    // the trailing block loses column j's multiples of row j
    for (arma::uword c = j + 1; c < n; ++c) {
      double* __restrict fc = F.colptr(c);
      const double u = fc[j];
      for (arma::uword i = j + 1; i < n; ++i) fc[i] -= fj[i] * u;
    }
  }
  return true;
}

// Xt = Xt A^-T from A's LU factors.
void lu_solve(const arma::mat& F, const std::vector<arma::uword>& pivot, arma::mat& Xt) {
  const arma::uword n = F.n_rows;
  for (arma::uword j = 0; j < n; ++j)
    if (pivot[j] != j) Xt.swap_cols(j, pivot[j]);
  for (arma::uword j = 0; j < n; ++j)  // L y = P b
    for (arma::uword i = j + 1; i < n; ++i) subtract_row(Xt, i, j, F.at(i, j));
  for (arma::uword j = n; j-- > 0;) {  // U x = y
    divide_row(Xt, j, F.at(j, j));
    for (arma::uword i = 0; i < j; ++i) subtract_row(Xt, i, j, F.at(i, j));
  }
}

constexpr double symmetry_tolerance = 1e-12;

}  // namespace

bool small_solve(arma::mat& X, const arma::mat& A, const arma::mat& B) {
  if (A.n_rows != B.n_rows)
    arma::arma_stop_logic_error("solve(): number of rows in given matrices must be the same");
  const arma::uword n = A.n_rows;
  if (n == 0 || B.n_cols == 0) {
    X.zeros(A.n_cols, B.n_cols);
    return true;
  }
  arma::mat Xt = B.t();
  arma::mat F = A;
  // a Gram matrix summed in blocks may differ from its transpose in the
  // last bits: the Cholesky reads its lower triangle
  if (A.is_symmetric(symmetry_tolerance) && cholesky(A, F)) {
    cholesky_solve(F, Xt);
  } else {
    F = A;
    std::vector<arma::uword> pivot;
    if (!lu(F, pivot)) return false;
    lu_solve(F, pivot, Xt);
  }
  X = Xt.t();
  return true;
}

}  // namespace lumo
