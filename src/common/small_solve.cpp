// Cholesky, else LU with partial pivoting, of small dense systems (see
// small_solve.hpp).
#include "common/small_solve.hpp"

#include <algorithm>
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

enum class Factor { done, singular, indefinite };

// A(perm, perm) = L L^T with L in the lower triangle of F (A's lower
// triangle read, as LAPACK reads one triangle), by Cholesky with
// diagonal pivoting, as LAPACK's rank-revealing dpstrf: each step takes
// the largest remaining diagonal and stops when it is at or below n * eps
// times A's largest diagonal. The remaining block is then all rounding
// noise (singular: twin codes, absent codes, fewer units than codes), or
// holds a larger entry (an indefinite A, left to the LU). Unlike a pivot
// of the plain Cholesky or of an LU, the stopping pivot does not grow
// with the condition of the codes factorised before it.
Factor pivoted_cholesky(const arma::mat& A, arma::mat& F, std::vector<arma::uword>& perm) {
  const arma::uword n = A.n_rows;
  F = A;  // its lower triangle: L's columns, then the remaining block
  perm.resize(n);
  double largest = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    perm[i] = i;
    largest = std::max(largest, A.at(i, i));
  }
  const double tol = static_cast<double>(n) * std::numeric_limits<double>::epsilon() * largest;
  // all indices below are below n, the order of the square F
  for (arma::uword j = 0; j < n; ++j) {
    arma::uword p = j;
    for (arma::uword i = j + 1; i < n; ++i)
      if (F.at(i, i) > F.at(p, p)) p = i;
    if (p != j) {  // codes j and p change places, in the lower triangle
      for (arma::uword c = 0; c < j; ++c) std::swap(F.at(j, c), F.at(p, c));
      std::swap(F.at(j, j), F.at(p, p));
      for (arma::uword k = j + 1; k < p; ++k) std::swap(F.at(k, j), F.at(p, k));
      for (arma::uword k = p + 1; k < n; ++k) std::swap(F.at(k, j), F.at(k, p));
      std::swap(perm[j], perm[p]);
    }
    const double d = F.at(j, j);
    if (!(d > tol)) {
      for (arma::uword c = j; c < n; ++c)
        for (arma::uword i = c; i < n; ++i)
          if (!(std::abs(F.at(i, c)) <= tol)) return Factor::indefinite;
      return Factor::singular;
    }
    const double r = std::sqrt(d);
    double* __restrict fj = F.colptr(j);
    fj[j] = r;
    for (arma::uword i = j + 1; i < n; ++i) fj[i] /= r;
    // the remaining block's lower triangle loses L(:, j) L(:, j)^T
    for (arma::uword c = j + 1; c < n; ++c) {
      double* __restrict fc = F.colptr(c);
      const double l = fj[c];
      for (arma::uword i = c; i < n; ++i) fc[i] -= fj[i] * l;
    }
  }
  return Factor::done;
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
// (row j was swapped with row pivot[j]). False at a pivot of magnitude at
// or below `singular`.
bool lu(arma::mat& F, std::vector<arma::uword>& pivot, double singular) {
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
    if (!(std::abs(d) > singular)) return false;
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

// The eigenvalues (diagonal of D) and eigenvectors (columns of V) of the
// symmetric A by cyclic Jacobi rotations, until no off-diagonal entry is
// above eps times A's Frobenius norm (or 64 sweeps).
void jacobi_eigen(const arma::mat& A, arma::mat& D, arma::mat& V) {
  const arma::uword n = A.n_rows;
  D = A;
  V.eye(n, n);
  double frob = 0.0;
  for (arma::uword k = 0; k < A.n_elem; ++k) frob += A[k] * A[k];
  const double small = std::numeric_limits<double>::epsilon() * std::sqrt(frob);
  for (int sweep = 0; sweep < 64; ++sweep) {
    bool rotated = false;
    // p < q < n: every index within the n x n matrices
    for (arma::uword p = 0; p + 1 < n; ++p)
      for (arma::uword q = p + 1; q < n; ++q) {
        const double apq = D.at(p, q);
        if (!(std::abs(apq) > small)) continue;
        rotated = true;
        const double theta = (D.at(q, q) - D.at(p, p)) / (2.0 * apq);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::hypot(theta, 1.0));
        const double c = 1.0 / std::hypot(t, 1.0), s = t * c;
        for (arma::uword k = 0; k < n; ++k) {  // columns p and q
          const double dkp = D.at(k, p), dkq = D.at(k, q);
          D.at(k, p) = c * dkp - s * dkq;
          D.at(k, q) = s * dkp + c * dkq;
        }
        for (arma::uword k = 0; k < n; ++k) {  // rows p and q
          const double dpk = D.at(p, k), dqk = D.at(q, k);
          D.at(p, k) = c * dpk - s * dqk;
          D.at(q, k) = s * dpk + c * dqk;
        }
        D.at(p, q) = D.at(q, p) = 0.0;
        for (arma::uword k = 0; k < n; ++k) {
          const double vkp = V.at(k, p), vkq = V.at(k, q);
          V.at(k, p) = c * vkp - s * vkq;
          V.at(k, q) = s * vkp + c * vkq;
        }
      }
    if (!rotated) break;
  }
}

}  // namespace

