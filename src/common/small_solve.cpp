// Cholesky, else LU with partial pivoting, of small dense systems (see
// small_solve.hpp).
#include "common/small_solve.hpp"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace lumo {

namespace {

// A = L L^T in the lower triangle of F (n x n, column-major), A symmetric.
// A pivot at or below n * eps times its diagonal entry counts as not
// positive: such a system is left to the LU, which finds an exact
// singularity where the Cholesky would divide by rounding noise.
bool cholesky(arma::mat& F) {
  const arma::uword n = F.n_rows;
  const double tol = static_cast<double>(n) * std::numeric_limits<double>::epsilon();
  for (arma::uword j = 0; j < n; ++j) {
    double* fj = F.colptr(j);
    // F(j:n, j) -= F(j:n, 0:j) F(j, 0:j)^T, column by column
    for (arma::uword p = 0; p < j; ++p) {
      const double* fp = F.colptr(p);
      const double f = fp[j];
      for (arma::uword i = j; i < n; ++i) fj[i] -= fp[i] * f;
    }
    const double d = fj[j];
    if (!(d > tol * F.at(j, j) && d > 0.0)) return false;
    const double r = std::sqrt(d);
    fj[j] = r;
    for (arma::uword i = j + 1; i < n; ++i) fj[i] /= r;
  }
  return true;
}

// X = (L L^T)^-1 X with L the lower triangle of F.
void cholesky_solve(const arma::mat& F, arma::mat& X) {
  const arma::uword n = F.n_rows;
  for (arma::uword c = 0; c < X.n_cols; ++c) {
    double* x = X.colptr(c);
    for (arma::uword j = 0; j < n; ++j) {  // L y = b
      const double* fj = F.colptr(j);
      const double y = x[j] / fj[j];
      x[j] = y;
      for (arma::uword i = j + 1; i < n; ++i) x[i] -= fj[i] * y;
    }
    for (arma::uword j = n; j-- > 0;) {  // L^T x = y
      const double* fj = F.colptr(j);
      double s = x[j];
      for (arma::uword i = j + 1; i < n; ++i) s -= fj[i] * x[i];
      x[j] = s / fj[j];
    }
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
    double* fj = F.colptr(j);
    for (arma::uword i = j + 1; i < n; ++i) fj[i] /= d;
    // the trailing block loses column j's multiples of row j
    for (arma::uword c = j + 1; c < n; ++c) {
      double* fc = F.colptr(c);
      const double u = fc[j];
      for (arma::uword i = j + 1; i < n; ++i) fc[i] -= fj[i] * u;
    }
  }
  return true;
}

// X = A^-1 X from its LU factors.
void lu_solve(const arma::mat& F, const std::vector<arma::uword>& pivot, arma::mat& X) {
  const arma::uword n = F.n_rows;
  for (arma::uword c = 0; c < X.n_cols; ++c) {
    double* x = X.colptr(c);
    for (arma::uword j = 0; j < n; ++j) std::swap(x[j], x[pivot[j]]);
    for (arma::uword j = 0; j < n; ++j) {  // L y = P b
      const double* fj = F.colptr(j);
      for (arma::uword i = j + 1; i < n; ++i) x[i] -= fj[i] * x[j];
    }
    for (arma::uword j = n; j-- > 0;) {  // U x = y
      const double* fj = F.colptr(j);
      x[j] /= fj[j];
      for (arma::uword i = 0; i < j; ++i) x[i] -= fj[i] * x[j];
    }
  }
}

constexpr double symmetry_tolerance = 1e-12;

}  // namespace

bool small_solve(arma::mat& X, const arma::mat& A, const arma::mat& B) {
  if (A.n_rows != B.n_rows)
    arma::arma_stop_logic_error("solve(): number of rows in given matrices must be the same");
  const arma::uword n = A.n_rows;
  X = B;
  if (n == 0 || X.n_cols == 0) {
    X.zeros(A.n_cols, B.n_cols);
    return true;
  }
  arma::mat F = A;
  // a Gram matrix summed in blocks may differ from its transpose in the
  // last bits: the Cholesky reads its lower triangle
  if (A.is_symmetric(symmetry_tolerance) && cholesky(F)) {
    cholesky_solve(F, X);
    return true;
  }
  F = A;
  std::vector<arma::uword> pivot;
  if (!lu(F, pivot)) return false;
  lu_solve(F, pivot, X);
  return true;
}

}  // namespace lumo