double singular_tolerance(const arma::mat& A) {
  double norm1 = 0.0;  // the largest column sum of magnitudes
  for (arma::uword j = 0; j < A.n_cols; ++j) {
    double s = 0.0;
    for (arma::uword i = 0; i < A.n_rows; ++i) s += std::abs(A.at(i, j));
    norm1 = std::max(norm1, s);
  }
  return static_cast<double>(A.n_rows) * std::numeric_limits<double>::epsilon() * norm1;
}

void symmetric_min_norm_solve(arma::mat& X, const arma::mat& A, const arma::mat& B) {
  if (A.n_rows != B.n_rows || A.n_rows != A.n_cols)
    arma::arma_stop_logic_error("solve(): number of rows in given matrices must be the same");
  const arma::uword n = A.n_rows;
  X.zeros(n, B.n_cols);
  if (n == 0 || B.n_cols == 0) return;
  arma::mat D, V;
  jacobi_eigen(A, D, V);
  const double cut = singular_tolerance(A);
  // X = the sum over the eigenvalues above the cut of v (v^T B) / lambda,
  // in plain loops: no BLAS, no thread
  for (arma::uword i = 0; i < n; ++i) {
    const double lambda = D.at(i, i);
    if (!(std::abs(lambda) > cut)) continue;
    const double* v = V.colptr(i);
    for (arma::uword c = 0; c < B.n_cols; ++c) {
      const double* b = B.colptr(c);
      double p = 0.0;
      for (arma::uword k = 0; k < n; ++k) p += v[k] * b[k];
      p /= lambda;
      double* x = X.colptr(c);
      for (arma::uword k = 0; k < n; ++k) x[k] += v[k] * p;
    }
  }
}

bool small_solve(arma::mat& X, const arma::mat& A, const arma::mat& B) {
  if (A.n_rows != B.n_rows)
    arma::arma_stop_logic_error("solve(): number of rows in given matrices must be the same");
  const arma::uword n = A.n_rows;
  if (n == 0 || B.n_cols == 0) {
    X.zeros(A.n_cols, B.n_cols);
    return true;
  }
  arma::mat Xt = B.t();
  arma::mat F;
  std::vector<arma::uword> pivot;
  // a Gram matrix summed in blocks may differ from its transpose in the
  // last bits: the Cholesky reads its lower triangle
  const Factor factor =
      A.is_symmetric(symmetry_tolerance) ? pivoted_cholesky(A, F, pivot) : Factor::indefinite;
  if (factor == Factor::singular) return false;
  if (factor == Factor::done) {
    // X(perm, :) solves L L^T Y = B(perm, :)
    arma::mat Yt(Xt.n_rows, n);
    for (arma::uword j = 0; j < n; ++j) Yt.col(j) = Xt.col(pivot[j]);
    cholesky_solve(F, Yt);
    for (arma::uword j = 0; j < n; ++j) Xt.col(pivot[j]) = Yt.col(j);
  } else {
    F = A;
    if (!lu(F, pivot, singular_tolerance(A))) return false;
    lu_solve(F, pivot, Xt);
  }
  X = Xt.t();
  return true;
}

}  // namespace lumo
